// `zyxcli rest-server` as a user runs it: a child process on loopback ports
// in a temporary home, against the fake node.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/cmd/zyxcli/startup.h"
#include "chain/cmd/zyxcli/terminal_test.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/types/ethers_test.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/grpc/fake_broadcast_test.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/common.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/child_process.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

namespace appnode = sdk::testutil::appnode;
namespace rt = sdk::client::router::testing;
namespace gwtest = chain::gateway::ethereum::rpc::testing_support;
namespace wstest = chain::gateway::ethereum::rpc::websockets::testing_support;
namespace filters = chain::gateway::ethereum::rpc::namespaces::eth::filters;
namespace fts = filters::testing_support;
namespace evm = chain::gateway::ethereum::evm;
namespace grpctest = vestragraph::rpc::grpc::testing_support;
namespace testnode = vestragraph::rpc::client::testnode;

using testsupport::Contains;

const std::vector<std::pair<std::string, std::string>> kJSON = {{"Content-Type", "application/json"}};

class RestServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = appnode::AppNode::Start();
    app_->Node().Answer("status", gwtest::StatusAnswer("8", 20));
  }

  std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> args, const std::string& in = "",
                                                   const std::map<std::string, std::string>& env = {}) {
    return std::make_unique<testsupport::ChildProcess>(Argv(std::move(args)), Env(env), in);
  }
  // `rest-server` on loopback ports of the system's choice, then `args`.
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {
        ZYXCLI_BINARY, "rest-server",       "--laddr", "tcp://127.0.0.1:0", "--node", app_->Remote(), "--trust-node",
        "--wsaddr",    "tcp://127.0.0.1:0", "--home",  home_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The temporary home's environment, `env` added or replacing.
  std::vector<std::string> Env(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> vars = {
        {"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}, {"VL_KEYRING_BACKEND", "test"}};
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    return envs;
  }
  // The port of the REST listener once the child serves; 0 if it never does.
  // The websocket server logs the same listening line (with its own
  // "api=websocket-server" pair), whichever comes first.
  static int Port(testsupport::ChildProcess& p) { return ListenPort(p, "websocket-server"); }
  // The websocket server's port: its line is the one without the REST
  // server's module pair.
  static int WebsocketPort(testsupport::ChildProcess& p) { return ListenPort(p, "module=rest-server"); }
  static int ListenPort(testsupport::ChildProcess& p, const std::string& unless) {
    const std::string marker = "Starting RPC HTTP server on ";
    const std::string line = p.WaitForLine(marker, std::chrono::seconds(30), unless);
    const size_t at = line.find(marker);
    if (at == std::string::npos) return 0;
    std::string addr = line.substr(at + marker.size());
    addr = addr.substr(0, addr.find(' '));
    return std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  static rt::Answer Call(int port, const std::string& body) { return rt::Do(port, "POST", "/", kJSON, body); }

  testsupport::TempDir home_;
  std::unique_ptr<appnode::AppNode> app_;
};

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

// The websocket server of the built program: a new-heads subscription fed
// by the node's pushed headers, and a method forwarded to the REST
// listener (on a port the system picked).
TEST_F(RestServerProcess, WebsocketServerSubscribesAndForwards) {
  auto p = Start({});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  const int ws_port = WebsocketPort(*p);
  ASSERT_NE(ws_port, 0) << p->Stdout();

  wstest::Client client("127.0.0.1:" + std::to_string(ws_port));
  ASSERT_EQ(client.status, 101);
  EXPECT_EQ(client.Ask(R"({"jsonrpc":"2.0","id":2,"method":"eth_chainId","params":[]})"),
            R"({"id":2,"jsonrpc":"2.0","result":"0x8"})"
            "\n");
  const std::string answer = client.Ask(R"({"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]})");
  const size_t at = answer.find(R"("result":"0x)");
  ASSERT_NE(at, std::string::npos) << answer;
  const std::string id = answer.substr(at + 10, answer.find('"', at + 10) - at - 10);
  const std::string header = fts::EventJSON(fts::HeaderEvent(filters::HeaderEvents(), 7));
  std::optional<std::string> note;
  for (int i = 0; i < 5000 && !note; ++i) {  // pushed events reach only subscriptions already made
    app_->Node().Push(header);
    note = client.Next(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(note);
  EXPECT_TRUE(Contains(*note, R"("method":"eth_subscription")")) << *note;
  EXPECT_TRUE(Contains(*note, R"("subscription":")" + id + "\"")) << *note;
  EXPECT_TRUE(Contains(*note, R"("number":"0x7")")) << *note;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan
// What the built server answers ethers, the library Ethereum tools use:
// reads, a signed legacy transfer and its receipt over HTTP, a forwarded
// call and a new-heads event over the websocket.
TEST_F(RestServerProcess, EthersEndToEnd) {
  if (gwtest::EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  app_->Node().Answer("blockchain", gwtest::ChainInfoAnswer(10));
  app_->Node().Answer("unconfirmed_txs", gwtest::PendingAnswer({}));
  const auto addr = gwtest::KeyAddress(1), to = gwtest::KeyAddress(2);
  const std::string checksum = ::zyx::ethereum::AddressHex(addr);
  const auto answer = [](std::string json) {
    return [json](const appnode::Query&) { return appnode::QueryAnswer::Value({json.begin(), json.end()}); };
  };
  app_->AnswerQuery("custom/evm/balance/" + checksum, answer(R"({"balance":"1000000000000000000"})"));
  app_->AnswerQuery("custom/evm/code/" + checksum, answer(R"({"Code":"YIBgQA=="})"));
  app_->AnswerQuery(
      "custom/evm/storage/" + checksum + "/0x1", answer(R"({"value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACo="})"));
  app_->SetAccount(sdk::types::AccAddress(std::span<const uint8_t>(addr.data(), addr.size())), 1, 3);

  // The transfer ethers will sign: signatures are deterministic, so its
  // hash is known now. Once broadcast it is in block 5, used 21000 gas.
  grpctest::FakeBroadcast broadcast;
  grpctest::BroadcastServer served(broadcast);
  auto transfer = chain::evm::types::newMsgEthereumTx(3, to, bigint::BigInt(1), 21000, bigint::BigInt(1000000000), {});
  ASSERT_FALSE(transfer.Sign(bigint::BigInt(8), *gwtest::Key(1).ToECDSA()));
  const std::string hash = ::zyx::ethereum::HashHex(transfer.Hash());
  const auto sent = [&broadcast]() -> std::optional<std::vector<uint8_t>> {
    auto txs = broadcast.Txs();
    if (txs.empty()) return std::nullopt;
    return txs[0];
  };
  app_->AnswerQuery("custom/evm/txHashPair/" + hash, [sent](const appnode::Query&) {
    evm::QueryResTxHashPair pair;
    if (auto tx = sent()) {
      const auto h = ::zyx::crypto::sha256::Sum(*tx);
      pair.Hash.assign(h.begin(), h.end());
    }
    return gwtest::RecordAnswer(pair);
  });
  app_->Node().AnswerWith("tx", [sent](const std::string&) {
    auto tx = sent();
    if (!tx) return testnode::Reply::Error(-32603, "Internal error", "tx not found");
    return testnode::Reply::Result(gwtest::TxAnswer(*tx, 5, 0, 0, 21000, evm::EncodeReturnData({}, {}, {})));
  });
  // Blocks 1 to 10 (ethers reads the latest for its fee data).
  gwtest::ServeBlocks(*app_, [sent](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
    if (h < 1 || h > 10) return nullptr;
    auto tx = sent();
    if (h == 5 && tx) return gwtest::MakeBlock(5, {*tx});
    return gwtest::MakeBlock(h, {});
  });
  app_->Node().Answer("genesis", gwtest::GenesisAnswer(-1));
  for (int h = 1; h <= 10; ++h) {
    app_->AnswerQuery("custom/evm/logsBloom/" + std::to_string(h),
                      [](const appnode::Query&) { return gwtest::RecordAnswer(evm::QueryBloomFilter{}); });
  }
  app_->AnswerQuery(
      "custom/evm/txLogs/" + hash, [](const appnode::Query&) { return gwtest::RecordAnswer(evm::QueryETHLogs{}); });

  auto p = Start({"--grpc-node", served.Addr()});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  const int ws_port = WebsocketPort(*p);
  ASSERT_NE(ws_port, 0) << p->Stdout();
  const std::string http = "http://127.0.0.1:" + std::to_string(port);
  const std::string scripts = std::string(testsupport::SourceDir()) + "/chain/";

  EXPECT_EQ(gwtest::RunEthersScript(
                scripts + "gateway/ethereum/rpc/namespaces/eth/testdata/ethers_check.js", http + " " + checksum),
            R"({"chainId":"8","blockNumber":9,"balance":"1000000000000000000","nonce":3,"code":"0x60806040",)"
            R"("storage":"0x000000000000000000000000000000000000000000000000000000000000002a"})"
            "\n");

  std::string priv = "0x";
  for (int i = 0; i < 32; ++i) priv += "01";
  const std::string q = "\"";
  EXPECT_EQ(gwtest::RunEthersScript(scripts + "cmd/zyxcli/testdata/ethers_transfer.js",
                                    http + " " + priv + " " + ::zyx::ethereum::AddressHex(to)),
            "{\"hash\":" + q + hash + q + ",\"type\":0,\"receipt\":{\"hash\":" + q + hash + q +
                ",\"status\":1,\"block\":5,\"gasUsed\":\"21000\",\"from\":" + q + checksum + q + ",\"to\":" + q +
                ::zyx::ethereum::AddressHex(to) + q + "}}\n");
  EXPECT_EQ(broadcast.Txs().size(), 1u);

  std::string ws_out;
  sync::Signal finished;
  std::thread run([&] {
    ws_out = gwtest::RunEthersScript(
        scripts + "gateway/ethereum/rpc/websockets/testdata/ethers_ws.js", "ws://127.0.0.1:" + std::to_string(ws_port));
    finished.Close();
  });
  // Events reach only subscriptions that wait for them: push until done.
  const std::string header = fts::EventJSON(fts::HeaderEvent(filters::HeaderEvents(), 7));
  while (!finished.WaitFor(std::chrono::milliseconds(20))) app_->Node().Push(header);
  run.join();
  EXPECT_EQ(ws_out, R"({"number":9,"block":7})"
                    "\n");

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}
#endif  // __SANITIZE_THREAD__

}  // namespace
}  // namespace zyx::zyxcli
