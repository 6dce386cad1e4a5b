/*
 * Runs the mint parameters query against a local test node, once as a command and once over HTTP,
 * and then checks the module's basics without a node. The command takes its settings from the
 * global configuration, the route from a context built by hand.
 */
#include "framework/chain-app/x/mint/module.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/mint/types/minter.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::mint {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(FrameworkMint, ParamsCommandAndRoute) {
  // The configuration is global to the process, so leftovers from other tests are cleared first.
  zcli::Config().Reset();
  auto app = appnode::AppNode::Start();
  // The answer is encoded with the same codec that the command receives below, so both sides agree
  // on the JSON form.
  app->AnswerQuery("custom/mint/parameters", [](const appnode::Query&) {
    return appnode::QueryAnswer::Value(
        Bytes(amino::json::MustMarshalJSON(*appnode::TestCodec(), types::DefaultParams())));
  });
  zcli::Config().Set("node", app->Remote());
  zcli::Config().Set("trust-node", true);
  zcli::Config().Set("output", "text");
  auto run = appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(appnode::TestCodec()), {"mint", "params"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, types::DefaultParams().MarshalYAML() + "\n");
  // Cleared before the route is tested, so the node address must come from the context given to
  // RegisterRESTRoutes.
  zcli::Config().Reset();

  sdk::client::router::Router router;
  AppModuleBasic().RegisterRESTRoutes(
      sdk::client::context::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(true),
      router);
  rt::TestServer server(router.AsHandler());
  auto a = rt::Do(server.Port(), "GET", "/minting/parameters");
  ASSERT_EQ(a.status, 200) << a.body;
  // The 64-bit block count appears in quotes, as amino JSON writes such integers as strings.
  EXPECT_NE(a.body.find(R"("blocks_per_year":"6311520")"), std::string::npos) << a.body;
}

TEST(FrameworkMint, Basics) {
  appnode::RegisterForTests();
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "mint");
  // The module has no transaction commands, and a null pointer says so; callers must check for it.
  EXPECT_EQ(m.GetTxCmd(appnode::TestCodec()), nullptr);
  EXPECT_EQ(m.DefaultGenesis(), amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState()));
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  // rfind with position 0 tests for a prefix, which leaves the decoder's own wording after it
  // open.
  EXPECT_EQ(m.ValidateGenesis("[").Text().rfind("failed to unmarshal mint genesis state: ", 0), 0u);
}

}  // namespace
}  // namespace zyx::sdk::mint
