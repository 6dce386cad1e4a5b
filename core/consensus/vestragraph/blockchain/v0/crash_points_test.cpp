// Seeded crash points in the in-memory cluster: four validators over the
// in-memory switch, each over LevelDB on disk. One of them dies at a named
// crash point (before or after an own event is signed, stored and gossiped,
// after a block is executed aside, once it is applied and after its
// signature, while it fast-syncs, right after the hand-over to consensus)
// the way kill -9 kills it: from that instant nothing leaves it, its
// databases and validator files stay as they were on disk (in half the
// rounds without the writes made since its last synced one, as after a
// power cut), and what it held in memory is dropped. It is started again
// over them, syncs, hands over and must speak again, and then every replica
// holds one block at every height and no creator has two events at one
// index.
//
// Budget: rounds run for 90 s of wall time (ZYX_CRASH_POINTS_SECONDS sets
// it; a round takes about 5 to 10 s, so every point comes once in a run), the
// points in an order drawn from a seed printed at the start and named by
// every failure; ZYX_CRASH_POINTS_SEED replays a seed's rounds (which
// validator dies where; the threads' timing is not replayed), and
// ZYX_CRASH_POINTS_ROUND one of them alone. A failure names the first height
// at which the nodes' chains part, if they do, with both blocks' headers and
// the frame events they hold apart (each with its creator, index and its
// parents' rounds as each node holds them). Skipped under the sanitizers,
// where a live chain outruns fast sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/blockchain/handovercluster/handover_cluster.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/blockchain/v0/restart_node_test.h"
#include "core/consensus/vestragraph/common/crash_point.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/util.h"
#include "libs/sync/signal.h"
#include "libs/tempfile/tempfile.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v0 {
namespace {

using namespace std::chrono_literals;
namespace cts = blockchain::testing_support;
namespace cv_db = state_db::cv_db;

// A database as a process that may die sees it. Until Crash every
// operation goes to the database on disk; writes since the last synced one
// are noted with what they replaced. Crash is the instant of death: the
// disk keeps what it holds (less those unsynced writes, with loseUnsynced:
// a synced write in LevelDB makes every write before it durable, the rest
// may be lost), and the dead process goes on over a copy in memory until it
// is let go, so nothing it does afterwards reaches the disk.
class CrashableDB final : public cv_db::DB {
 public:
  explicit CrashableDB(cv_db::DBPtr disk) : disk_(std::move(disk)) {}

  void Crash(bool loseUnsynced) {
    std::lock_guard<std::mutex> l(mtx_);
    if (dead_) return;
    auto mem = cv_db::NewMemDB();
    auto it = errors::Must(disk_->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) errors::Must(mem->Set(it->KeyView(), it->ValueView()));
    it->Close();
    if (loseUnsynced) {
      for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
        errors::Must(u->second.IsAbsent() ? disk_->DeleteSync(u->first) : disk_->SetSync(u->first, u->second));
      }
    }
    undo_.clear();
    mem_ = std::move(mem);
    dead_ = true;
  }

