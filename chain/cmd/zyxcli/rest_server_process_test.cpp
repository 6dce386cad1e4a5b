// `zyxcli rest-server` as a user runs it: a child process on loopback ports
// in a temporary home, against the fake node.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chain/cmd/zyxcli/rest_server_process_test.h"
#include "chain/cmd/zyxcli/startup.h"
#include "chain/cmd/zyxcli/terminal_test.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "libs/testsupport/child_process.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

namespace appnode = sdk::testutil::appnode;
namespace rt = sdk::client::router::testing;
namespace gwtest = chain::gateway::ethereum::rpc::testing_support;

using testsupport::Contains;

using testing_support::RestServerProcess;

TEST_F(RestServerProcess, ServesRESTAndJSONRPCTogether) {
  auto p = Start({});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();

  const rt::Answer chain_id = Call(port, R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})");
  EXPECT_EQ(chain_id.status, 200);
  EXPECT_EQ(chain_id.body, R"({"jsonrpc":"2.0","id":1,"result":"0x8"})"
                           "\n")
      << chain_id.body;
  const rt::Answer modules = Call(port, R"({"jsonrpc":"2.0","id":2,"method":"rpc_modules","params":[]})");
  EXPECT_TRUE(Contains(modules.body, R"("eth":"1.0")")) << modules.body;
  EXPECT_TRUE(Contains(modules.body, R"("rpc":"1.0")")) << modules.body;
  EXPECT_TRUE(Contains(modules.body, R"("debug":"1.0")")) << modules.body;
  // The filter service shares the eth namespace.
  const rt::Answer filter = Call(port, R"({"jsonrpc":"2.0","id":3,"method":"eth_newBlockFilter","params":[]})");
  EXPECT_TRUE(Contains(filter.body, R"("result":"0x)")) << filter.body;

  // Only POST and OPTIONS reach the JSON-RPC server, and only JSON bodies run.
  const rt::Answer get = rt::Do(port, "GET", "/");
  EXPECT_NE(get.status, 200);
  EXPECT_FALSE(Contains(get.body, "jsonrpc")) << get.body;
  const rt::Answer plain = rt::Do(port, "POST", "/", {{"Content-Type", "text/plain"}},
                                  R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})");
  EXPECT_EQ(plain.status, 415);
  const rt::Answer options = rt::Do(port, "OPTIONS", "/");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");

  // The node routes, the documentation and a module route.
  EXPECT_EQ(rt::Do(port, "GET", "/node_info").status, 200);
  EXPECT_EQ(rt::Do(port, "GET", "/swagger-ui/").status, 200);

  // The EVM routes answer once, although the module walk adds them again.
  app_->AnswerQuery("custom/evm/name/abc", [](const appnode::Query&) {
    const std::string v = "\"alice\"";
    return appnode::QueryAnswer::Value({v.begin(), v.end()});
  });
  const rt::Answer name = rt::Do(port, "GET", "/evm/name/abc");
  EXPECT_EQ(name.status, 200) << name.body;
  EXPECT_EQ(app_->Queries("custom/evm/name/abc").size(), 1u);

  EXPECT_FALSE(std::filesystem::exists(home_ / "clidata"));
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(), 130);
}

