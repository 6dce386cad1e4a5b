/*
 * Runs the punishment command, route and genesis checks against a local application node. Each
 * test registers the answers it needs, keyed by the full query path, so a path without an answer
 * serves as the failing query. Run fills the shared command configuration before each command, and
 * the fixture clears it before and after each test. The refusal test also looks at the node's
 * record of queries to see what was never sent.
 */
#include "chain/x/punishment/module.h"

#include <gtest/gtest.h>

#include "chain/x/punishment/types/types.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/cli/registry.h"

namespace zyx::chain::punishment {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class PunishmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
  }
  void TearDown() override { zcli::Config().Reset(); }

  // The configuration comes first because the command reads the node address and output format
  // from it when it runs. The module name is put in front to select the command under `query`.
  appnode::CommandRun Run(std::vector<std::string> args, const std::string& output = "json") {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    args.insert(args.begin(), "punishment");
    return appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(appnode::TestCodec()), args);
  }

  std::unique_ptr<appnode::AppNode> app_;
  // Twenty equal bytes make a well-formed validator address; the refusal test reuses the same
  // bytes as an account address.
  const sdk::types::ValAddress val_{std::vector<uint8_t>(20, 3)};
};

TEST_F(PunishmentTest, BlackListQuery) {
  std::string asked;
  app_->AnswerQuery("custom/punishment/blackList/" + val_.String() + "/100", [&](const appnode::Query& q) {
    asked = q.path;
    return appnode::QueryAnswer::Value(Bytes("{\"inBlackList\":\"2\"}"));
  });
  auto r = Run({"blackList", val_.String(), "100"});
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_EQ(r.out, "{\"inBlackList\":\"2\"}\n");
  EXPECT_EQ(asked, "custom/punishment/blackList/" + val_.String() + "/100");
  r = Run({"blackList", val_.String(), "100"}, "text");
  ASSERT_FALSE(r.err) << r.err.what();
  EXPECT_EQ(r.out, "inblacklist: 2\n\n");  // the YAML document, then the line feed

  app_->AnswerQuery("custom/punishment/blackList/" + val_.String() + "/7",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes("{\"inBlackList\":0}")); });
  // The number has to be in quotes, as in the first answer; a bare 0 is a decoding error and is
  // not read as "not listed".
  EXPECT_TRUE(Run({"blackList", val_.String(), "7"}).err);
}

TEST_F(PunishmentTest, BlackListRefusals) {
  // The command takes exactly two arguments, so one too few and one too many both fail.
  EXPECT_TRUE(Run({"blackList", val_.String()}).err);
  EXPECT_TRUE(Run({"blackList", val_.String(), "1", "2"}).err);
  // The bytes are the same as in val_, but the account form of the text is not accepted as a
  // validator address.
  const std::string acc = sdk::types::AccAddress(std::vector<uint8_t>(20, 3)).String();
  auto r = Run({"blackList", acc, "1"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(std::string(r.err.what()).rfind("could not get correct valAddress: ", 0), 0u) << r.err.what();
  r = Run({"blackList", val_.String(), "5"});  // nothing answers this path
  ASSERT_TRUE(r.err);
  EXPECT_EQ(std::string(r.err.what()).rfind("could not resolve: ", 0), 0u) << r.err.what();
  // The refused address must not have reached the node, which shows that the check comes before
  // the query.
  EXPECT_EQ(app_->Queries("custom/punishment/blackList/" + acc + "/1").size(), 0u);
}

TEST_F(PunishmentTest, FakeRouteAndGenesis) {
  sdk::client::router::Router router;
  AppModuleBasic m;
  m.RegisterRESTRoutes(sdk::client::context::CLIContext{}, router);
  rt::TestServer server(router.AsHandler());
  auto a = rt::Do(server.Port(), "GET", "/punishment/fake?x=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(m.DefaultGenesis(), "{\"whois_records\":[]}");
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  EXPECT_FALSE(m.ValidateGenesis("{}"));
  EXPECT_TRUE(m.ValidateGenesis("nope"));
  // The height of zero would fail as well, but the hex is checked first, so its message is the one
  // returned.
  auto err = m.ValidateGenesis("{\"whois_records\":[{\"hex\":\"\",\"height\":\"0\"}]}");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()), "invalid WhoisRecord: Value: . Error: Missing Owner");
  // The module does not override the transaction command, so the base class answers with a null
  // pointer.
  EXPECT_EQ(m.GetTxCmd(appnode::TestCodec()), nullptr);
}

}  // namespace
}  // namespace zyx::chain::punishment