  errors::Error Close() override { return disk_->Close(); }
  errors::Error Delete(cv_db::ByteView key) override { return write({{cv_db::Bytes(key), {}}}, false); }
  errors::Error DeleteSync(cv_db::ByteView key) override { return write({{cv_db::Bytes(key), {}}}, true); }
  errors::Result<cv_db::Bytes> Get(cv_db::ByteView key) override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().Get(key);
  }
  errors::Result<bool> Has(cv_db::ByteView key) override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().Has(key);
  }
  errors::Result<cv_db::IteratorPtr> Iterator(cv_db::ByteView start, cv_db::ByteView end) override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().Iterator(start, end);
  }
  cv_db::BatchPtr NewBatch() override { return std::make_unique<batch>(*this); }
  errors::Error Print() override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().Print();
  }
  errors::Result<cv_db::IteratorPtr> ReverseIterator(cv_db::ByteView start, cv_db::ByteView end) override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().ReverseIterator(start, end);
  }
  errors::Error Set(cv_db::ByteView key, cv_db::ByteView value) override {
    return write({{cv_db::Bytes(key), cv_db::Bytes(cv_db::NonNilBytes(value))}}, false);
  }
  errors::Error SetSync(cv_db::ByteView key, cv_db::ByteView value) override {
    return write({{cv_db::Bytes(key), cv_db::Bytes(cv_db::NonNilBytes(value))}}, true);
  }
  cv_db::Stats Stats() override {
    std::lock_guard<std::mutex> l(mtx_);
    return current().Stats();
  }

 private:
  // A key and its new value, absent for a delete.
  using Op = std::pair<cv_db::Bytes, cv_db::Bytes>;

  class batch final : public cv_db::Batch {
   public:
    explicit batch(CrashableDB& db) : db_(db) {}
    void Delete(cv_db::ByteView key) override { ops_.emplace_back(cv_db::Bytes(key), cv_db::Bytes()); }
    void Set(cv_db::ByteView key, cv_db::ByteView value) override {
      ops_.emplace_back(cv_db::Bytes(key), cv_db::Bytes(cv_db::NonNilBytes(value)));
    }
    void Close() override {}
    errors::Error Write() override { return db_.write(ops_, false); }
    errors::Error WriteSync() override { return db_.write(ops_, true); }

   private:
    CrashableDB& db_;
    std::vector<Op> ops_;
  };

  cv_db::DB& current() { return dead_ ? static_cast<cv_db::DB&>(*mem_) : *disk_; }

  errors::Error write(const std::vector<Op>& ops, bool sync) {
    std::lock_guard<std::mutex> l(mtx_);
    if (!dead_ && !sync) {
      for (const auto& [key, value] : ops) {
        auto before = disk_->Get(key);
        if (before.err) return before.err;
        undo_.emplace_back(key, std::move(before.value));
      }
    }
    auto b = current().NewBatch();
    for (const auto& [key, value] : ops) {
      if (value.IsAbsent()) {
        b->Delete(key);
      } else {
        b->Set(key, value);
      }
    }
    auto err = sync ? b->WriteSync() : b->Write();
    b->Close();
    if (!err && sync && !dead_) undo_.clear();
    return err;
  }

  std::mutex mtx_;
  cv_db::DBPtr disk_;
  std::shared_ptr<cv_db::MemDB> mem_;
  bool dead_ = false;
  std::vector<Op> undo_;  // what the unsynced writes replaced, oldest first
};

// The validator files that change as it signs, as they were at one instant
// (absent: no such file then).
using FileSnapshot = std::map<std::string, std::optional<std::string>>;

std::vector<std::string> signStateFiles(const std::filesystem::path& home) {
  const std::string state = (home / "state.json").string();
  return {state, privval::EventStateFilePath(state)};
}

FileSnapshot snapshotFiles(const std::filesystem::path& home) {
  FileSnapshot out;
  for (const auto& f : signStateFiles(home)) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      out[f] = std::nullopt;
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out[f] = text.str();
  }
  return out;
}

void restoreFiles(const FileSnapshot& snap) {
  for (const auto& [f, text] : snap) {
    std::error_code ec;
    std::filesystem::remove(f + std::string(tempfile::FileReplacer::kSpareSuffix), ec);
    if (!text) {
      std::filesystem::remove(f, ec);
      continue;
    }
    std::ofstream(f, std::ios::binary | std::ios::trunc) << *text;
  }
}

// What the fast sync of a validator back was doing when it did not hand
// over: the pool's height, pending and requester counts against the peers'
// heights, and how often each of its log lines came (the retries of blocks
// short of signatures, the peers it stopped, the blocks it did not expect).
std::string fastSyncReport(cts::ConsensusNode& back, BlockchainReactor* r,
                           const std::vector<cts::ConsensusNode*>& peers) {
  std::ostringstream out;
  if (r) {
    const auto st = r->Pool().GetStatus();
    out << "pool at height " << st.height << ", " << st.numPending << " pending of " << st.lenRequesters
        << " requesters, asked of \"" << r->Pool().requesterPeer(st.height) << "\"\n";
  }
  for (auto* n : peers) out << "peer stored " << n->StoreHeight() << ", decided " << n->core->LastBlockHeight() << "\n";
  std::map<std::string, int> counts;
  for (const auto& e : back.log->Entries()) ++counts[e.level + " " + e.msg];
  for (const auto& [line, n] : counts) out << n << " x " << line << "\n";
  return out.str();
}

