// The chain goes on, on real processes: four validators of the built `zyx`
// and `zyxapp` on 127.0.0.1 and a fifth node outside the set, with signed
// transfers flowing to the validators all along. The validators are
// restarted one after another, three passes 1 s apart and one with no pause;
// after each pass every node makes a new block within 30 s and all five hold
// the same block at every height. Then two validators of four stop (the chain
// halts, no fork) and start again (it goes on). A transfer sent to the node
// outside the set is committed, and one sent to two validators leaves one
// successful result in every node's index. Before the restarts, 500 idle
// connections flood node 0's p2p port for 10 s. About a minute and a half in
// the plain build; skipped under the sanitizers and without zyxapp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/app/app.h"
#include "chain/e2e/loadgen/txgen.h"
#include "chain/e2e/testnet.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/p2p/testswitch/idle_flood.h"
#include "libs/crypto/sha256/sha256.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/regex.h"
#include "libs/testsupport/sanitizers.h"

namespace zyx::chain::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace lg = loadgen;

constexpr int kValidators = 4;
constexpr int kOutside = 4;  // the fifth node's slot
constexpr int kAccounts = 300;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The "result" object of a node's JSON-RPC answer; empty when it is none.
json ResultOf(const errors::Result<std::string>& body) {
  if (body.err) return json::object();
  const json j = json::parse(body.value, nullptr, false);
  if (!j.is_object()) return json::object();
  if (j.contains("result") && j.at("result").is_object()) return j.at("result");
  return json::object();
}

int64_t Code(const json& j) {
  if (!j.contains("code")) return 0;  // left out when zero
  const json& c = j.at("code");
  return c.is_number() ? c.get<int64_t>() : std::stoll(c.get<std::string>());
}

// Whether something accepts TCP connections on 127.0.0.1:port now.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// The threads of a process now, by id, with their state letter ('R'
// running or runnable, 'S' waiting, ...: /proc/<pid>/task/<id>/stat);
// empty once it is gone.
std::map<int, char> ThreadsNow(const std::string& pid) {
  std::map<int, char> threads;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = ReadFile(e.path() / "stat");
    const size_t close = stat.rfind(')');                                  // after the name, which may hold anything
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // ended meanwhile
    threads[std::stoi(name)] = stat[close + 2];
  }
  return threads;
}

// What a flood of idle connections costs a node in threads. A thread that
// serves an idle connection waits on it ('S' or 'D'), for as long as its
// handshake at most. Left out of the count: threads that run or wait for a
// core ('R': one that has freed its connection's place and is on its way
// out, which a loaded machine stretches, or one just started), and threads
// started during the flood that are still there once every handshake has
// ended (a pool's kept worker, a timer or service started on demand): they
// do not grow with the connections.
struct FloodThreads {
  std::map<int, char> before;                // at the start
  std::vector<std::map<int, char>> samples;  // during the flood
  std::set<int> stayed;                      // started during the flood, there after it

  // The most threads beyond those before at one sample: those started
  // since that wait, less those of before that have ended (a timer's thread
  // ended and another started is none more).
  int PerConnectionPeak() const {
    int most = 0;
    for (const auto& s : samples) {
      int grown = 0;
      for (const auto& [id, state] : s) {
        const bool waits = state == 'S' || state == 'D';
        grown += waits && before.count(id) == 0 && stayed.count(id) == 0 ? 1 : 0;
      }
      for (const auto& [id, state] : before) grown -= s.count(id) == 0 ? 1 : 0;
      most = std::max(most, grown);
    }
    return most;
  }
  // The most threads of any state beyond those before at one sample.
  int AllPeak() const {
    int most = 0;
    for (const auto& s : samples) most = std::max(most, static_cast<int>(s.size()) - static_cast<int>(before.size()));
    return most;
  }
  // The threads started during the flood that are still there now.
  std::set<int> StartedAndAlive(const std::string& pid) const {
    std::set<int> seen;
    for (const auto& s : samples) {
      for (const auto& [id, state] : s) seen.insert(id);
    }
    std::set<int> alive;
    for (const auto& [id, state] : ThreadsNow(pid)) {
      if (before.count(id) == 0 && seen.count(id) > 0) alive.insert(id);
    }
    return alive;
  }
};

