/*
 * Exercises gov's AppModuleBasic through its public calls: command groups, REST routes and genesis
 * JSON. Commands are inspected as a tree or run against a test node that records queries, while
 * REST routes are mounted on a fresh router and called through a test server. Fake proposal
 * handlers play the part of other modules, so the module can be compared with and without
 * plugged-in kinds. The tests share one sealed codec and the process-wide CLI configuration, which
 * the test that runs a command resets before and after.
 */
#include "framework/chain-app/x/gov/module.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/gov/types/genesis.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::gov {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace sdkrest = ::zyx::sdk::types::rest;
using Router = ::zyx::sdk::client::router::Router;
using CLIContext = ::zyx::sdk::client::context::CLIContext;
using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// Builds the codec once per process and hands the same pointer to each caller. Seal comes last
// because a sealed codec takes no further types.
CodecPtr Codec() {
  static std::once_flag once;
  static CodecPtr cdc;
  std::call_once(once, [] {
    appnode::RegisterForTests();
    types::RegisterModule();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    AppModuleBasic().RegisterCodec(*c);
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

// A proposal kind of another module: its sub-command and its sub-route
// answering the kind's name.
client::ProposalHandler FakeHandler(const std::string& command, const std::string& sub_route) {
  // Both builders capture their strings by value, since the handler outlives this call. The REST
  // handler also copies ctx, because it answers requests after its builder has returned.
  return client::NewProposalHandler(
      [command](const CodecPtr&) {
        return ::zyx::cli::NewCommand({.use = command + " [proposal-file]", .short_help = "Submit a proposal"});
      },
      [sub_route](const CLIContext& ctx) {
        return client::rest::ProposalRESTHandler{
            sub_route, [ctx, sub_route](sdkrest::ResponseWriter& w, sdkrest::Request&) {
              // The body is a quoted JSON string, so the sub-route param_change answers
              // "param_change" with its quotes, and the tests compare it that way.
              sdkrest::PostProcessResponseBare(w, ctx, "\"" + sub_route + "\"");
            }};
      });
}

std::vector<std::string> Names(const std::vector<::zyx::cli::CommandPtr>& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds) out.push_back(c->Name());
  return out;
}

// Looks one level deep only; null means no such child. The pointer is borrowed from cmd's tree, so
// callers keep the parent command alive while they use it.
const ::zyx::cli::Command* Child(const ::zyx::cli::Command& cmd, const std::string& name) {
  for (const auto& c : cmd.Commands()) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

class GovModuleTest : public ::testing::Test {
 protected:
  void Serve(const AppModuleBasic& basic) {
    // The old server goes before the router whose handler it serves. Members are destroyed in
    // reverse order of declaration, so server_ standing after router_ gives teardown the same
    // order.
    server_.reset();
    router_ = std::make_unique<Router>();
    basic.RegisterRESTRoutes(CLIContext{}.WithCodec(Codec()), *router_);
    server_ = std::make_unique<rt::TestServer>(router_->AsHandler());
  }
  // The default body is a lone brace, which is incomplete JSON: a route that decodes its body
  // answers 400, which shows that it is mounted without a valid request.
  rt::Answer Post(const std::string& target, const std::string& body = "{") {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }

  std::unique_ptr<Router> router_;
  std::unique_ptr<rt::TestServer> server_;
};

TEST_F(GovModuleTest, NameAndCommandGroups) {
  const AppModuleBasic basic = NewAppModuleBasic();
  EXPECT_EQ(basic.Name(), "gov");
  auto query = basic.GetQueryCmd(Codec());
  ASSERT_TRUE(query);
  EXPECT_EQ(query->Name(), "gov");
  auto tx = basic.GetTxCmd(Codec());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->Name(), "gov");

  // The query commands ask on the route "gov".
  auto app = appnode::AppNode::Start();
  // The node answers this exact path, and 172800000000000 nanoseconds are 48 hours. The query
  // count at the end shows that the command built its path with "gov" as the route.
  app->AnswerQuery("custom/gov/params/voting", [](const appnode::Query&) {
    const std::string v = R"({"voting_period":"172800000000000"})";
    return appnode::QueryAnswer::Value({v.begin(), v.end()});
  });
  ::zyx::cli::Config().Reset();
  // As the client's root does: every flag of the command run is bound.
  auto root = ::zyx::cli::NewCommand(
      {.use = "query", .persistent_pre_run = [](::zyx::cli::Command& cmd, const ::zyx::cli::Args&) {
         return ::zyx::cli::Config().BindFlags(cmd.AllFlags());
       }});
  root->AddCommand(query);
  ::zyx::cli::Config().Set("node", app->Remote());
  ::zyx::cli::Config().Set("trust-node", true);
  ::zyx::cli::Config().Set("output", "json");
  root->SetArgs({"gov", "param", "voting"});
  ::testing::internal::CaptureStdout();
  auto err = root->Execute();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::zyx::cli::Config().Reset();
  EXPECT_FALSE(err) << err.what();
  EXPECT_EQ(app->Queries("custom/gov/params/voting").size(), 1u) << out;
}

TEST_F(GovModuleTest, WithoutProposalHandlers) {
  const AppModuleBasic basic = NewAppModuleBasic();
  auto tx = basic.GetTxCmd(Codec());
  const auto* submit = Child(*tx, "submit-proposal");
  ASSERT_NE(submit, nullptr);
  EXPECT_TRUE(submit->Commands().empty());

  Serve(basic);
  // No sub-route: the path is only the GET proposal route's.
  EXPECT_EQ(Post("/gov/proposals/param_change").status, 405);
  // The text proposal, deposit and vote routes are there: a body that is
  // not JSON reaches their decoder.
  for (const char* target : {"/gov/proposals", "/gov/proposals/1/deposits", "/gov/proposals/1/votes"}) {
    auto a = Post(target);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_NE(a.body.find("failed to decode JSON payload"), std::string::npos) << target << ": " << a.body;
  }
}

TEST_F(GovModuleTest, ProposalHandlersPlugInInOrder) {
  const AppModuleBasic basic = NewAppModuleBasic(
      {FakeHandler("param-change", "param_change"), FakeHandler("community-pool-spend", "community_pool_spend")});
  ASSERT_EQ(basic.ProposalHandlers().size(), 2u);
  auto tx = basic.GetTxCmd(Codec());
  const auto* submit = Child(*tx, "submit-proposal");
  ASSERT_NE(submit, nullptr);
  // Comparing whole vectors checks the order as well as the names: sub-commands follow the order
  // in which the handlers were passed.
  EXPECT_EQ(Names(submit->Commands()), (std::vector<std::string>{"param-change", "community-pool-spend"}));

  Serve(basic);
  auto a = Post("/gov/proposals/param_change");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"("param_change")");
  a = Post("/gov/proposals/community_pool_spend");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"("community_pool_spend")");
  a = Post("/gov/proposals");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("failed to decode JSON payload"), std::string::npos) << a.body;
}