// The points a validator dies at while it makes events and blocks, and
// those it dies at only on its way back.
const std::vector<std::string_view> kRunningPoints{
    common::kCrashOwnEventMade,     common::kCrashOwnEventSigned, common::kCrashOwnEventStored,
    common::kCrashOwnEventGossiped, common::kCrashBlockExecuted,  common::kCrashBlockApplied,
    common::kCrashBlockSigned};
const std::vector<std::string_view> kComingBackPoints{
    common::kCrashFastSyncBlockStored, common::kCrashFastSyncStateSaved, common::kCrashHandedOver};

// One crash round: which validator dies where, and whether the writes it
// made since its last synced one are lost too.
struct Round {
  std::string_view point;
  size_t victim = 0;
  bool loseUnsynced = false;
  std::string String() const {
    return "validator " + std::to_string(victim + 1) + " killed at \"" + std::string(point) + "\"" +
           (loseUnsynced ? ", its unsynced writes lost" : "");
  }
};

// Four validators over the in-memory switch, each over LevelDB in its own
// home below dir.
class Cluster {
 public:
  explicit Cluster(const std::filesystem::path& dir) : dir_(dir) {}
  ~Cluster() {
    common::SetCrashPointHandler({});
    for (auto& n : nodes) {
      if (n) n->Stop();
    }
    nodes.clear();  // before the network they are on
  }

  // The four, connected, once they made a few blocks.
  void Start() {
    for (size_t v = 0; v < nodes.size(); ++v) start(v, false);
    for (size_t i = 1; i < nodes.size(); ++i) {
      for (size_t j = 0; j < i; ++j) nodes[i]->ConnectTo({nodes[j].get()});
    }
    ASSERT_TRUE(cts::eventually([&] { return allAtLeast(5); })) << "four validators make no blocks";
  }

  // Validator r.victim dies at r.point and comes back over what it left:
  // it hands over, speaks again and goes on with the others.
  void Run(const Round& r) {
    const size_t v = r.victim;
    const bool comingBack =
        std::find(kComingBackPoints.begin(), kComingBackPoints.end(), r.point) != kComingBackPoints.end();
    if (comingBack) {
      // Down at some instant first, so that it has blocks to fetch.
      kill(v, r.loseUnsynced);
      bury(v);
      const int64_t at = othersTop(v);
      // Three of four need all three for every decision: under load one that
      // falls behind holds the others up, so the bound is generous.
      ASSERT_TRUE(cts::eventually([&] { return othersAtLeast(v, at + 6); }, 120s))
          << "three of four stopped\n"
          << diagnostics();
    }
    // Its address before it starts: the point may come in the start.
    const std::string victim = types::HexBytes(loadPV(v, false)->GetPubKey()->Address()).String();
    sync::Signal died;
    std::atomic<bool> once{false};
    common::SetCrashPointHandler([&](std::string_view at, std::string_view who) {
      if (at != r.point || who != victim || once.exchange(true)) return;
      kill(v, r.loseUnsynced);
      died.Close();
    });
    if (comingBack) {
      start(v, true);
      nodes[v]->ConnectTo(others(v));
    }
    const bool reached = died.WaitFor(60s);
    common::SetCrashPointHandler({});
    ASSERT_TRUE(reached) << "the point was never reached\n" << nodes[v]->Errors();
    bury(v);

    start(v, true);
    cts::ConsensusNode& back = *nodes[v];
    back.ConnectTo(others(v));
    auto fastSync = std::dynamic_pointer_cast<BlockchainReactor>(back.fastSync);
    ASSERT_TRUE(fastSync && fastSync->HandedOver().WaitFor(120s))
        << "no hand-over; synced to " << back.StoreHeight() << ", peers' height "
        << (fastSync ? fastSync->Pool().MaxPeerHeight() : -1) << ", validator "
        << (fastSync && fastSync->Pool().IsValidator()) << "\n"
        << fastSyncReport(back, fastSync.get(), others(v)) << back.Errors();
    const std::string addr = back.Address();
    const int64_t signedBefore = back.pv->LastEventIndex();
    ASSERT_TRUE(cts::eventually([&] { return others(v)[0]->KnownOf(addr) > signedBefore; }))
        << "the validator back creates no events (signed up to " << signedBefore << ")\n"
        << back.Errors();
    const int64_t target = othersTop(v) + 5;
    ASSERT_TRUE(cts::eventually([&] { return allAtLeast(target); }))
        << "the four stopped short of height " << target << "\n"
        << diagnostics();
  }

