/*
 * Exercises the mint module basic through its commands, REST routes and genesis, with a stand-up
 * application node answering the three mint queries with fixed values. The fixture starts a new
 * node for each test; Run points the shared command configuration at it, while the route test
 * passes the node's address through a client context. Commands and routes therefore read the same
 * canned answers. The genesis test uses no node answer.
 */
#include "chain/x/mint/module.h"

#include <gtest/gtest.h>

#include "chain/x/mint/types/mint.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::chain::mint {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class MintModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is reached through a global accessor, so values set by Run would outlive a
    // test; it is cleared on both sides of each one.
    zcli::Config().Reset();
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
    app_->AnswerQuery("custom/mint/inflation", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes("\"0.130000000000000000\""));
    });
    app_->AnswerQuery("custom/mint/annual_provisions", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes("\"5.000000000000000000\""));
    });
    app_->AnswerQuery("custom/mint/parameters", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(
          Bytes(amino::json::MustMarshalJSON(*appnode::TestCodec(), types::DefaultParams())));
    });
  }
  void TearDown() override { zcli::Config().Reset(); }

  // The configuration must be set before the command runs, because that is where it finds the node
  // and the output format. The module name goes in front of the arguments to select the mint
  // command under `query`.
  appnode::CommandRun Run(std::vector<std::string> args, const std::string& output = "json") {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    args.insert(args.begin(), "mint");
    return appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(appnode::TestCodec()), args);
  }

  std::unique_ptr<appnode::AppNode> app_;
};

TEST_F(MintModuleTest, Commands) {
  auto r = Run({"inflation"});
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_EQ(r.out, "\"0.130000000000000000\"\n");
  r = Run({"inflation"}, "text");
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_NE(r.out.find("0.130000000000000000"), std::string::npos) << r.out;
  r = Run({"annual-provisions"});
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_EQ(r.out, "\"5.000000000000000000\"\n");
  // One command run must cost exactly one query.
  EXPECT_EQ(app_->Queries("custom/mint/annual_provisions").size(), 1u);
  r = Run({"params"});
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_NE(r.out.find("\"blocks_per_year\":\"6311520\""), std::string::npos) << r.out;
  EXPECT_TRUE(Run({"params", "extra"}).err);
  // The count is still 1 after two runs of `params`, so the run with the surplus argument was
  // refused before it reached the node.
  EXPECT_EQ(app_->Queries("custom/mint/parameters").size(), 1u);
  EXPECT_EQ(AppModuleBasic().GetTxCmd(appnode::TestCodec()), nullptr);
}

TEST_F(MintModuleTest, Routes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}
                 .WithNodeURI(app_->Remote())
                 .WithCodec(appnode::TestCodec())
                 .WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  app_->SetHeight(7);
  auto a = rt::Do(server.Port(), "GET", "/minting/inflation");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"result\":\"0.130000000000000000\""), std::string::npos) << a.body;
  // A negative height is turned down as a bad request, with the reason in the body.
  a = rt::Do(server.Port(), "GET", "/minting/inflation?height=-1");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("height must be equal or greater than zero"), std::string::npos) << a.body;
  a = rt::Do(server.Port(), "GET", "/minting/annual-provisions");
  EXPECT_EQ(a.status, 200);
  a = rt::Do(server.Port(), "POST", "/minting/parameters");
  EXPECT_NE(a.status, 200);
}

TEST_F(MintModuleTest, Genesis) {
  AppModuleBasic m;
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  auto err = m.ValidateGenesis("nope");
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // decoder's own wording open.
  EXPECT_EQ(std::string(err.what()).rfind("failed to unmarshal mint genesis state: ", 0), 0u) << err.what();
}

}  // namespace
}  // namespace zyx::chain::mint
