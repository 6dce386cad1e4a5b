// The whole system end to end: a four-validator testnet of the built `zyx`
// and `zyxapp` on 127.0.0.1, driven by the built `zyxcli`, its rest-server
// and ethers. One run in steps; a failed step says which and shows the tail
// of the logs of the children it concerns. The logs stay in the run's
// directory when a step fails.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/e2e/testnet.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "libs/bech32/bech32.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/regex.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kDenom = "zyx";
// A fixed key, so its address can be funded in the genesis before any key
// command runs; recovered under a second name in the client's step.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// An amino JSON integer: a quoted decimal, or a bare number.
int64_t Int(const json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_string()) return std::stoll(j.get<std::string>());
  return -1;
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The JSON object of a command's standard output; empty when it is none.
json ParseOr(const std::string& text) {
  const json j = json::parse(text, nullptr, false);
  return j.is_object() ? j : json::object();
}

// The JSON record a key command printed (keys add prints on standard error).
json KeyJSON(const Outcome& o) {
  json j = ParseOr(o.out);
  return j.empty() ? ParseOr(o.err) : j;
}

// A key's account address as the client prints it (0x hex) in bech32.
std::string Bech32Of(const std::string& shown) {
  if (shown.rfind("0x", 0) != 0) return shown;
  auto bytes = encoding::HexDecode(shown.substr(2));
  if (bytes.err) return "";
  auto b = bech32::ConvertAndEncode("zyx", bytes.value);
  return b.err ? "" : b.value;
}