  // Validator w dies for good: the three left, one of them a validator
  // back, still make blocks (three of four are enough).
  void ExpectThreeGoOnWithout(size_t w) {
    kill(w, false);
    bury(w);
    const int64_t at = othersTop(w);
    ASSERT_TRUE(cts::eventually([&] { return othersAtLeast(w, at + 6); }))
        << "three of four stopped\n"
        << diagnostics();
  }

  // Every node stopped; then one block at every height they all reached
  // and one event per creator and index.
  void ExpectOneChain() {
    int64_t top = nodes[0]->core->LastBlockHeight();
    for (auto& n : nodes) top = std::min(top, n->core->LastBlockHeight());
    for (auto& n : nodes) n->Stop();
    cts::ExpectOneChain(nodes, top);
  }

  std::vector<std::unique_ptr<cts::ConsensusNode>> nodes{4};

 private:
  std::filesystem::path home(size_t v) const { return dir_ / ("v" + std::to_string(v + 1)); }

  privval::FilePVPtr loadPV(size_t v, bool states) const {
    return privval::loadFilePV((home(v) / "key.json").string(), (home(v) / "state.json").string(), states);
  }

  // Validator v over its home (validator files and stores as left), with
  // fast sync on when it comes back.
  void start(size_t v, bool fastSync) {
    disks_[v].clear();
    const privval::FilePVPtr pv = std::filesystem::exists(home(v) / "key.json") ? loadPV(v, true) : nullptr;
    auto wrap = [this, v](cv_db::DBPtr db) {
      auto c = std::make_shared<CrashableDB>(std::move(db));
      disks_[v].push_back(c);
      return c;
    };
    nodes[v] = std::make_unique<cts::ConsensusNode>(
        home(v), static_cast<uint8_t>(v + 1), fastSync, v0::testing_support::MakeRestartV0, &net_, pv,
        "v" + std::to_string(v + 1) + "-" + std::to_string(++starts_), wrap);
  }

  // The instant validator v dies: cut from the network, its disk as it is.
  void kill(size_t v, bool loseUnsynced) {
    nodes[v]->memNode->Cut();
    for (auto& db : disks_[v]) db->Crash(loseUnsynced);
    files_[v] = snapshotFiles(home(v));
  }

  // What is left of the dead process is let go; its files as it left them.
  void bury(size_t v) {
    nodes[v]->Stop();
    nodes[v].reset();
    restoreFiles(files_[v]);
  }

