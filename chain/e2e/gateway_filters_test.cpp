// The Ethereum gateway against a live four-validator chain, as tools use
// it (ethers and a plain websocket from the pinned npm package): a log
// filter delivers a log once and getFilterLogs gives it, a block filter a
// hash per new block, a block hash the chain never made is null, a frame
// that logs and reverts leaves no log, a CREATE2 contract self-destructed
// and redeployed reads empty storage, and after node 0 (the one
// rest-server talks to) is killed and restarted under the running
// rest-server, a websocket logs subscription and a polling filter made
// before both deliver a log sent after it. About 2 minutes (the gateway
// redials the node with its back-off); plain build only.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chain/e2e/testnet.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "libs/bech32/bech32.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::e2e::gateway_filters {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The funded key, recovered from fixed words so the genesis can fund it.
constexpr const char* kWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class GatewayFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyx-e2e-filters-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<Guard>(dir_ + "/logs");
    programs_ = {ZYX_BINARY, ZYXAPP_BINARY, ZYXCLI_BINARY, ZYX_NODE};
  }
  void TearDown() override {
    if (net_) static_cast<void>(net_->StopAll());
    const bool failed = HasFailure();
    if (failed) std::cerr << guard_->Tails({}, 40);
    guard_.reset();
    if (failed) {
      std::cerr << "the run's files and logs stay in " << dir_ << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  std::vector<std::string> CliEnv() const {
    std::vector<std::string> env = net_ ? net_->Env() : std::vector<std::string>{"PATH=/usr/bin:/bin"};
    env.push_back("HOME=" + dir_ + "/cli-user");
    env.push_back("VL_KEYRING_BACKEND=test");
    return env;
  }
  Outcome Cli(const std::string& name, std::vector<std::string> args, const std::string& in = "") {
    args.insert(args.begin(), programs_.zyxcli);
    args.insert(args.end(), {"--home", dir_ + "/cli"});
    return guard_->Run("cli-" + name, std::move(args), CliEnv(), in, 120s);
  }

  std::string dir_;
  Programs programs_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Testnet> net_;
};

TEST_F(GatewayFilters, FiltersStorageAndSubscriptionsAcrossANodeRestart) {
  if (std::string(ZYX_E2E_APP) != "zyxapp") GTEST_SKIP() << "no zyxapp: the chain holds no accounts";
  if (testsupport::UnderAddressSanitizer() || testsupport::UnderThreadSanitizer()) {
    GTEST_SKIP() << "the rest-server steps run in the plain build only";
  }
  const std::string ethers_dir = ZYX_ETHERS_DIR;
  ASSERT_TRUE(fs::exists(ethers_dir + "/node_modules/ethers/package.json")) << "scripts/install-deps installs ethers";

  // The funded key, then the chain.
  Outcome alice = Cli("keys-add", {"keys", "add", "alice", "--recover", "-o", "json"}, std::string(kWords) + "\n");
  ASSERT_EQ(alice.code, 0) << alice.out << alice.err;
  json key = json::parse(alice.out, nullptr, false);
  if (!key.is_object()) key = json::parse(alice.err, nullptr, false);
  ASSERT_TRUE(key.is_object()) << alice.out << alice.err;
  std::string address = key.value("address", "");
  if (address.rfind("0x", 0) == 0) {
    auto bytes = encoding::HexDecode(address.substr(2));
    ASSERT_FALSE(bytes.err) << address;
    address = errors::Must(bech32::ConvertAndEncode("zyx", bytes.value));
  }
  Options opt;
  opt.accounts.push_back({address, "100000000000000000000000zyx"});
  net_ = std::make_unique<Testnet>(programs_, *guard_, dir_ + "/net", opt, FindFreePorts(5));
  ASSERT_FALSE(net_->Generate());
  ASSERT_FALSE(net_->StartAll());
  auto err = net_->WaitHeights(2, 60s);
  ASSERT_FALSE(err) << err.Text();

  const auto& p = net_->ports();
  Child& rest = guard_->Spawn(
      "rest-server",
      {programs_.zyxcli, "rest-server", "--laddr", "tcp://127.0.0.1:" + std::to_string(p.Rest()), "--wsaddr",
       "tcp://127.0.0.1:" + std::to_string(p.RestWebsocket()), "--node", net_->RPC(0), "--grpc-node", net_->GRPC(0),
       "--rpc-api", "eth,net,web3", "--chain-id", "8", "--trust-node", "--home", dir_ + "/cli"},
      CliEnv(), SIGINT);
  const std::string rest_url = "http://127.0.0.1:" + std::to_string(p.Rest());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto r = sdk::client::lcd::testclient::Get(rest_url + "/node_info");
    if (r.ok() && r.value.status == 200) break;
    ASSERT_TRUE(rest.Running()) << "rest-server ended, exit " << rest.ExitCode();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "rest-server does not serve";
    std::this_thread::sleep_for(100ms);  // nothing signals a listener that is up
  }
  Outcome exported = Cli("export-eth-key", {"keys", "unsafe-export-eth-key", "alice"});
  ASSERT_EQ(exported.code, 0) << exported.out << exported.err;
  std::string hex = exported.out;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();

  std::vector<std::string> env = net_->Env();
  env.push_back("ZYX_ETHERS_DIR=" + ethers_dir);
  Child& script = guard_->Spawn(
      "ethers-filters",
      {programs_.node, std::string(testsupport::SourceDir()) + "/chain/e2e/testdata/gateway_filters.js", rest_url,
       "ws://127.0.0.1:" + std::to_string(p.RestWebsocket()), hex},
      env);
  ASSERT_TRUE(script.WaitForText("READY", 240s)) << script.Tail() << rest.Tail();

  // Node 0 is killed and comes back under the running rest-server. Blocks
  // made before the gateway's node clients have redialled and subscribed
  // again are not delivered (the node pushes only what follows a
  // subscription): the log goes out once both have.
  Child* node0 = net_->Node(0);
  ASSERT_NE(node0, nullptr);
  EXPECT_EQ(node0->Kill(), 128 + SIGKILL);
  ASSERT_FALSE(net_->StartNode(0));
  auto h = net_->Height(1);
  ASSERT_TRUE(h.ok()) << h.err.Text();
  err = net_->WaitHeight(0, h.value + 1, 90s);
  ASSERT_FALSE(err) << err.Text();
  for (const char* client : {"api=websocket-server query=\"cv.event='Tx' AND message.module='evm'\"",
                             "api=filter query=\"cv.event='Tx' AND message.module='evm'\""}) {
    ASSERT_TRUE(rest.WaitForText(client, 120s)) << "not subscribed again: " << client << "\n" << rest.Tail(60);
  }
  script.Signal(SIGUSR2);
  ASSERT_EQ(script.Wait(180s), 0) << script.Tail() << rest.Tail(60);

  // The result is the last line the script printed.
  const std::string printed = script.Out();
  std::string last;
  for (size_t start = 0, end; start < printed.size(); start = end + 1) {
    end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    if (end > start) last = printed.substr(start, end - start);
  }
  const json out = json::parse(last, nullptr, false);
  ASSERT_TRUE(out.is_object()) << printed;
  EXPECT_EQ(out["logFilter"]["logs"], 1) << last;
  EXPECT_EQ(out["logFilter"]["filterLogs"], 1) << last;
  EXPECT_EQ(out["reverted"]["receiptLogs"], 0) << last;
  EXPECT_EQ(out["reverted"]["filterLogs"], 0) << last;
  EXPECT_EQ(out["create2"]["before"], "7") << last;
  EXPECT_EQ(out["create2"]["after"], "0") << last;
  EXPECT_EQ(out["restart"]["filterLogs"], 1) << last;
  EXPECT_TRUE(rest.Running()) << rest.Tail();
}

}  // namespace
}  // namespace zyx::chain::e2e::gateway_filters
