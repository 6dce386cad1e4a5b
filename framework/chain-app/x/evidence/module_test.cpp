/*
 * Tests the evidence commands, REST routes and module basics against a local test node with canned
 * answers. The fixture answers the three custom evidence queries and records what it receives, so
 * a test can check both the output and the exact request sent. Requests that should be refused
 * locally are proved by the node's query count staying the same. The last test needs no node and
 * uses the module object directly.
 */
#include "framework/chain-app/x/evidence/module.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::evidence {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

std::shared_ptr<const amino::Codec> Codec() {
  // The static makes the registrations run once, on the first call, however many tests use the
  // codec.
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    types::RegisterModule();
    return appnode::SealedAppCodec(&types::RegisterCodec);
  }();
  return cdc;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Fixed values, so that the node's answer and the expected output are built from the same
// evidence.
types::Equivocation Sample() {
  types::Equivocation e;
  e.Height = 4;
  e.Power = 9;
  e.Time = time::FromUnix(100);
  e.ConsensusAddress = sdk::types::ConsAddress(std::vector<uint8_t>(20, 2));
  return e;
}

class EvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is shared by the whole process, so it is cleared both before and after
    // each test to keep flags and settings from leaking between them.
    zcli::Config().Reset();
    app_ = appnode::AppNode::Start();
    // Held as an EvidencePtr so that the codec writes it as an interface value, with its type
    // name; the client decodes into the same pointer type. The lambdas copy the pointer and keep
    // the evidence alive after SetUp returns.
    const types::EvidencePtr one = std::make_shared<types::Equivocation>(Sample());
    app_->AnswerQuery("custom/evidence/evidence", [one](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(amino::json::MustMarshalJSON(*Codec(), one)));
    });
    app_->AnswerQuery("custom/evidence/all_evidence", [one](const appnode::Query&) {
      return appnode::QueryAnswer::Value(
          Bytes(amino::json::MustMarshalJSON(*Codec(), std::vector<types::EvidencePtr>{one})));
    });
    app_->AnswerQuery("custom/evidence/parameters", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(amino::json::MustMarshalJSON(*Codec(), types::DefaultParams())));
    });
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Runs a query against the test node with JSON output. The command name goes in front, so
  // Query({"params"}) stands for "query evidence params".
  appnode::CommandRun Query(std::vector<std::string> args) {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", "json");
    args.insert(args.begin(), "evidence");
    return appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(Codec()), std::move(args));
  }

  std::unique_ptr<appnode::AppNode> app_;
};

TEST_F(EvidenceTest, QueryCommand) {
  // "ABC" has an odd number of digits and "ABCG" contains a character that is not hex. The
  // rfind(..., 0) comparison checks that the error text starts with the given prefix.
  for (const char* bad : {"ABC", "ABCG"}) {
    auto run = Query({bad});
    ASSERT_TRUE(run.err) << bad;
    EXPECT_EQ(run.err.Text().rfind("invalid evidence hash: encoding/hex: ", 0), 0u) << run.err.Text();
  }
  // Two arguments exceed the maximum of one. The empty query log then shows that none of the three
  // bad calls reached the node.
  EXPECT_TRUE(Query({"AB", "CD"}).err);
  EXPECT_TRUE(app_->Queries().empty());

  auto run = Query({"abCD"});
  ASSERT_FALSE(run.err) << run.err.Text();
  auto qs = app_->Queries("custom/evidence/evidence");
  ASSERT_EQ(qs.size(), 1u);
  // The hash arrives in the mixed case in which it was typed.
  EXPECT_EQ(Text(qs[0].data), R"({"evidence_hash":"abCD"})");
  EXPECT_EQ(run.out, amino::json::MustMarshalJSON(
                         *Codec(), types::EvidencePtr(std::make_shared<types::Equivocation>(Sample()))) +
                         "\n");

  ASSERT_FALSE(Query({}).err);
  ASSERT_FALSE(Query({"--page=2", "--limit=50"}).err);
  qs = app_->Queries("custom/evidence/all_evidence");
  ASSERT_EQ(qs.size(), 2u);
  // The first call shows the default page and limit, the second the flags. The numbers are quoted
  // because amino JSON writes 64-bit integers as strings.
  EXPECT_EQ(Text(qs[0].data), R"({"page":"1","limit":"100"})");
  EXPECT_EQ(Text(qs[1].data), R"({"page":"2","limit":"50"})");

  run = Query({"params"});
  ASSERT_FALSE(run.err) << run.err.Text();
  // The age is in nanoseconds: 120000000000 is two minutes, the default.
  EXPECT_EQ(run.out, R"({"max_evidence_age":"120000000000"})"
                     "\n");
  EXPECT_EQ(app_->Queries("custom/evidence/parameters").size(), 1u);
  // Still one hash query from earlier, so "params" was taken as the sub-command and not as a hash.
  EXPECT_EQ(app_->Queries("custom/evidence/evidence").size(), 1u);
}