class EndToEnd : public ::testing::Test {
 public:  // the steps are named by member pointers in the test body
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyx-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<Guard>(dir_ + "/logs");
    cli_home_ = dir_ + "/cli";
    programs_ = {ZYX_BINARY, ZYXAPP_BINARY, ZYXCLI_BINARY, ZYX_NODE};
  }
  void TearDown() override {
    if (net_) static_cast<void>(net_->StopAll());  // a failed step's children; its codes do not matter now
    guard_.reset();
    if (HasFailure()) {
      std::cerr << "the run's files and logs stay in " << dir_ << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Runs one step; false (and the step's name with the tails of the logs
  // `tails` names) when it failed.
  bool Step(const std::string& name, void (EndToEnd::*body)(), const std::function<std::string()>& tails) {
    const auto start = std::chrono::steady_clock::now();
    (this->*body)();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (HasFailure()) {
      ADD_FAILURE() << "step \"" << name << "\" failed after " << took.count() << " ms; the logs end with:\n"
                    << (tails ? tails() : "");
      return false;
    }
    std::cerr << "step \"" << name << "\" passed in " << took.count() << " ms\n";
    return true;
  }
  std::string NetTails() const { return net_ ? net_->AllTails() : ""; }
  std::string NodeTails(int i) const { return net_ ? net_->Tails(i, 40) : ""; }

  std::vector<std::string> CliEnv() const {
    std::vector<std::string> env = net_ ? net_->Env() : std::vector<std::string>{"PATH=/usr/bin:/bin"};
    env.push_back("HOME=" + dir_ + "/cli-user");
    env.push_back("VL_KEYRING_BACKEND=test");
    return env;
  }
  // One zyxcli command in the client's home.
  Outcome Cli(const std::string& name, std::vector<std::string> args, const std::string& in = "") {
    args.insert(args.begin(), programs_.zyxcli);
    args.insert(args.end(), {"--home", cli_home_});
    last_cli_ = guard_->Run("cli-" + name, std::move(args), CliEnv(), in, 120s);
    return last_cli_;
  }
  std::string CliTail() const {
    return "zyxcli: exit " + std::to_string(last_cli_.code) + "\n" + last_cli_.out + last_cli_.err;
  }
  // --node and --chain-id of node i.
  std::vector<std::string> NodeFlags(int i) const { return {"--node", net_->RPC(i), "--chain-id", "8"}; }

  // ---- the steps

  void InitTwice() {
    const fs::path home = dir_ + "/scratch";
    const std::vector<std::string> env = {"HOME=" + dir_, "PATH=/usr/bin:/bin"};
    Outcome first = guard_->Run("init-1", {programs_.zyx, "init", "--home", home.string()}, env);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    for (const char* line : {"Generated private validator", "Generated node key", "Generated genesis file"}) {
      EXPECT_TRUE(Has(first.out, line)) << line << " in " << first.out;
    }
    EXPECT_EQ(ModeOf(home / "config/priv_validator_key.json"), 0600u);
    EXPECT_EQ(ModeOf(home / "config/node_key.json"), 0600u);
    EXPECT_EQ(ModeOf(home / "data/priv_validator_state.json"), 0600u);
    EXPECT_EQ(ModeOf(home / "config/genesis.json"), 0644u);
    EXPECT_TRUE(fs::exists(home / "config/config.toml"));
    const std::string key = Slurp(home / "config/priv_validator_key.json");
    const std::string genesis = Slurp(home / "config/genesis.json");
    EXPECT_TRUE(testsupport::RegexSearch(genesis, "\"chain_id\": \"test-chain-[0-9A-Za-z]{6}\"")) << genesis;

    Outcome second = guard_->Run("init-2", {programs_.zyx, "init", "--home", home.string()}, env);
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    for (const char* line : {"Found private validator", "Found node key", "Found genesis file"}) {
      EXPECT_TRUE(Has(second.out, line)) << line << " in " << second.out;
    }
    EXPECT_FALSE(Has(second.out, "Generated")) << second.out;
    EXPECT_EQ(Slurp(home / "config/priv_validator_key.json"), key);
    EXPECT_EQ(Slurp(home / "config/genesis.json"), genesis);
  }

  void MakeTestnet() {
    // The funded key first: its address goes into the genesis.
    Outcome alice =
        Cli("keys-add-alice", {"keys", "add", "alice", "--recover", "-o", "json"}, std::string(kMnemonic) + "\n");
    ASSERT_EQ(alice.code, 0) << CliTail();
    alice_ = Bech32Of(KeyJSON(alice).value("address", ""));
    ASSERT_EQ(alice_.rfind("zyx1", 0), 0u) << alice.out << alice.err;

    Options opt;
    opt.app = ZYX_E2E_APP;
    opt.accounts.push_back({alice_, std::string("100000000000000000000000") + kDenom});
    net_ = std::make_unique<Testnet>(programs_, *guard_, dir_ + "/net", opt, FindFreePorts(5));
    ASSERT_FALSE(net_->Generate()) << guard_->Tails({"testnet"});
    ASSERT_EQ(net_->Validators().size(), 4u);
    const std::string genesis0 = Slurp(net_->Home(0) + "/config/genesis.json");
    const json genesis = ParseOr(genesis0);
    EXPECT_EQ(genesis.value("chain_id", ""), "8");
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(Slurp(net_->Home(i) + "/config/genesis.json"), genesis0) << i;
      const std::string toml = Slurp(net_->Home(i) + "/config/config.toml");
      EXPECT_TRUE(Has(toml, "laddr = \"tcp://127.0.0.1:" + std::to_string(net_->ports().P2P(i)) + "\"")) << toml;
      EXPECT_TRUE(Has(toml, "laddr = \"tcp://127.0.0.1:" + std::to_string(net_->ports().RPC(i)) + "\"")) << toml;
      EXPECT_FALSE(Has(toml, "0.0.0.0")) << toml;
      EXPECT_TRUE(Has(toml, "index_all_keys = true")) << toml;
      for (int j = 0; j < 4; j++) {
        EXPECT_TRUE(Has(toml, "@127.0.0.1:" + std::to_string(net_->ports().P2P(j)))) << i << " names " << j;
      }
    }
  }

  void StartNet() {
    ASSERT_FALSE(net_->StartAll());
    const auto err = net_->WaitHeights(3, 60s);
    ASSERT_FALSE(err) << err.Text();
  }

  void ClientTransactions() {
    // A second name for the same words gives the same address.
    Outcome again =
        Cli("keys-recover", {"keys", "add", "alice2", "--recover", "-o", "json"}, std::string(kMnemonic) + "\n");
    ASSERT_EQ(again.code, 0) << CliTail();
    EXPECT_EQ(Bech32Of(KeyJSON(again).value("address", "")), alice_);
    Outcome bob = Cli("keys-add-bob", {"keys", "add", "bob", "-o", "json"});
    ASSERT_EQ(bob.code, 0) << CliTail();
    const json bob_key = KeyJSON(bob);
    bob_ = Bech32Of(bob_key.value("address", ""));
    ASSERT_EQ(bob_.rfind("zyx1", 0), 0u) << bob.out << bob.err;
    EXPECT_FALSE(bob_key.value("mnemonic", "").empty()) << bob.out;

    const auto tx = [&](const std::string& name, std::vector<std::string> args) {
      args.insert(args.end(), {"--from", "alice", "--broadcast-mode", "block", "--yes", "-o", "json"});
      const auto node = NodeFlags(1);
      args.insert(args.end(), node.begin(), node.end());
      Outcome r = Cli(name, std::move(args));
      EXPECT_EQ(r.code, 0) << CliTail();
      const json res = ParseOr(r.out);
      EXPECT_EQ(res.value("code", 0), 0) << r.out;
      EXPECT_NE(res.value("height", "0"), "0") << r.out;
      return res;
    };
    // The chain's send takes the recipient in its Ethereum form.
    tx("send", {"tx", "send", "alice", EthAddressOf(bob_), std::string("1000") + kDenom});
    ASSERT_FALSE(HasFailure());
    operator_ = net_->Validators().at(0).operator_address;
    const json delegated = tx("delegate", {"tx", "staking", "delegate", operator_, std::string("500") + kDenom});
    ASSERT_FALSE(HasFailure());

    // Verified queries (the node not trusted, said outright so a verifier
    // that cannot be made is an error) at a height that holds both
    // transactions and whose next header is signed: at most latest - 2.
    const int64_t included = std::stoll(delegated.value("height", "0"));
    auto err = net_->WaitHeight(2, included + 2, 60s);
    ASSERT_FALSE(err) << err.Text();
    auto latest = net_->Height(2);
    ASSERT_TRUE(latest.ok()) << latest.err.Text();
    const std::string h = std::to_string(latest.value - 2);
    const auto query = [&](const std::string& name, std::vector<std::string> args) {
      args.insert(args.end(), {"--height", h, "--trust-node=false", "-o", "json"});
      const auto node = NodeFlags(2);
      args.insert(args.end(), node.begin(), node.end());
      Outcome r = Cli(name, std::move(args));
      EXPECT_EQ(r.code, 0) << CliTail();
      return r;
    };
    const Outcome account = query("query-account", {"query", "account", bob_});
    EXPECT_TRUE(Has(account.out, bob_)) << account.out;
    EXPECT_TRUE(Has(account.out, "\"1000\"")) << account.out;
    const Outcome delegation = query("query-delegation", {"query", "staking", "delegation", alice_, operator_});
    EXPECT_TRUE(Has(delegation.out, operator_)) << delegation.out;
    const Outcome validator = query("query-validator", {"query", "staking", "validator", operator_});
    EXPECT_TRUE(Has(validator.out, operator_)) << validator.out;
  }

  void RestServer() {
    const auto& p = net_->ports();
    Child& rest = guard_->Spawn(
        "rest-server",
        {programs_.zyxcli, "rest-server", "--laddr", "tcp://127.0.0.1:" + std::to_string(p.Rest()), "--wsaddr",
         "tcp://127.0.0.1:" + std::to_string(p.RestWebsocket()), "--node", net_->RPC(0), "--grpc-node", net_->GRPC(0),
         "--chain-id", "8", "--trust-node", "--home", cli_home_},
        CliEnv(), SIGINT);
    rest_ = &rest;
    rest_url_ = "http://127.0.0.1:" + std::to_string(p.Rest());
    // Serving once /node_info answers (its websocket listener logs the same
    // start line, so the log does not say which one is up).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto r = sdk::client::lcd::testclient::Get(rest_url_ + "/node_info");
      if (r.ok() && r.value.status == 200) break;
      ASSERT_TRUE(rest.Running()) << "rest-server ended, exit " << rest.ExitCode();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "rest-server does not serve";
      std::this_thread::sleep_for(100ms);
    }
    const auto get = [&](const std::string& path) {
      auto r = sdk::client::lcd::testclient::Get(rest_url_ + path);
      EXPECT_FALSE(r.err) << path << ": " << r.err.Text();
      EXPECT_EQ(r.value.status, 200) << path << ": " << r.value.body;
      return r.value.body;
    };
    const std::string info = get("/node_info");
    const json info_json = ParseOr(info);
    const json* network = FindKey(info_json, "network");
    EXPECT_TRUE(network != nullptr && *network == "8") << info;
    const std::string account = get("/auth/accounts/" + alice_);
    EXPECT_TRUE(Has(account, alice_)) << account;
    EXPECT_TRUE(Has(get("/swagger-ui/"), "<html")) << "the documentation page";
  }

  void EthersTransfer() {
    const std::string ethers_dir = ZYX_ETHERS_DIR;
    ASSERT_TRUE(fs::exists(ethers_dir + "/node_modules/ethers/package.json")) << "scripts/install-deps installs ethers";
    Outcome key = Cli("export-eth-key", {"keys", "unsafe-export-eth-key", "alice"});
    ASSERT_EQ(key.code, 0) << CliTail();
    std::string hex = key.out;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    // bob's address as an Ethereum address: the same 20 bytes.
    const std::string to = EthAddressOf(bob_);
    ASSERT_FALSE(to.empty());
    std::vector<std::string> env = net_->Env();
    env.push_back("ZYX_ETHERS_DIR=" + ethers_dir);
    Outcome r = guard_->Run(
        "ethers",
        {programs_.node, std::string(testsupport::SourceDir()) + "/chain/e2e/testdata/ethers_transfer.js", rest_url_,
         hex, to, "1000000000"},
        env, "", 120s);
    ASSERT_EQ(r.code, 0) << r.out << r.err << rest_->Tail();
    const json out = ParseOr(r.out);
    EXPECT_EQ(out.value("chainId", ""), "8") << r.out;
    EXPECT_EQ(out.value("status", -1), 1) << r.out;
    EXPECT_EQ(out.value("pendingNonce", -1), out.value("nonce", -2)) << r.out;
    EXPECT_NE(out.value("fromBefore", ""), out.value("fromAfter", "")) << r.out;
    EXPECT_NE(out.value("toBefore", ""), out.value("toAfter", "")) << r.out;
  }

  // The 0x form of a bech32 account address (the key's 20 bytes).
  static std::string EthAddressOf(const std::string& bech) {
    auto d = bech32::DecodeAndConvert(bech);
    return d.err ? "" : "0x" + encoding::HexEncode(d.value.data);
  }

  void KillAndRejoin() {
    Child* two = net_->Node(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->Kill(), 128 + SIGKILL);
    // Its application goes too: the new one starts at height 0, and the
    // node's handshake replays the blocks the node has stored into it.
    Child* app = net_->App(2);
    if (app != nullptr) {
      EXPECT_EQ(app->Stop(), 0) << app->Tail();
    }
    auto h0 = net_->Height(0);
    ASSERT_TRUE(h0.ok()) << h0.err.Text();
    auto err = net_->WaitHeight(0, h0.value + 10, 90s);
    ASSERT_FALSE(err) << err.Text();
    if (app != nullptr) {
      ASSERT_FALSE(net_->StartApp(2));
    }
    ASSERT_FALSE(net_->StartNode(2));
    Child* again = net_->Node(2);
    if (app != nullptr) {
      ASSERT_TRUE(again->WaitForText("Completed ABCI Handshake", 60s)) << again->Tail();
      const std::string log = again->Out() + again->Err();
      const auto replay =
          testsupport::RegexFind(log, "ABCI Replay Blocks[^\\n]*appHeight=0[^\\n]*storeHeight=([0-9]+)");
      ASSERT_FALSE(replay.empty()) << again->Tail();
      const int64_t stored = std::stoll(replay[1]);
      EXPECT_GT(stored, 0) << "node2 stored no block before it was killed";
      // Every stored block but the last goes straight to the application.
      EXPECT_TRUE(stored == 1 || Has(log, "Applying block")) << again->Tail();
    }
    ASSERT_TRUE(again->WaitForText("Switch To Consensus", 60s)) << "no hand-over";
    ASSERT_TRUE(again->WaitForText("Created Self Event", 30s)) << "no own event after the hand-over";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int64_t gap = 1 << 30;
    while (std::chrono::steady_clock::now() < deadline) {
      auto a = net_->Height(0), b = net_->Height(2);
      if (a.ok() && b.ok()) gap = a.value - b.value;
      if (gap <= 2) break;
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_LE(gap, 2) << "node2 stays behind";
    // Blocks made after the rejoin carry every validator's signature.
    auto now = net_->Height(0);
    ASSERT_TRUE(now.ok());
    err = net_->WaitHeight(0, now.value + 3, 60s);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(SignaturesOf(0, now.value + 1), 4);
  }

  // The number of block signatures of the block at `height` on node i.
  int SignaturesOf(int i, int64_t height) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int best = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      auto body = net_->Get(i, "/block?height=" + std::to_string(height));
      if (body.ok()) {
        const json j = ParseOr(body.value);
        const json* sigs = FindKey(j, "signatures");
        if (sigs != nullptr && sigs->is_array()) best = std::max(best, static_cast<int>(sigs->size()));
        if (best >= 4) return best;
      }
      std::this_thread::sleep_for(200ms);
    }
    return best;
  }
  static const json* FindKey(const json& j, const std::string& key) {
    if (j.is_object()) {
      if (auto it = j.find(key); it != j.end()) return &*it;
      for (const auto& [k, v] : j.items()) {
        if (const json* found = FindKey(v, key)) return found;
      }
    }
    return nullptr;
  }

  void DoubleSignRefused() {
    // (a) A fifth node on node 3's private-validator files, with its own
    // data, node key and ports, stops at start: node 3 holds the lock.
    const std::string fifth = dir_ + "/fifth";
    Outcome init = guard_->Run("init-fifth", {programs_.zyx, "init", "--home", fifth}, net_->Env());
    ASSERT_EQ(init.code, 0) << init.out << init.err;
    fs::copy_file(
        net_->Home(3) + "/config/genesis.json", fifth + "/config/genesis.json", fs::copy_options::overwrite_existing);
    ASSERT_FALSE(net_->RewriteConfig(4, fifth));
    {
      std::string toml = Slurp(fifth + "/config/config.toml");
      toml = testsupport::RegexReplace(
          toml, "priv_validator_key_file = \"[^\"]*\"",
          "priv_validator_key_file = \"" + net_->Home(3) + "/config/priv_validator_key.json\"");
      toml = testsupport::RegexReplace(
          toml, "priv_validator_state_file = \"[^\"]*\"",
          "priv_validator_state_file = \"" + net_->Home(3) + "/data/priv_validator_state.json\"");
      // No application of its own: it must not get that far.
      toml = testsupport::RegexReplace(toml, "proxy_app = \"[^\"]*\"", "proxy_app = \"kvstore\"");
      std::ofstream(fifth + "/config/config.toml", std::ios::trunc) << toml;
    }
    Child& intruder = guard_->Spawn("node-fifth", {programs_.zyx, "node", "--home", fifth}, net_->Env());
    const int code = intruder.Wait(60s);
    EXPECT_NE(code, 0) << intruder.Tail();
    if (code < 0) static_cast<void>(intruder.Kill());  // it ran: the failure above says so
    EXPECT_TRUE(Has(intruder.Out() + intruder.Err(), "is in use by another process")) << intruder.Tail();

    // (b) Node 3 loses its databases but keeps its signing state: it
    // catches up and goes on one above its last signed event.
    Child* three = net_->Node(3);
    EXPECT_EQ(three->Stop(), 0) << three->Tail();
    if (Child* app = net_->App(3)) {
      EXPECT_EQ(app->Stop(), 0) << app->Tail();
    }
    const std::string data = net_->Home(3) + "/data";
    const json mark = ParseOr(Slurp(data + "/priv_validator_event_state.json"));
    ASSERT_TRUE(mark.is_object()) << Slurp(data + "/priv_validator_event_state.json");
    const int64_t watermark = Int(mark.value("height", json()));
    ASSERT_GE(watermark, 0) << mark.dump();
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("priv_validator_", 0) == 0) continue;
      fs::remove_all(entry.path());
    }
    ASSERT_FALSE(net_->StartApp(3));
    ASSERT_FALSE(net_->StartNode(3));
    Child* back = net_->Node(3);
    ASSERT_TRUE(back->WaitForText("Switch To Consensus", 90s)) << "no hand-over";
    // Every fast-sync restart took its frame whole: a graph left short of
    // an event its peers think it has never places the node's own events.
    EXPECT_FALSE(Has(back->Out(), "Error in FastForward")) << back->Tail();
    ASSERT_TRUE(back->WaitForText("Created Self Event", 60s)) << "no own event\n" << back->Tail();
    {
      const std::string log = back->Out();
      const auto first = testsupport::RegexFind(log, "Created Self Event[^\\n]* index=([0-9]+)");
      ASSERT_FALSE(first.empty()) << log.substr(0, 4000);
      EXPECT_EQ(std::stoll(first[1]), watermark + 1);
      auto now = net_->Height(0);
      ASSERT_TRUE(now.ok());
      auto err = net_->WaitHeight(3, now.value, 60s);
      EXPECT_FALSE(err) << err.Text();
    }

    // No creator's index twice in any node's graph.
    for (int i = 0; i < 4; i++) {
      auto body = net_->Get(i, "/graph");
      ASSERT_TRUE(body.ok()) << body.err.Text();
      const json j = ParseOr(body.value);
      const json* events = FindKey(j, "ParticipantEvents");
      ASSERT_NE(events, nullptr) << body.value.substr(0, 2000);
      for (const auto& [creator, byHash] : events->items()) {
        std::set<std::string> seen;
        for (const auto& [hash, ev] : byHash.items()) {
          const json* index = ev.is_object() && ev.contains("index") ? &ev.at("index") : FindKey(ev, "index");
          ASSERT_NE(index, nullptr) << ev.dump();
          const std::string at = index->is_string() ? index->get<std::string>() : index->dump();
          EXPECT_TRUE(seen.insert(at).second) << "node" << i << ": creator " << creator << " has two events at " << at;
        }
      }
    }
  }
  void StopEverything() {
    if (rest_ != nullptr && rest_->Running()) {
      EXPECT_EQ(rest_->Stop(), 130) << rest_->Tail();
    }
    for (const auto& [name, code] : net_->StopAll()) EXPECT_EQ(code, 0) << name << "\n" << guard_->Tails({name});
  }

  std::string dir_, cli_home_;
  Programs programs_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Testnet> net_;
  Outcome last_cli_;
  std::string alice_, bob_, operator_, rest_url_;
  Child* rest_ = nullptr;
};