// One route of every module that mounts routes, through the built program:
// each is served (not the router's "not found" or "method not allowed")
// and asks the node its module's query path.
TEST_F(RestServerProcess, EveryModuleServesItsRoutes) {
  auto p = Start({});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  Startup();  // the chain's address prefixes, as the child has them
  const std::string bech32 = sdk::types::AccAddress(std::vector<uint8_t>(20, 1)).String();
  const std::string addr = "0x0101010101010101010101010101010101010101";
  struct Case {
    std::string route;
    std::string query;  // the start of the path the node is asked; "" when none
  };
  const std::vector<Case> cases = {
      {"/auth/accounts/" + bech32, "custom/acc/"},
      {"/bank/balances/" + bech32, "custom/bank/"},
      {"/staking/parameters", "custom/staking/"},
      {"/distribution/parameters", "custom/distribution/"},
      {"/gov/proposals", "custom/gov/"},
      {"/supply/total", "custom/supply/"},
      {"/slashing/parameters", "custom/slashing/"},
      {"/minting/parameters", "custom/mint/"},
      {"/iam/subacc/" + addr, "custom/iam/subacc/" + addr},
      {"/evm/subaddr/" + addr, "custom/evm/subaddr/"},
      {"/punishment/fake", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    app_->ClearRecords();
    const rt::Answer a = rt::Do(port, "GET", c.route);
    // A handler may answer 404 itself (a node query that failed); the
    // router's own answers carry these texts.
    EXPECT_FALSE(Contains(a.body, "404 page not found")) << a.body;
    EXPECT_FALSE(Contains(a.body, "405 method not allowed")) << a.body;
    std::vector<std::string> asked;
    for (const auto& q : app_->Queries()) asked.push_back(q.path);
    if (c.query.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    } else {
      EXPECT_TRUE(
          std::any_of(asked.begin(), asked.end(), [&](const std::string& path) { return path.starts_with(c.query); }))
          << ::testing::PrintToString(asked) << " " << a.status << " " << a.body;
    }
  }
  // A route no module mounts is the router's.
  const rt::Answer none = rt::Do(port, "GET", "/nomodule/parameters");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(Contains(none.body, "404 page not found")) << none.body;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

TEST_F(RestServerProcess, RPCAPISelectsTheOptionalNamespaces) {
  auto p = Start({"--rpc-api", "eth, net,personal"});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  const rt::Answer modules = Call(port, R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules","params":[]})");
  for (const char* ns :
       {R"("eth":"1.0")", R"("debug":"1.0")", R"("net":"1.0")", R"("personal":"1.0")", R"("rpc":"1.0")"}) {
    EXPECT_TRUE(Contains(modules.body, ns)) << ns << " in " << modules.body;
  }
  EXPECT_FALSE(Contains(modules.body, "web3")) << modules.body;
  const rt::Answer version = Call(port, R"({"jsonrpc":"2.0","id":2,"method":"net_version","params":[]})");
  EXPECT_TRUE(Contains(version.body, R"("result":)")) << version.body;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

TEST_F(RestServerProcess, SaveTxMakesTheStoreAndSigtermEnds) {
  auto p = Start({"--savetx"});
  ASSERT_NE(Port(*p), 0) << p->Stdout() << p->Stderr();
  EXPECT_TRUE(std::filesystem::exists(home_ / "clidata"));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

TEST_F(RestServerProcess, StartUpFailuresEndBeforeListening) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  auto stopped = appnode::AppNode::Start();
  const std::string gone = stopped->Remote();
  stopped.reset();
  const std::vector<Case> cases = {
      {"a stopped node", {"--node", gone}, "ERROR: "},
      {"an unknown key", {"--unlock-key", "nobody"}, "ERROR: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Start(c.args);
    EXPECT_EQ(p->Wait(), 1);
    EXPECT_TRUE(Contains(p->Stderr(), c.err)) << p->Stderr();
    EXPECT_FALSE(Contains(p->Stdout(), "Starting RPC HTTP server")) << p->Stdout();
  }
  // A network name that is no chain id.
  app_->Node().Answer("status", gwtest::StatusAnswer("zyx-test", 20));
  auto p = Start({});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_TRUE(Contains(p->Stderr(), "ERROR: chainId zyx-test must be base-10 integer format")) << p->Stderr();
}

TEST_F(RestServerProcess, WebsocketAddressDefaultsToLoopback) {
  auto help = Start({"--help"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_TRUE(Contains(help->Stdout(), "tcp://127.0.0.1:8546")) << help->Stdout();
  EXPECT_FALSE(Contains(help->Stdout(), "0.0.0.0:8546")) << help->Stdout();
  auto wide = Start({"--wsaddr", "tcp://0.0.0.0:8546"});
  EXPECT_FALSE(wide->WaitForLine("WARNING: the websocket server answers every method").empty()) << wide->Stdout();
  wide->Signal(SIGTERM);
  EXPECT_EQ(wide->Wait(), 143);
}

// With the "file" backend each name reads its password once; empty names are
// skipped.
TEST_F(RestServerProcess, UnlockKeysOfTheFileBackendReadOnePasswordPerName) {
  const std::map<std::string, std::string> file = {{"VL_KEYRING_BACKEND", "file"}};
  for (const char* name : {"a", "b"}) {
    std::vector<std::string> envs = {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "VL_KEYRING_BACKEND=file"};
    testsupport::ChildProcess add(
        {ZYXCLI_BINARY, "keys", "add", name, "--home", home_.path()}, envs, "password1\npassword1\n");
    ASSERT_EQ(add.Wait(), 0) << add.Stderr();
  }
  // Per name the password (prompted for on a terminal only), then the
  // keyring's passphrase: two names take four lines, and three lines end
  // the start-up with the read error.
  auto short_input = Start({"--unlock-key", "a,,b"}, "password1\npassword1\npassword1\n", file);
  EXPECT_EQ(short_input->Wait(), 1);
  EXPECT_TRUE(Contains(short_input->Stderr(), "ERROR: ")) << short_input->Stderr();
  auto p = Start({"--unlock-key", "a,,b"}, "password1\npassword1\npassword1\npassword1\n", file);
  ASSERT_NE(Port(*p), 0) << p->Stdout() << p->Stderr();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

// On a terminal the "file" backend asks the unlock password once per
// non-empty name (each followed by the keyring's own passphrase).
TEST_F(RestServerProcess, UnlockKeysPromptOncePerNameOnATerminal) {
  for (const char* name : {"a", "b"}) {
    std::vector<std::string> envs = {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "VL_KEYRING_BACKEND=file"};
    testsupport::ChildProcess add(
        {ZYXCLI_BINARY, "keys", "add", name, "--home", home_.path()}, envs, "password1\npassword1\n");
    ASSERT_EQ(add.Wait(), 0) << add.Stderr();
  }
  const std::string prompt = "Enter password to unlock key for RPC API: ";
  const std::string keyring = "Enter keyring passphrase:";
  testing_support::Terminal t(Argv({"--unlock-key", "a,,b"}), Env({{"VL_KEYRING_BACKEND", "file"}}));
  ASSERT_TRUE(t.Started());
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(t.WaitFor(prompt, i)) << t.Screen();
    t.Type("password1\n");
    ASSERT_TRUE(t.WaitFor(keyring, i)) << t.Screen();
    t.Type("password1\n");
  }
  ASSERT_TRUE(t.WaitFor("Starting RPC HTTP server on ")) << t.Screen();
  EXPECT_EQ(t.Count(prompt), 2) << t.Screen();
  EXPECT_FALSE(testsupport::Contains(t.Screen(), "password1")) << t.Screen();
  t.Signal(SIGTERM);
  EXPECT_EQ(t.Wait(), 143) << t.Screen();
  EXPECT_EQ(t.Count(prompt), 2) << t.Screen();
}

}  // namespace
}  // namespace zyx::zyxcli
