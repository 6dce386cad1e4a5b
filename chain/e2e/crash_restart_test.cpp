// Real processes killed without warning, with transfers flowing: rounds in
// which a validator drawn from a seed is killed with `kill -9` together
// with its application while the load generator sends signed bank
// transfers to every node, then started again over what was on disk.
// Transfers a node took in and lost with it are sent again, the same signed
// bytes. Then one validator's data is wiped, its private-validator files
// kept: it creates events again within a minute of being back at the
// chain's height. At the end every node holds the same block at every
// height, every transfer is in every node's index once and successful at
// one height, and every node's application holds each account's sequence
// and balance as its transfers make them (a transfer pays its fee, which
// leaves the accounts).
//
// Two rounds by default, one and a half to two minutes (setup 15 s, 25-50 s
// a round, the wipe 10-40 s); `make soak SOAK_ROUNDS=N` runs N
// (ZYX_SOAK_ROUNDS; `make soak` alone runs 10, about seven minutes). The
// seed is printed; ZYX_CRASH_SEED replays one. A fork is caught in the round
// it happens; a node that stopped on one, or ended on a panic, is named in
// the failure with what it logged.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/app/app.h"
#include "chain/e2e/loadgen/runner.h"
#include "chain/e2e/loadgen/txgen.h"
#include "chain/e2e/testnet.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/consensus/vestragraph/config/config.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/sanitizers.h"