TEST_F(EndToEnd, FourValidatorTestnet) {
  const auto all = [this] { return NetTails(); };
  if (!Step("1 zyx init twice", &EndToEnd::InitTwice, [this] { return guard_->Tails(); })) return;
  if (!Step("2 zyx testnet and the rewrites", &EndToEnd::MakeTestnet,
            [this] { return guard_->Tails({"testnet"}) + CliTail(); }))
    return;
  if (!Step("3 four applications and nodes at height 3", &EndToEnd::StartNet, all)) return;
  // The built-in kvstore holds no accounts: with it (before the test
  // application is built) the client's steps cannot run.
  const bool accounts = std::string(ZYX_E2E_APP) == "zyxapp";
  if (!accounts) std::cerr << "no zyxapp: the nodes run the built-in kvstore; steps 4 to 6 skipped\n";
  if (accounts && !Step("4 zyxcli keys, transactions and verified queries", &EndToEnd::ClientTransactions,
                        [this] { return CliTail() + NodeTails(1) + NodeTails(2); })) {
    return;
  }
  // Under the sanitizers the nodes run several times slower: only the steps
  // up to the client's transactions and proved queries run there.
  if (testsupport::UnderAddressSanitizer() || testsupport::UnderThreadSanitizer()) {
    std::cerr << "sanitizer build: the steps from rest-server on run in the plain build only\n";
    Step("9 stop all", &EndToEnd::StopEverything, all);
    return;
  }
  if (accounts &&
      !Step("5 rest-server", &EndToEnd::RestServer, [this] { return guard_->Tails({"rest-server"}) + NodeTails(0); }))
    return;
  if (accounts && !Step("6 ethers transfer", &EndToEnd::EthersTransfer,
                        [this] { return guard_->Tails({"ethers", "rest-server"}) + NodeTails(0); })) {
    return;
  }
  if (!Step("7 SIGKILL node 2 and rejoin", &EndToEnd::KillAndRejoin, all)) return;
  if (!Step("8 double signing refused", &EndToEnd::DoubleSignRefused,
            [this] { return guard_->Tails({"node-fifth"}) + NodeTails(3); })) {
    return;
  }
  Step("9 stop all", &EndToEnd::StopEverything, all);
}

}  // namespace
}  // namespace zyx::chain::e2e