  std::vector<cts::ConsensusNode*> others(size_t v) {
    std::vector<cts::ConsensusNode*> out;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (i != v) out.push_back(nodes[i].get());
    }
    return out;
  }
  bool othersAtLeast(size_t v, int64_t h) {
    for (auto* n : others(v)) {
      if (n->core->LastBlockHeight() < h) return false;
    }
    return true;
  }
  bool allAtLeast(int64_t h) { return othersAtLeast(nodes.size(), h); }
  int64_t othersTop(size_t v) {
    int64_t top = 0;
    for (auto* n : others(v)) top = std::max(top, n->core->LastBlockHeight());
    return top;
  }
  // Each running node's height, core and last error records, for a failure;
  // then where their chains part, if they do (the nodes are stopped for it).
  std::string diagnostics() {
    std::string out;
    for (size_t v = 0; v < nodes.size(); ++v) {
      if (!nodes[v]) continue;
      out += "validator " + std::to_string(v + 1) + " at " + std::to_string(nodes[v]->core->LastBlockHeight()) + ": " +
             nodes[v]->core->Summary() + "\n";
      const std::string errs = nodes[v]->Errors();
      out += errs.size() > 2000 ? "..." + errs.substr(errs.size() - 2000) : errs;
    }
    return out + partingReport();
  }

  // The first height at which two nodes hold different blocks: each one's
  // header, and what their frames of it hold apart (an event only some hold,
  // or one event with another round, Lamport time or witness flag). The
  // nodes are stopped first: a store is its core's alone while it runs.
  std::string partingReport() {
    std::vector<size_t> live;
    for (size_t v = 0; v < nodes.size(); ++v) {
      if (nodes[v]) live.push_back(v);
    }
    if (live.size() < 2) return {};
    for (size_t v : live) nodes[v]->Stop();
    int64_t top = nodes[live[0]]->StoreHeight();
    for (size_t v : live) top = std::min(top, nodes[v]->StoreHeight());
    for (int64_t h = 1; h <= top; ++h) {
      std::map<size_t, types::BlockPtr> blocks;
      bool parted = false;
      for (size_t v : live) {
        auto b = nodes[v]->blocks->GetBlock(h);
        if (b.err || !b.value)
          return "block " + std::to_string(h) + " unreadable on validator " + std::to_string(v + 1);
        blocks[v] = b.value;
        parted = parted || b.value->Hash() != blocks.begin()->second->Hash();
      }
      if (!parted) continue;
      std::string out = "the chains part at height " + std::to_string(h) + "\n";
      // Event id -> validator -> "round r, lamport l, witness w".
      std::map<std::string, std::map<size_t, std::string>> events;
      for (const auto& [v, b] : blocks) {
        out += "validator " + std::to_string(v + 1) + ": " + b->Header->String() + "\n";
        auto frame = nodes[v]->ds->GetFrame(b->RoundReceived());
        if (frame.err) {
          out += "  no frame of round " + std::to_string(b->RoundReceived()) + ": " + frame.err.Text() + "\n";
          continue;
        }
        // A parent's round as this node holds it ("?" when it holds none).
        const auto parentRound = [&](const std::string& parent) {
          if (parent.empty()) return std::string("none");
          auto p = nodes[v]->ds->GetEvent(parent);
          return p.err || !p.value ? std::string("?") : std::to_string(p.value->Round);
        };
        for (const auto& fe : frame.value->Events) {
          if (!fe || !fe->Core) continue;
          auto creator = fe->Core->CreatorAddr();
          events[fe->Core->Hex()][v] =
              "round " + std::to_string(fe->Round) + ", lamport " + std::to_string(fe->LamportTimestamp) +
              ", witness " + (fe->Witness ? "yes" : "no") + ", parents' rounds " + parentRound(fe->Core->SelfParent()) +
              "/" + parentRound(fe->Core->OtherParent()) + ", by " +
              (creator.err ? std::string("?") : creator.value.substr(0, 8)) + " index " +
              std::to_string(fe->Core->Index);
        }
      }
      size_t shown = 0;
      for (const auto& [id, seen] : events) {
        bool same = seen.size() == blocks.size();
        for (const auto& [v, text] : seen) same = same && text == seen.begin()->second;
        if (same || ++shown > 40) continue;
        out += "  frame event " + id + ":";
        for (size_t v : live) {
          const auto it = seen.find(v);
          out += " validator " + std::to_string(v + 1) + " " + (it == seen.end() ? "-" : "{" + it->second + "}");
        }
        out += "\n";
      }
      return out;
    }
    return "one chain up to height " + std::to_string(top) + "\n";
  }

  std::filesystem::path dir_;
  p2p::memswitch::Network net_{{.minDelay = 100us, .maxDelay = 1ms, .seed = 7}};
  std::vector<std::vector<std::shared_ptr<CrashableDB>>> disks_{4};
  std::vector<FileSnapshot> files_{4};
  int starts_ = 0;
};

// The rounds a seed draws: every point once in a drawn order, then again in
// another, each with a drawn validator and loss of unsynced writes.
class Rounds {
 public:
  explicit Rounds(uint64_t seed) : rng_(seed) {}
  Round Next() {
    if (order_.empty()) {
      order_ = kRunningPoints;
      order_.insert(order_.end(), kComingBackPoints.begin(), kComingBackPoints.end());
      std::shuffle(order_.begin(), order_.end(), rng_);
    }
    Round r;
    r.point = order_.back();
    order_.pop_back();
    r.victim = std::uniform_int_distribution<size_t>(0, 3)(rng_);
    r.loseUnsynced = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
    return r;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string_view> order_;
};

// The seed (ZYX_CRASH_POINTS_SEED, else drawn) and the end of the budget
// (ZYX_CRASH_POINTS_SECONDS, else the default).
std::pair<uint64_t, std::chrono::steady_clock::time_point> seedAndDeadline(double defaultSeconds) {
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_CRASH_POINTS_SEED")) seed = std::strtoull(given, nullptr, 10);
  double seconds = defaultSeconds;
  if (const char* s = std::getenv("ZYX_CRASH_POINTS_SECONDS")) seconds = std::atof(s);
  std::fprintf(
      stderr, "crash points: seed %llu (ZYX_CRASH_POINTS_SEED replays it)\n", static_cast<unsigned long long>(seed));
  return {seed,
          std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))};
}