namespace zyx::chain::e2e::crash {
namespace {

namespace fs = std::filesystem;
namespace lg = loadgen;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Signed = std::vector<std::vector<std::vector<uint8_t>>>;  // [account][k]: signed transfers

constexpr int kValidators = 4;
constexpr int kAccounts = 40;
constexpr int kPerRound = 5;  // transfers of each account a round
constexpr double kRate = 25;  // a second: a round's 200 go out over 8 s
constexpr int64_t kAmount = 3;
constexpr int64_t kFee = 2;
constexpr int64_t kFunds = 1000000000;
constexpr const char* kDenom = "zyx";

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

// A JSON integer the node writes as a number or as a quoted one.
int64_t Int(const json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_string()) return std::stoll(j.get<std::string>());
  return 0;
}

std::string TxHash(const std::vector<uint8_t>& tx) {
  const auto d = crypto::sha256::Sum(tx);
  return encoding::HexEncodeUpper(std::vector<uint8_t>(d.begin(), d.end()));
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A transfer as node i's index holds it.
struct Indexed {
  bool found = false;
  int64_t code = 0;
  int64_t height = 0;
};

class CrashRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZYX_E2E_APP) != "zyxapp") GTEST_SKIP() << "no zyxapp: the transfers need its accounts";
    if (testsupport::UnderAddressSanitizer() || testsupport::UnderThreadSanitizer()) {
      GTEST_SKIP() << "four nodes and their applications under the sanitizers run too slowly for these rounds";
    }
    std::string tmpl = (fs::temp_directory_path() / "zyx-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<Guard>(dir_ + "/logs");
  }
  void TearDown() override {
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

  // The block hash node i serves at the height; empty when it has none.
  std::string BlockHash(int i, int64_t h) const {
    return ResultOf(net_->Get(i, "/block?height=" + std::to_string(h))).value("block_hash", "");
  }

  // What a node that stopped on a fork, or ended on a panic, logged: for
  // failure messages; empty when none did.
  std::string Faults() const {
    struct Sign {
      bool err;  // in standard error, else in standard output
      const char* text;
      int lines;  // the lines to show from it (a panic's text is on the next)
    };
    std::string out;
    for (const Child* c : guard_->Children()) {
      for (const Sign& sign : {Sign{false, "Consensus stopped: this node's chain is not the network's", 1},
                               Sign{true, "terminate called after throwing", 2}}) {
        const std::string log = sign.err ? c->Err() : c->Out();
        const size_t at = log.find(sign.text);
        if (at == std::string::npos) continue;
        size_t end = at;
        for (int n = 0; n < sign.lines && end != std::string::npos; ++n) end = log.find('\n', end + (n > 0 ? 1 : 0));
        out += c->Name() + ": " + log.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
      }
    }
    return out;
  }

  // Every node holds the same block at each height they all have, from
  // the first not compared yet: a fork is caught in the round it happens.
  void ExpectSameChain() {
    int64_t top = INT64_MAX;
    for (int i = 0; i < kValidators; ++i) {
      auto h = net_->Height(i);
      ASSERT_TRUE(h.ok()) << h.err.Text();
      top = std::min(top, h.value);
    }
    for (int64_t h = compared_ + 1; h <= top; ++h) {
      const std::string ref = BlockHash(0, h);
      ASSERT_FALSE(ref.empty()) << "node 0 has no block " << h;
      for (int i = 1; i < kValidators; ++i) {
        ASSERT_EQ(BlockHash(i, h), ref) << "node " << i << " height " << h << "\n" << Faults();
      }
      compared_ = h;
    }
  }

  Indexed Lookup(int i, const std::vector<uint8_t>& tx) const {
    const json r = ResultOf(net_->Get(i, "/tx?hash=0x" + TxHash(tx)));
    Indexed out;
    if (r.empty() || !r.contains("height")) return out;
    out.found = true;
    out.height = Int(r.at("height"));
    const json res = r.value("tx_result", json::object());
    out.code = res.contains("code") ? Int(res.at("code")) : 0;  // left out when zero
    return out;
  }

  // The RPC addresses of every node, `first` first: the load generator
  // follows the first one's blocks.
  std::vector<std::string> Nodes(int first) const {
    std::vector<std::string> out = {net_->RPC(first)};
    for (int i = 0; i < kValidators; ++i) {
      if (i != first) out.push_back(net_->RPC(i));
    }
    return out;
  }

  lg::RunOptions Flow(int first) const {
    lg::RunOptions o;
    o.nodes = Nodes(first);
    o.connections = 8;
    o.rate = kRate;
    // What a killed node held alone is never committed: the wait for it
    // ends 15 s after the last commit, and the driver sends it again.
    o.idle_timeout = 15s;
    o.max_wait = 180s;
    return o;
  }

  // Until node i's index holds the transfer.
  bool WaitIndexed(int i, const std::vector<uint8_t>& tx, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Lookup(i, tx).found) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // Sends again, the same signed bytes, every transfer of the batch that
  // node `at` does not hold committed, until all are (a few passes, a few
  // blocks apart). Within an account the committed ones are the first:
  // each takes the next sequence. The transfers sent again are counted.
  void Settle(int at, const Signed& batch, const std::vector<bool>& accepted) {
    for (int pass = 1;; ++pass) {
      Signed pending(batch.size());
      size_t left = 0;
      size_t flat = 0;
      for (size_t a = 0; a < batch.size(); ++a) {
        bool gap = false;
        for (const auto& tx : batch[a]) {
          const Indexed got = Lookup(at, tx);
          const bool committed = got.found && got.code == 0;
          if (committed) {
            EXPECT_FALSE(gap) << "account " << a << ": a transfer committed after one that is not";
          } else {
            gap = true;
            pending[a].push_back(tx);
            ++left;
            if (pass == 1 && flat < accepted.size() && accepted[flat]) ++taken_then_lost_;
          }
          if (pass == 1) ++flat;
        }
      }
      if (left == 0) return;
      ASSERT_LE(pass, 5) << left << " transfers still not committed after five passes sending them again\n" << Faults();
      resent_ += static_cast<int64_t>(left);
      auto report = lg::Run(Flow(at), pending);
      ASSERT_FALSE(report.err) << report.err.Text();
      auto h = net_->Height(at);
      ASSERT_TRUE(h.ok()) << h.err.Text();
      ASSERT_FALSE(net_->WaitHeight(at, h.value + 2, 60s)) << net_->AllTails();
    }
  }

  // The highest own-event index validator i has signed, from its
  // event-state file.
  int64_t SignedEventIndex(int i) const {
    const json j = json::parse(ReadFile(net_->Home(i) + "/data/priv_validator_event_state.json"), nullptr, false);
    if (!j.is_object() || !j.contains("height")) return -1;
    return Int(j.at("height"));
  }

  // The highest index of validator i's events in node `peer`'s consensus
  // chart; -1 when it shows none.
  int64_t ChartIndexOf(int peer, int i) const {
    const json r = ResultOf(net_->Get(peer, "/graph"));
    const std::string want = Upper(net_->Validators()[static_cast<size_t>(i)].address);
    int64_t most = -1;
    if (!r.contains("ParticipantEvents") || !r.at("ParticipantEvents").is_object()) return most;
    for (const auto& [addr, events] : r.at("ParticipantEvents").items()) {
      if (Upper(addr) != want || !events.is_object()) continue;
      for (const auto& [hash, ev] : events.items()) {
        if (ev.is_object() && ev.contains("index")) most = std::max(most, Int(ev.at("index")));
      }
    }
    return most;
  }

  std::string dir_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Testnet> net_;
  int64_t compared_ = 0;         // heights whose blocks are the same on every node
  int64_t resent_ = 0;           // transfers sent again
  int64_t taken_then_lost_ = 0;  // of those, taken in by a node at the first send
};