std::string HexUpper(const std::vector<uint8_t>& b) { return encoding::HexEncodeUpper(b); }

std::string TxHash(const std::vector<uint8_t>& tx) {
  const auto d = crypto::sha256::Sum(tx);
  return HexUpper(std::vector<uint8_t>(d.begin(), d.end()));
}

class RollingRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZYX_E2E_APP) != "zyxapp") GTEST_SKIP() << "no zyxapp: the transfers need its accounts";
    if (testsupport::UnderAddressSanitizer() || testsupport::UnderThreadSanitizer()) {
      GTEST_SKIP() << "restarts on real processes run in the plain build only";
    }
    std::string tmpl = (fs::temp_directory_path() / "zyx-rolling-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<Guard>(dir_ + "/logs");
    programs_ = {ZYX_BINARY, ZYXAPP_BINARY, ZYXCLI_BINARY, ZYX_NODE};
  }
  void TearDown() override {
    stopSending();
    if (net_) static_cast<void>(net_->StopAll());
    guard_.reset();
    if (dir_.empty()) return;
    if (HasFailure()) {
      std::cerr << "the run's files and logs stay in " << dir_ << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // broadcast_tx_sync of the transaction on node i (the JSON-RPC form: the
  // URI form takes no hex transaction); the result, empty when the node does
  // not answer or refuses the call.
  json Broadcast(int i, const std::vector<uint8_t>& tx) const {
    const json req = {{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "broadcast_tx_sync"},
                      {"params", {{"tx", encoding::Base64::Std().Encode(tx)}}}};
    sdk::client::lcd::testclient::Client client;
    auto r = client.Do("POST", net_->HTTP(i), {{"Content-Type", "application/json"}}, req.dump());
    if (r.err || r.value.status != 200) return json::object();
    return ResultOf(errors::Result<std::string>(r.value.body));
  }

  // The IDs of node i's peers.
  std::set<std::string> PeerIDs(int i) const {
    std::set<std::string> ids;
    const json r = ResultOf(net_->Get(i, "/net_info"));
    if (!r.contains("peers") || !r.at("peers").is_array()) return ids;
    for (const auto& p : r.at("peers")) {
      if (p.contains("node_info") && p.at("node_info").contains("id")) {
        ids.insert(p.at("node_info").at("id").get<std::string>());
      }
    }
    return ids;
  }

  // The node of slot i answers /status with a height.
  errors::Result<int64_t> Height(int i) const { return net_->Height(i); }

  // Until every listed node is at height h or above.
  errors::Error WaitAll(const std::vector<int>& nodes, int64_t h, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i : nodes) {
      for (;;) {
        auto got = Height(i);
        if (got.ok() && got.value >= h) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          return errors::Error::New("node" + std::to_string(i) + " not at height " + std::to_string(h) + ": " +
                                    (got.ok() ? "height " + std::to_string(got.value) : got.err.Text()));
        }
        std::this_thread::sleep_for(100ms);
      }
    }
    return {};
  }

  int64_t MaxHeight(const std::vector<int>& nodes) const {
    int64_t most = 0;
    for (int i : nodes) {
      auto h = Height(i);
      if (h.ok()) most = std::max(most, h.value);
    }
    return most;
  }

  // Every node holds the same block hash at every height all of them have.
  void ExpectSameBlocks(const std::vector<int>& nodes) {
    int64_t common = -1;
    for (int i : nodes) {
      auto h = Height(i);
      ASSERT_TRUE(h.ok()) << "node" << i << ": " << h.err.Text();
      common = common < 0 ? h.value : std::min(common, h.value);
    }
    for (int64_t h = 1; h <= common; ++h) {
      std::string first;
      for (int i : nodes) {
        const json r = ResultOf(net_->Get(i, "/block?height=" + std::to_string(h)));
        const std::string hash = r.value("block_hash", "");
        ASSERT_FALSE(hash.empty()) << "node" << i << " has no block " << h;
        if (first.empty()) first = hash;
        ASSERT_EQ(hash, first) << "node" << i << " at height " << h;
      }
    }
  }

  // The fifth node: its own keys and data, the validators' genesis, slot 4's
  // ports, the validators as persistent peers, and its own application.
  void StartOutsideNode() {
    const std::string home = dir_ + "/outside";
    Outcome init = guard_->Run("init-outside", {programs_.zyx, "init", "--home", home}, net_->Env());
    ASSERT_EQ(init.code, 0) << init.out << init.err;
    fs::copy_file(
        net_->Home(0) + "/config/genesis.json", home + "/config/genesis.json", fs::copy_options::overwrite_existing);
    ASSERT_FALSE(net_->RewriteConfig(kOutside, home));
    const auto peers =
        testsupport::RegexFind(ReadFile(net_->Home(0) + "/config/config.toml"), "persistent_peers = \"[^\"]*\"");
    ASSERT_FALSE(peers.empty());
    std::string toml = ReadFile(home + "/config/config.toml");
    toml = testsupport::RegexReplace(toml, "persistent_peers = \"[^\"]*\"", peers[0]);
    std::ofstream(home + "/config/config.toml", std::ios::trunc) << toml;

    const std::string addr = "tcp://127.0.0.1:" + std::to_string(net_->ports().ABCI(kOutside));
    Child& app = guard_->Spawn(
        "app-outside", {programs_.zyxapp, "--addr", addr, "--log", guard_->Dir() + "/app-outside.log"}, net_->Env());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!Accepts(net_->ports().ABCI(kOutside))) {
      ASSERT_TRUE(app.Running()) << app.Tail();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the fifth node's application does not serve";
      std::this_thread::sleep_for(20ms);
    }
    outside_ = &guard_->Spawn("node-outside", {programs_.zyx, "node", "--home", home}, net_->Env());
  }

  // Sends the prepared transfers one by one, each to the next validator that
  // answers, about five a second, until told to stop; keeps what was taken.
  void startSending() {
    sender_ = std::thread([this] {
      size_t next = 0;
      int node = 0;
      while (!stop_.load() && next < flowing_.size()) {
        for (int tries = 0; tries < kValidators; ++tries) {
          const json r = Broadcast(node, flowing_[next]);
          node = (node + 1) % kValidators;
          if (r.empty()) continue;  // that node is down just now
          if (Code(r) == 0) {
            std::lock_guard<std::mutex> lk(mu_);
            accepted_.push_back(TxHash(flowing_[next]));
          }
          break;
        }
        ++next;
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  void stopSending() {
    stop_.store(true);
    if (sender_.joinable()) sender_.join();
  }

  // Restarts the validators 0..3 in turn, `gap` between one start and the
  // next stop; then a new block within 30 s everywhere, and one chain.
  void RestartPass(std::chrono::milliseconds gap) {
    for (int i = 0; i < kValidators; ++i) {
      Child* node = net_->Node(i);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Stop(), 0) << node->Tail();
      ASSERT_FALSE(net_->StartNode(i));
      if (gap.count() > 0) std::this_thread::sleep_for(gap);  // the operator's pause is the case itself
    }
    const int64_t before = MaxHeight(all_);
    auto err = WaitAll(all_, before + 1, 30s);
    ASSERT_FALSE(err) << err.Text() << "\n" << net_->AllTails(20);
    ExpectSameBlocks(all_);
  }

  // The transaction's result as node i's index holds it, within `limit`.
  json WaitTx(int i, const std::string& hash, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const json r = ResultOf(net_->Get(i, "/tx?hash=0x" + hash));
      if (!r.empty() || std::chrono::steady_clock::now() >= deadline) return r;
      std::this_thread::sleep_for(200ms);
    }
  }

  std::string dir_;
  Programs programs_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Testnet> net_;
  Child* outside_ = nullptr;
  const std::vector<int> validators_ = {0, 1, 2, 3};
  const std::vector<int> all_ = {0, 1, 2, 3, kOutside};

  std::vector<std::vector<uint8_t>> flowing_;
  std::thread sender_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> accepted_;  // hashes, under mu_
};

TEST_F(RollingRestart, ChainGoesOnThroughRestartsAHaltAndTransactionsSentToAnyNode) {
  testutil::nodeapp::Startup();  // the chain's codecs and address prefixes
  const auto cdc = app::MakeCodec();
  cdc->Seal();
  auto accounts = lg::MakeAccounts(kAccounts, "rolling-restart");

  Options opt;
  opt.app = ZYX_E2E_APP;
  for (const auto& a : accounts) opt.accounts.push_back({a.address.String(), "1000000000zyx"});
  // Transactions go on from the node that took them to its peers.
  opt.tune = [](int, vestragraph::config::Config& cfg) {
    cfg.Mempool->Broadcast = true;
    // Node 0 takes the flood with the default inbound-peer count: at most
    // 16 connections still upgrading.
  };
  net_ = std::make_unique<Testnet>(programs_, *guard_, dir_ + "/net", opt, FindFreePorts(5));
  ASSERT_FALSE(net_->Generate()) << guard_->Tails({"testnet"});
  ASSERT_FALSE(net_->StartAll()) << net_->AllTails();
  ASSERT_NO_FATAL_FAILURE(StartOutsideNode());
  {
    auto err = WaitAll(all_, 3, 90s);
    ASSERT_FALSE(err) << err.Text() << "\n" << net_->AllTails() << guard_->Tails({"node-outside", "app-outside"});
  }

  ASSERT_FALSE(lg::FetchAccounts(net_->RPC(0), accounts));
  lg::TransferSpec spec;
  spec.chain_id = opt.chain_id;
  spec.amount = ::zyx::sdk::types::NewCoins({::zyx::sdk::types::NewInt64Coin("zyx", 1)});
  auto signed_txs = lg::SignedTransfers(*cdc, spec, accounts, 1);
  ASSERT_FALSE(signed_txs.err) << signed_txs.err.Text();
  // One transfer per account, so no sequence waits on another node's pool;
  // the last two accounts' are kept for the checks at the end.
  for (size_t a = 0; a + 2 < signed_txs.value.size(); ++a) flowing_.push_back(signed_txs.value[a][0]);
  const std::vector<uint8_t> toOutside = signed_txs.value[kAccounts - 2][0];
  const std::vector<uint8_t> toTwo = signed_txs.value[kAccounts - 1][0];
  startSending();

  const auto timed = [](const char* name, const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    std::cerr << name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
  };
  // 500 idle connections to node 0's p2p port for 10 s (the handshake
  // time-out is 3 s): the threads that serve them rise by at most 50 (16
  // handshakes at once, each a thread and its exchange's two), its peers
  // stay, and blocks keep coming.
  timed("flood of idle connections", [&] {
    vestragraph::p2p::testing_support::RaiseFileLimit(4096);
    const std::string pid = std::to_string(net_->Node(0)->Pid());
    const auto peersBefore = PeerIDs(0);
    ASSERT_GE(peersBefore.size(), 3u) << "the other validators";
    FloodThreads threads;
    threads.before = ThreadsNow(pid);
    const int64_t heightBefore = MaxHeight(all_);
    {
      vestragraph::p2p::testing_support::IdleFlood flood(static_cast<uint16_t>(net_->ports().P2P(0)), 500);
      flood.Hold(10s, [&] { threads.samples.push_back(ThreadsNow(pid)); });
      EXPECT_GT(flood.Reopened(), 500) << "node 0 closes what it cannot take";
    }
    // Every handshake the flood started has ended 3 s after it (nothing
    // signals it); what is left then stays. Watched until it holds still
    // for a second, at most 10 s.
    const auto ended = std::chrono::steady_clock::now();
    std::set<int> left = threads.StartedAndAlive(pid);
    auto still = ended;
    while (std::chrono::steady_clock::now() - ended < 10s) {
      std::this_thread::sleep_for(100ms);
      const std::set<int> now = threads.StartedAndAlive(pid);
      if (now != left) {
        left = now;
        still = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - ended >= 3s && std::chrono::steady_clock::now() - still >= 1s) {
        break;
      }
    }
    threads.stayed = left;
    const int peak = threads.PerConnectionPeak();
    EXPECT_LE(peak, 50) << "threads before " << threads.before.size() << ", at most " << threads.AllPeak()
                        << " more of any state, " << threads.stayed.size() << " started during the flood stayed";
    // One per connection left behind would be hundreds: more than 500 came.
    EXPECT_LE(threads.stayed.size(), 20u) << "threads started during the flood that outlive it";
    EXPECT_GT(Height(1).value, heightBefore) << "no block during the flood";
    EXPECT_EQ(PeerIDs(0), peersBefore);
    std::cerr << "node 0 threads: " << threads.before.size() << " before the flood, at most " << threads.AllPeak()
              << " more during it, " << peak << " more waiting, " << threads.stayed.size()
              << " started during it stayed\n";
  });
  ASSERT_FALSE(HasFailure());

  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(::testing::Message() << "pass " << pass << ", 1 s apart");
    timed("restart pass 1 s apart", [&] { RestartPass(1000ms); });
    ASSERT_FALSE(HasFailure());
  }
  {
    SCOPED_TRACE("pass with no pause");
    timed("restart pass without a pause", [&] { RestartPass(0ms); });
    ASSERT_FALSE(HasFailure());
  }

  // Two of four stop: no block can gather a super-majority, and none is
  // made on either side (no fork). Started again, the chain goes on.
  timed("two of four stopped and started", [&] {
    for (int i : {2, 3}) EXPECT_EQ(net_->Node(i)->Stop(), 0) << net_->Tails(i);
    const int64_t stopped = MaxHeight({0, 1});
    // Nothing signals a block not made: the halt is watched for 5 s. One
    // block already under way when the two went may still be committed.
    std::this_thread::sleep_for(5s);
    const int64_t halted = MaxHeight({0, 1});
    EXPECT_LE(halted, stopped + 1);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(MaxHeight({0, 1}), halted) << "blocks with two of four validators";
    for (int i : {2, 3}) ASSERT_FALSE(net_->StartNode(i));
    auto err = WaitAll(all_, halted + 1, 60s);
    ASSERT_FALSE(err) << err.Text() << "\n" << net_->AllTails(20);
    ExpectSameBlocks(all_);
  });
  ASSERT_FALSE(HasFailure());
  stopSending();

  // A transfer sent to the node outside the set reaches the validators.
  {
    const json r = Broadcast(kOutside, toOutside);
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(Code(r), 0) << r.dump();
    const json found = WaitTx(0, TxHash(toOutside), 60s);
    ASSERT_FALSE(found.empty()) << "the transfer sent to the node outside the set was never committed";
    EXPECT_EQ(Code(found.value("tx_result", json::object())), 0) << found.dump();
  }
  // The same signed transfer sent to two validators: one successful result
  // in every node's index, at one height.
  {
    const json first = Broadcast(1, toTwo);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(Code(first), 0) << first.dump();
    static_cast<void>(Broadcast(2, toTwo));  // taken, or already there by gossip
    std::string height;
    for (int i : all_) {
      const json found = WaitTx(i, TxHash(toTwo), 60s);
      ASSERT_FALSE(found.empty()) << "node" << i;
      EXPECT_EQ(Code(found.value("tx_result", json::object())), 0) << "node" << i << ": " << found.dump();
      const std::string h =
          found.at("height").is_string() ? found.at("height").get<std::string>() : found.at("height").dump();
      if (height.empty()) height = h;
      EXPECT_EQ(h, height) << "node" << i;
    }
  }

  // The transfers that flowed meanwhile: each one a node took in is
  // committed once, successfully (a node stopped may lose what it held
  // alone; gossip leaves few such).
  std::vector<std::string> accepted;
  {
    std::lock_guard<std::mutex> lk(mu_);
    accepted = accepted_;
  }
  ASSERT_GT(accepted.size(), 50u);
  size_t committed = 0;
  for (const auto& hash : accepted) {
    const json found = ResultOf(net_->Get(0, "/tx?hash=0x" + hash));
    if (found.empty()) continue;
    EXPECT_EQ(Code(found.value("tx_result", json::object())), 0) << found.dump();
    ++committed;
  }
  std::cerr << "transfers: " << flowing_.size() << " prepared, " << accepted.size() << " taken in, " << committed
            << " committed\n";
  EXPECT_GE(committed * 10, accepted.size() * 9) << "most transfers taken in are committed";
  ExpectSameBlocks(all_);
}

}  // namespace
}  // namespace zyx::chain::e2e