class CrashPoints : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << out;
  }
};

// Each round in a cluster of its own: one death and one restart, then the
// replicas' chains and event lines compared.
TEST_F(CrashPoints, AValidatorKilledAtAnyPointComesBackOnTheChain) {
  if (::zyx::testsupport::UnderAddressSanitizer())
    GTEST_SKIP() << "a live chain outruns fast sync under the sanitizers";
  const auto [seed, deadline] = seedAndDeadline(90);
  // ZYX_CRASH_POINTS_ROUND=n runs the seed's round n alone: each round is a
  // cluster of its own, and the rounds before it are only drawn.
  const char* onlyRound = std::getenv("ZYX_CRASH_POINTS_ROUND");
  const int only = onlyRound ? std::atoi(onlyRound) : 0;
  Rounds rounds(seed);
  int n = 0;
  while (n == 0 || (only > 0 ? n < only : std::chrono::steady_clock::now() < deadline)) {
    const Round r = rounds.Next();
    ++n;
    if (n < only) continue;
    std::fprintf(stderr, "crash points: round %d, %s\n", n, r.String().c_str());
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << n << ": " << r.String());
    testsupport::TempDir dir;
    Cluster c(dir.path());
    c.Start();
    if (HasFatalFailure()) return;
    c.Run(r);
    if (HasFatalFailure()) return;
    c.ExpectOneChain();
    if (HasFailure()) return;
  }
  std::fprintf(stderr, "crash points: %d rounds from seed %llu\n", n, static_cast<unsigned long long>(seed));
}

// A validator back after a death between two of its events counts toward
// the blocks again: with another validator gone for good, the three left
// go on (three never restarted do, as every round above shows): the one
// back serves its peers the events they need and takes theirs. About 3 s
// (10 s on a loaded machine); one round, its seed printed and replayed as
// above.
TEST_F(CrashPoints, AValidatorBackCountsTowardTheBlocksAgain) {
  if (::zyx::testsupport::UnderAddressSanitizer())
    GTEST_SKIP() << "a live chain outruns fast sync under the sanitizers";
  const auto [seed, deadline] = seedAndDeadline(0);
  static_cast<void>(deadline);
  std::mt19937_64 rng(seed);
  Round r;
  r.point = common::kCrashOwnEventMade;
  r.victim = std::uniform_int_distribution<size_t>(0, 3)(rng);
  std::fprintf(stderr, "crash points: %s, then validator %zu gone\n", r.String().c_str(), (r.victim + 1) % 4 + 1);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << r.String());
  testsupport::TempDir dir;
  Cluster c(dir.path());
  c.Start();
  if (HasFatalFailure()) return;
  c.Run(r);
  if (HasFatalFailure()) return;
  c.ExpectThreeGoOnWithout((r.victim + 1) % 4);
}

// The same deaths one after another in one cluster, each validator coming
// back over stores it may have come back over before: the chain goes on and
// stays one chain through all of them. Budget 30 s of rounds
// (ZYX_CRASH_POINTS_SECONDS sets it).
TEST_F(CrashPoints, DeathsOneAfterAnotherInOneCluster) {
  if (::zyx::testsupport::UnderAddressSanitizer())
    GTEST_SKIP() << "a live chain outruns fast sync under the sanitizers";
  const auto [seed, deadline] = seedAndDeadline(30);
  Rounds rounds(seed);
  testsupport::TempDir dir;
  Cluster c(dir.path());
  c.Start();
  if (HasFatalFailure()) return;
  int n = 0;
  while (n == 0 || std::chrono::steady_clock::now() < deadline) {
    const Round r = rounds.Next();
    ++n;
    std::fprintf(stderr, "crash points: round %d, %s\n", n, r.String().c_str());
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << n << ": " << r.String());
    c.Run(r);
    if (HasFatalFailure()) return;
  }
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  c.ExpectOneChain();
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