// Two rounds in `make e2e` (about two minutes); `make soak SOAK_ROUNDS=N` runs more.
TEST_F(CrashRestart, KilledValidatorsComeBackOnTheSameChainWithTheirTransfersCommittedOnce) {
  int rounds = 2;
  if (const char* r = std::getenv("ZYX_SOAK_ROUNDS")) rounds = std::max(1, std::atoi(r));
  uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("ZYX_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf(
      "crash rounds: %d, seed %llu (ZYX_CRASH_SEED replays it)\n", rounds, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const auto started = std::chrono::steady_clock::now();

  testutil::nodeapp::Startup();  // the chain's codecs and address prefixes
  const auto cdc = app::MakeCodec();
  cdc->Seal();
  auto accounts = lg::MakeAccounts(kAccounts, "crash-restart");

  Options opt;
  opt.app = ZYX_E2E_APP;
  for (const auto& a : accounts) opt.accounts.push_back({a.address.String(), std::to_string(kFunds) + kDenom});
  opt.tune = [](int, vestragraph::config::Config& cfg) {
    cfg.Mempool->Broadcast = true;  // a transfer goes on from the node that took it
    cfg.Mempool->Recheck = true;    // an account's next sequence is taken while one is pending
  };
  net_ = std::make_unique<Testnet>(
      Programs{ZYX_BINARY, ZYXAPP_BINARY, ZYXCLI_BINARY, ""}, *guard_, dir_ + "/net", opt, FindFreePorts(5));
  ASSERT_FALSE(net_->Generate()) << guard_->Tails({"testnet"});
  ASSERT_FALSE(net_->StartAll()) << net_->AllTails();
  ASSERT_FALSE(net_->WaitHeights(3, 90s)) << net_->AllTails();

  ASSERT_FALSE(lg::FetchAccounts(net_->RPC(0), accounts));
  std::vector<uint64_t> first_sequence;
  for (const auto& a : accounts) {
    first_sequence.push_back(a.sequence);
    ASSERT_EQ(a.coins.AmountOf(kDenom).Int64(), kFunds) << a.address.String();
  }
  lg::TransferSpec spec;
  spec.chain_id = opt.chain_id;
  spec.amount = sdk::types::NewCoins({sdk::types::NewInt64Coin(kDenom, kAmount)});
  spec.fee = sdk::types::NewCoins({sdk::types::NewInt64Coin(kDenom, kFee)});
  Signed all(kAccounts);  // every transfer signed, account by account in sequence order
  int64_t taken = 0, offered = 0;

  for (int round = 1; round <= rounds; ++round) {
    const int v = static_cast<int>(rng() % kValidators);
    const int other = (v + 1) % kValidators;
    SCOPED_TRACE(::testing::Message() << "round " << round << " validator " << v);
    auto batch = lg::SignedTransfers(*cdc, spec, accounts, kPerRound);
    ASSERT_FALSE(batch.err) << batch.err.Text();
    for (size_t a = 0; a < batch.value.size(); ++a) {
      all[a].insert(all[a].end(), batch.value[a].begin(), batch.value[a].end());
    }
    // The killed node is one the transfers go to; the blocks are followed
    // on another.
    errors::Result<lg::Report> report;
    std::thread flow([&] { report = lg::Run(Flow(other), batch.value); });
    struct Joiner {
      std::thread& t;
      ~Joiner() {
        if (t.joinable()) t.join();
      }
    } joiner{flow};
    // Killed while the transfers flow: once the round's first is committed.
    EXPECT_TRUE(WaitIndexed(other, batch.value[0][0], 60s))
        << "the round's first transfer was not committed\n"
        << Faults();
    net_->Node(v)->Kill();
    if (Child* app = net_->App(v)) app->Kill();
    auto at = net_->Height(other);
    ASSERT_TRUE(at.ok()) << at.err.Text();
    ASSERT_FALSE(net_->WaitHeight(other, at.value + 3, 60s))
        << "three of four stopped\n"
        << Faults() << net_->AllTails();
    ASSERT_FALSE(net_->StartApp(v)) << net_->Tails(v);
    ASSERT_FALSE(net_->StartNode(v)) << net_->Tails(v);
    auto now = net_->Height(other);
    ASSERT_TRUE(now.ok()) << now.err.Text();
    auto err = net_->WaitHeights(now.value + 3, 120s);
    ASSERT_FALSE(err) << err.Text() << "\n" << Faults() << net_->Tails(v);
    flow.join();
    ASSERT_FALSE(report.err) << report.err.Text();
    offered += report.value.transactions;
    taken += report.value.submitted;
    ASSERT_NO_FATAL_FAILURE(Settle(other, batch.value, report.value.accepted));
    ASSERT_NO_FATAL_FAILURE(ExpectSameChain());
  }
  std::printf(
      "transfers: %lld signed, %lld taken in at the first send, %lld sent again (%lld of them taken in at the first "
      "send: lost with a killed node, or behind one that was)\n",
      static_cast<long long>(offered), static_cast<long long>(taken), static_cast<long long>(resent_),
      static_cast<long long>(taken_then_lost_));
  std::fflush(stdout);

  // A validator's data is lost; its private-validator files are kept, as
  // an operator restoring the machine keeps them.
  {
    const int w = static_cast<int>(rng() % kValidators);
    const int peer = (w + 1) % kValidators;
    SCOPED_TRACE(::testing::Message() << "wiped validator " << w);
    const int64_t shown = ChartIndexOf(peer, w);
    net_->Node(w)->Kill();
    if (Child* app = net_->App(w)) app->Kill();
    // The file the node goes on from: without it a wiped validator refuses to start.
    const int64_t mark = std::max(SignedEventIndex(w), shown);
    ASSERT_GE(SignedEventIndex(w), 0) << "no event-state file for validator " << w;
    const fs::path data = net_->Home(w) + "/data";
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name == "priv_validator_state.json" || name == "priv_validator_event_state.json") continue;
      fs::remove_all(entry.path());
    }
    auto chain_top = net_->Height(peer);
    ASSERT_TRUE(chain_top.ok()) << chain_top.err.Text();
    ASSERT_FALSE(net_->StartApp(w)) << net_->Tails(w);
    using Clock = std::chrono::steady_clock;
    const auto restarted = Clock::now();
    ASSERT_FALSE(net_->StartNode(w)) << net_->Tails(w);
    // Its peer holds an event of it past every index it signed before,
    // within a minute of its catching up with the height the others had at
    // its start (three minutes at most for that: the fast sync of a long
    // soak's chain takes a while).
    std::optional<Clock::time_point> caught_up;
    int64_t seen = ChartIndexOf(peer, w);
    while (seen <= mark) {
      ASSERT_TRUE(net_->Node(w)->Running()) << net_->Tails(w);
      if (!caught_up) {
        auto h = net_->Height(w);
        if (h.ok() && h.value >= chain_top.value) caught_up = Clock::now();
      }
      const auto now = Clock::now();
      ASSERT_TRUE(caught_up || now < restarted + 180s)
          << "validator " << w << " not at height " << chain_top.value << " in three minutes\n"
          << Faults() << net_->Tails(w);
      ASSERT_TRUE(!caught_up || now < *caught_up + 60s)
          << "validator " << w << " made no new event in a minute: signed up to " << mark << ", its peer holds up to "
          << seen << "\n"
          << Faults() << net_->Tails(w);
      std::this_thread::sleep_for(500ms);
      seen = ChartIndexOf(peer, w);
    }
    const auto secs = [&](Clock::time_point t) {
      return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(t - restarted).count());
    };
    std::printf("the wiped validator %d made event %lld (signed up to %lld before) %lld s after its start%s\n", w,
                static_cast<long long>(seen), static_cast<long long>(mark), secs(Clock::now()),
                caught_up ? (", at the chain's height after " + std::to_string(secs(*caught_up)) + " s").c_str() : "");
    auto now = net_->Height(peer);
    ASSERT_TRUE(now.ok()) << now.err.Text();
    auto err = net_->WaitHeights(now.value + 3, 120s);
    ASSERT_FALSE(err) << err.Text() << "\n" << Faults() << net_->Tails(w);
  }
  // The wiped node's blocks from the first on, fetched again by fast sync.
  compared_ = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectSameChain());

  // Every transfer once, successful, at one height on every node.
  for (size_t a = 0; a < all.size(); ++a) {
    for (const auto& tx : all[a]) {
      const Indexed ref = Lookup(0, tx);
      ASSERT_TRUE(ref.found && ref.code == 0) << "account " << a << ": transfer " << TxHash(tx) << " on node 0";
      for (int i = 1; i < kValidators; ++i) {
        const Indexed got = Lookup(i, tx);
        ASSERT_TRUE(got.found) << "node " << i << " does not index transfer " << TxHash(tx);
        EXPECT_EQ(got.code, 0) << "node " << i << " transfer " << TxHash(tx);
        EXPECT_EQ(got.height, ref.height) << "node " << i << " transfer " << TxHash(tx);
      }
    }
  }
  // Each application: account a paid n_a transfers and their fees and got
  // the previous account's; the sequences count the transfers.
  int64_t fees = 0;
  for (const auto& txs : all) fees += kFee * static_cast<int64_t>(txs.size());
  for (int i = 0; i < kValidators; ++i) {
    auto seen = lg::MakeAccounts(kAccounts, "crash-restart");
    auto err = lg::FetchAccounts(net_->RPC(i), seen);
    ASSERT_FALSE(err) << "node " << i << ": " << err.Text();
    int64_t sum = 0;
    for (size_t a = 0; a < seen.size(); ++a) {
      const auto sent = static_cast<int64_t>(all[a].size());
      const auto got = static_cast<int64_t>(all[(a + kAccounts - 1) % kAccounts].size());
      const int64_t balance = seen[a].coins.AmountOf(kDenom).Int64();
      EXPECT_EQ(seen[a].sequence, first_sequence[a] + static_cast<uint64_t>(sent)) << "node " << i << " account " << a;
      EXPECT_EQ(balance, kFunds - sent * (kAmount + kFee) + got * kAmount) << "node " << i << " account " << a;
      sum += balance;
    }
    EXPECT_EQ(sum, kFunds * kAccounts - fees) << "node " << i;
  }
  for (const auto& [name, code] : net_->StopAll()) EXPECT_EQ(code, 0) << name << "\n" << guard_->Tails({name});
  std::printf(
      "crash rounds took %lld s\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
}

}  // namespace
}  // namespace zyx::chain::e2e::crash
