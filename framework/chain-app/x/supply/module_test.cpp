/*
 * Tests the supply module basic through its command, its REST routes and its genesis methods. The
 * fixture starts an AppNode with canned answers for both supply paths; commands and HTTP requests
 * run against it, and its recorded queries show what was really sent. The global command
 * configuration is reset around each test, so settings don't carry over.
 */
#include "framework/chain-app/x/supply/module.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::supply {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

std::shared_ptr<const amino::Codec> Codec() {
  // A function-local static is initialised once per process, so registration and sealing happen on
  // the first call and later callers share the same codec.
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec(&types::RegisterCodec);
  }();
  return cdc;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class SupplyModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    // Each test gets its own node, so recorded queries and replaced answers end with the test.
    app_ = appnode::AppNode::Start();
    app_->AnswerQuery("custom/supply/total_supply", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(R"([{"denom":"zyx","amount":"1000"}])"));
    });
    app_->AnswerQuery("custom/supply/supply_of",
                      [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(R"("1000")")); });
  }
  void TearDown() override { zcli::Config().Reset(); }

  appnode::CommandRun Query(std::vector<std::string> args, const std::string& output = "json") {
    // A test may call Query several times with different output formats, so each call starts from
    // a clean configuration before setting its own.
    zcli::Config().Reset();
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    args.insert(args.begin(), "supply");
    return appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(Codec()), args);
  }

  std::unique_ptr<appnode::AppNode> app_;
};

TEST_F(SupplyModuleTest, TotalQueriesTheWholeListOrOneDenomination) {
  auto run = Query({"total"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, R"([{"denom":"zyx","amount":"1000"}])"
                     "\n");
  auto qs = app_->Queries("custom/supply/total_supply");
  ASSERT_EQ(qs.size(), 1u);
  // Page 1 and limit 0 are what the command sends without an argument; integers are quoted in this
  // JSON.
  EXPECT_EQ(Text(qs[0].data), R"({"Page":"1","Limit":"0"})");

  run = Query({"total", "zyx"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, "\"1000\"\n");
  qs = app_->Queries("custom/supply/supply_of");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"Denom":"zyx"})");

  run = Query({"total"}, "text");
  ASSERT_FALSE(run.err) << run.err.Text();
  // The text format is only searched for one line, leaving the rest of the layout open.
  EXPECT_NE(run.out.find("denom: zyx"), std::string::npos) << run.out;

  EXPECT_EQ(Query({"total", "a", "b"}).err.Text(), "accepts at most 1 arg(s), received 2");
  // Replaces the canned answer with an object, which doesn't decode as an integer, so the command
  // has to fail although the query itself succeeded.
  app_->AnswerQuery(
      "custom/supply/supply_of", [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes("{}")); });
  EXPECT_TRUE(Query({"total", "zyx"}).err);
  // A null command is how the module says it has no transactions.
  EXPECT_EQ(AppModuleBasic().GetTxCmd(Codec()), nullptr);
}

TEST_F(SupplyModuleTest, Routes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // The height the node reports with its answers, which the replies below must repeat.
  app_->SetHeight(9);

  auto a = rt::Do(server.Port(), "GET", "/supply/total");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"height":"9","result":[{"denom":"zyx","amount":"1000"}]})");
  auto qs = app_->Queries("custom/supply/total_supply");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"Page":"1","Limit":"0"})");

  // Clearing the records lets the next check count one query instead of two.
  app_->ClearRecords();
  a = rt::Do(server.Port(), "GET", "/supply/total?page=2&limit=5&height=7");
  ASSERT_EQ(a.status, 200) << a.body;
  // The request asks for height 7 and the node is queried at 7, yet the reply shows 9, because it
  // reports the height of the answer and not the one requested.
  EXPECT_EQ(a.body.rfind(R"({"height":"9",)", 0), 0u) << a.body;
  qs = app_->Queries("custom/supply/total_supply");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"Page":"2","Limit":"5"})");
  EXPECT_EQ(qs[0].height, 7);

  a = rt::Do(server.Port(), "GET", "/supply/total/zyx");
  EXPECT_EQ(a.body, R"({"height":"9","result":"1000"})");
  qs = app_->Queries("custom/supply/supply_of");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"Denom":"zyx"})");

  struct Case {
    std::string target, body;
  } cases[] = {
      {"/supply/total?limit=0", R"({"error":"limit must greater than 0"})"},
      {"/supply/total?page=0", R"({"error":"page must greater than 0"})"},
      {"/supply/total?height=-1", R"({"error":"height must be equal or greater than zero"})"},
      {"/supply/total/zyx?height=-1", R"({"error":"height must be equal or greater than zero"})"},
  };
  // Emptied before the refused requests, so the check after the loop proves that none of them
  // reached the node.
  app_->ClearRecords();
  for (const auto& c : cases) {
    a = rt::Do(server.Port(), "GET", c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  EXPECT_TRUE(app_->Queries().empty());
  // An error from the node becomes a 500 carrying its message, unlike the 400 given for bad
  // request parameters.
  app_->AnswerQuery("custom/supply/supply_of",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Error(6, "sdk", "no such denom"); });
  a = rt::Do(server.Port(), "GET", "/supply/total/x");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"no such denom"})");
}

TEST(SupplyModule, Basics) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "supply");
  EXPECT_EQ(m.DefaultGenesis(), R"({"supply":[]})");
  EXPECT_FALSE(m.ValidateGenesis(R"({"supply":[]})"));
  // A genesis without the supply member counts as an empty supply and is valid.
  EXPECT_FALSE(m.ValidateGenesis("{}"));
  // Each coin is fine alone, but zyx appears twice, and a valid coin list holds a denomination
  // once.
  EXPECT_EQ(m.ValidateGenesis(R"({"supply":[{"denom":"zyx","amount":"1"},{"denom":"zyx","amount":"2"}]})").Text(),
            "invalid total supply: 1zyx,2zyx");
  auto err = m.ValidateGenesis("supply");
  ASSERT_TRUE(err);
  // Only the start is compared, since the decoder's own message follows it.
  EXPECT_EQ(err.Text().rfind("failed to unmarshal supply genesis state: ", 0), 0u) << err.Text();
}

}  // namespace
}  // namespace zyx::sdk::supply