TEST_F(EvidenceTest, QueryRoutes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // Sets the height that the reply below reports around its result.
  app_->SetHeight(6);

  auto a = rt::Do(server.Port(), "GET", "/evidence/params");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"height":"6","result":{"max_evidence_age":"120000000000"}})");
  // No hash query was made, so the literal params path won over the hash route.
  EXPECT_TRUE(app_->Queries("custom/evidence/evidence").empty());

  // The path decodes to two spaces, which trim to nothing and are refused. The next request has
  // text between its spaces: it passes, and the node receives it untrimmed, at the height 2 given
  // in the URL.
  a = rt::Do(server.Port(), "GET", "/evidence/%20%20");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":"evidence hash required but not specified"})");
  a = rt::Do(server.Port(), "GET", "/evidence/%20AB%20?height=2");
  ASSERT_EQ(a.status, 200) << a.body;
  auto qs = app_->Queries("custom/evidence/evidence");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"evidence_hash":" AB "})");
  EXPECT_EQ(qs[0].height, 2);

  a = rt::Do(server.Port(), "GET", "/evidence");
  ASSERT_EQ(a.status, 200) << a.body;
  qs = app_->Queries("custom/evidence/all_evidence");
  ASSERT_EQ(qs.size(), 1u);
  // Without a limit the route sends 0, where the command sends 100. An explicit zero for page or
  // limit is refused, and the count below stays at one because neither request is sent on.
  EXPECT_EQ(Text(qs[0].data), R"({"page":"1","limit":"0"})");
  EXPECT_EQ(rt::Do(server.Port(), "GET", "/evidence?page=0").status, 400);
  EXPECT_EQ(rt::Do(server.Port(), "GET", "/evidence?limit=0").status, 400);
  EXPECT_EQ(app_->Queries("custom/evidence/all_evidence").size(), 1u);
}

TEST(EvidenceModule, Basics) {
  // Called for its registrations, which the module's own codec needs before the genesis checks
  // below.
  Codec();
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "evidence");
  EXPECT_EQ(m.DefaultGenesis(), R"({"params":{"max_evidence_age":"120000000000"},"evidence":[]})");
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  EXPECT_EQ(m.ValidateGenesis("x").Text().rfind("failed to unmarshal evidence genesis state: ", 0), 0u);
  // "1" means one nanosecond, far below the one-minute minimum. The JSON itself decodes, so this
  // error comes from validation, not from decoding.
  EXPECT_EQ(m.ValidateGenesis(R"({"params":{"max_evidence_age":"1"},"evidence":[]})").Text(),
            "max evidence age must be at least 1 minute, is 1ns");

  auto tx = m.GetTxCmd(Codec());
  ASSERT_EQ(tx->Commands().size(), 1u);
  EXPECT_EQ(tx->Commands()[0]->Name(), "submit");
  // Without handlers the submit group exists but is empty.
  EXPECT_TRUE(tx->Commands()[0]->Commands().empty());

  // Counts the REST calls. The handler function it returns can be null because registration never
  // uses the result.
  int rest_calls = 0;
  AppModuleBasic with_handler({EvidenceHandler{
      [](const sdk::types::module::CodecPtr&) { return zcli::NewCommand({.use = "double-sign"}); },
      [&rest_calls](const sdk::types::module::CLIContext&) {
        ++rest_calls;
        return client::rest::EvidenceRESTHandler{"double-sign", nullptr};
      }}});
  tx = with_handler.GetTxCmd(Codec());
  ASSERT_EQ(tx->Commands()[0]->Commands().size(), 1u);
  EXPECT_EQ(tx->Commands()[0]->Commands()[0]->Name(), "double-sign");
  // The handler's command was created without flags, so finding "generate-only" shows that the
  // transaction flags were added to it.
  EXPECT_NE(tx->Commands()[0]->Commands()[0]->Flags().Lookup("generate-only"), nullptr);
  sdk::client::router::Router router;
  with_handler.RegisterRESTRoutes(sdk::client::context::CLIContext{}, router);
  EXPECT_EQ(rest_calls, 1);
}

}  // namespace
}  // namespace zyx::sdk::evidence