TEST_F(GovModuleTest, Genesis) {
  const AppModuleBasic basic;
  const std::string genesis = basic.DefaultGenesis();
  EXPECT_FALSE(basic.ValidateGenesis(genesis)) << basic.ValidateGenesis(genesis).what();
  types::GenesisState decoded;
  ASSERT_FALSE(amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &decoded));
  // Equal compares binary encodings, so this shows that the JSON lost nothing that the binary form
  // carries.
  EXPECT_TRUE(decoded.Equal(types::DefaultGenesisState()));
  EXPECT_EQ(genesis.find('\n'), std::string::npos);  // compact

  // Text that is not JSON: the decoder's error, wrapped.
  types::GenesisState ignored;
  // Decoding the same text directly yields the expected cause, so the test does not depend on the
  // decoder's wording.
  const auto decode_err = amino::json::UnmarshalJSON(types::ModuleCdc(), "not json", &ignored);
  ASSERT_TRUE(decode_err);
  auto err = basic.ValidateGenesis("not json");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()), std::string("failed to unmarshal gov genesis state: ") + decode_err.what());
  // The decoder's error stays reachable as the cause.
  ASSERT_TRUE(err.Cause());
  EXPECT_EQ(std::string(err.Cause().what()), std::string(decode_err.what()));

  // A decoded state goes through the types' check: a threshold above 1.
  std::string bad = genesis;
  const auto at = bad.find(R"("threshold":")");
  ASSERT_NE(at, std::string::npos) << genesis;
  // The default 0.5 is written with 18 decimals; the new value is the smallest step above one at
  // that precision.
  bad.replace(at, std::string(R"("threshold":"0.500000000000000000")").size(), R"("threshold":"1.000000000000000001")");
  err = basic.ValidateGenesis(bad);
  ASSERT_TRUE(err) << bad;
  EXPECT_NE(std::string(err.what()).find("threshold"), std::string::npos) << err.what();
}

}  // namespace
}  // namespace zyx::sdk::gov
