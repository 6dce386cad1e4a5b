// Consensus nodes in one process: n cores with their gossip reactors over the
// in-memory switch (delays of 0.1 to 2 ms), each on its own LevelDB store,
// run for a bounded time. The scale report beside the algorithm's own table
// (bench_vestragraph): blocks/s, the mean time between blocks, events/s,
// CPU seconds per node and second, bytes per block and node on 0x20 and
// 0x21, the size of one KnownsMessage and the round of node 0's newest own
// event. The nodes run with a node's own defaults: an own event at most every 300 ms, and only with
// something new from a peer, and a gossip sleep of 50 ms (the 20 ms and 5 ms of the cluster tests have
// each node make its next own event before its last reached the others: at 32 validators 75-150 events
// per creator and round, and no block). ZYX_BENCH_SECONDS sets the run time, ZYX_BENCH_EVENT_MS sets
// the self-event interval, ZYX_BENCH_GOSSIP_MS the gossip sleep, ZYX_BENCH_MEMDB=1 puts the stores in memory,
// ZYX_BENCH_LEVELDB_DEFAULTS=1 opens them with LevelDB's own settings, and
// ZYX_BENCH_WRITE_THROUGH=1 writes each event and round at once instead of an
// insertion's in one batch. What the stores were given, per insertion (an
// event inserted at one node): the value bytes of events, rounds (their entries with the keys) and the
// undetermined list, and the number of event and round writes; per batched
// write its wall time, in all and in the database's write alone
// ("batch_ms", "batch_write_ms": the rest is building the batch, under the
// core lock).
// "disk_B/inserted": the bytes the databases wrote (logs, flushed and
// compacted tables) per event a node took in from a peer.
// ZYX_BENCH_DELIVERY_THREADS sets the switch's delivery threads per node (2).
// And the chart: a window over 1,000 blocks holds the core lock at most
// 200 ms (the "lock_ms" counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/process_io.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/level_db.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace vg = zyx::vestragraph;
namespace consensus = vg::consensus;
namespace errors = zyx::errors;
namespace cv_db = zyx::state_db::cv_db;
namespace memswitch = vg::p2p::memswitch;

struct Dir {
  std::string path;
  Dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The test executor, noting the height of the last block handed to it by
// the end of the run: the blocks a node made within the run, whatever the
// core does while the counters are read after it (a busy cluster goes on
// making blocks for the seconds the reads wait for its locks).
class StampedExec final : public consensus::BlockExec {
 public:
  using Clock = std::chrono::steady_clock;
  void SetDeadline(Clock::time_point t) { deadline_.store(t.time_since_epoch().count()); }
  int64_t HeightByDeadline() const { return byDeadline_.load(); }

  zyx::errors::Result<vg::state::State> ApplyBlock(const vg::state::State& s, const vg::types::BlockID& id,
                                                   const vg::types::BlockPtr& block) override {
    if (Clock::now().time_since_epoch().count() <= deadline_.load()) byDeadline_.store(block->Height());
    return inner_.ApplyBlock(s, id, block);
  }
  vg::types::EventPtr CreateEvent(const vg::state::State& s, std::vector<vg::types::BlockSignature> sigs,
                                  std::string other, std::vector<uint8_t> pub) override {
    return inner_.CreateEvent(s, std::move(sigs), std::move(other), std::move(pub));
  }

 private:
  consensus::testing::FakeExec inner_;
  std::atomic<Clock::rep> deadline_{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<int64_t> byDeadline_{0};
};

struct Member {
  std::shared_ptr<StampedExec> exec = std::make_shared<StampedExec>();
  std::shared_ptr<consensus::store::DataStore> ds;
  std::shared_ptr<consensus::store::fakeblockstore::FakeBlockStore> disk;
  std::shared_ptr<consensus::Core> core;
  std::shared_ptr<consensus::Reactor> reactor;
  std::shared_ptr<memswitch::Node> sw;
};

Member makeMember(const std::string& dir, const std::vector<uint8_t>& seeds, uint8_t seed,
                  const vg::config::ConsensusConfig& cfg) {
  Member m;
  const std::string home = dir + "/v" + std::to_string(seed);
  std::filesystem::create_directories(home);
  // ZYX_BENCH_MEMDB=1: the stores over memory, which tells the cost of
  // LevelDB's writes from the rest. ZYX_BENCH_LEVELDB_DEFAULTS=1: LevelDB's
  // own settings in place of the consensus store's.
  cv_db::DBPtr db;
  if (std::getenv("ZYX_BENCH_MEMDB") != nullptr) {
    db = cv_db::NewMemDB();
  } else if (std::getenv("ZYX_BENCH_LEVELDB_DEFAULTS") != nullptr) {
    db = errors::Must(cv_db::NewLvlDB("blockstore", home));
  } else {
    db = errors::Must(consensus::store::OpenConsensusLevelDB("blockstore", home));
  }
  m.disk = std::make_shared<consensus::store::fakeblockstore::FakeBlockStore>(db);
  m.ds = errors::Must(consensus::store::NewDataStore(10000, m.disk, false, {}));
  if (std::getenv("ZYX_BENCH_WRITE_THROUGH") != nullptr) m.ds->SetWriteThrough(true);
  auto pv = vg::privval::GenFilePV(home + "/key.json", home + "/state.json");
  pv->Key.PrivKey = vg::types::testing::KeyFromSeed(seed);
  pv->Key.PubKey = pv->Key.PrivKey->PubKey();
  pv->Key.Address = vg::types::HexBytes(pv->Key.PubKey->Address());
  pv->Save();
  auto st = errors::Must(vg::state::MakeGenesisState(consensus::testing::genesis(seeds)));
  m.core = std::make_shared<consensus::Core>(cfg, st, m.exec, m.ds, std::make_shared<consensus::testing::NoTxs>());
  m.core->SetKill([] { return errors::Error(); });
  m.core->SetPrivValidator(pv);
  return m;
}

void BM_ClusterScale(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // ZYX_BENCH_SECONDS: another run time (s) for every size.
  const char* secs = std::getenv("ZYX_BENCH_SECONDS");
  const auto limit = std::chrono::seconds(secs != nullptr ? std::atoi(secs) : state.range(1));
  vg::config::ConsensusConfig cfg;  // a node's defaults
  // ZYX_BENCH_EVENT_MS: another self-event interval (ms).
  if (const char* ms = std::getenv("ZYX_BENCH_EVENT_MS")) {
    cfg.CreateEmptyEventsInterval = std::atoi(ms) * zyx::time::kMillisecond;
  }
  // ZYX_BENCH_GOSSIP_MS: another gossip sleep (ms).
  if (const char* ms = std::getenv("ZYX_BENCH_GOSSIP_MS")) {
    cfg.PeerGossipSleepDuration = std::atoi(ms) * zyx::time::kMillisecond;
  }
  std::vector<uint8_t> seeds;
  for (int i = 1; i <= n; ++i) seeds.push_back(static_cast<uint8_t>(i));
  for (auto _ : state) {
    Dir dir;
    // ZYX_BENCH_DELIVERY_THREADS: the delivery threads per node (2 by
    // default; n - 1 gives each peer's messages a thread of their own, as a
    // connection's receive routine does).
    const char* threads = std::getenv("ZYX_BENCH_DELIVERY_THREADS");
    memswitch::Network net({.minDelay = std::chrono::microseconds(100),
                            .maxDelay = std::chrono::microseconds(2000),
                            .seed = 7,
                            .threadsPerNode = threads != nullptr ? std::max(1, std::atoi(threads)) : 2});
    std::vector<Member> members;
    for (uint8_t s : seeds) {
      auto m = makeMember(dir.path, seeds, s, cfg);
      m.reactor = std::make_shared<consensus::Reactor>(m.core, false);
      m.sw = net.AddNode("v" + std::to_string(s));
      m.sw->AddReactor("CONSENSUS", m.reactor);
      m.reactor->SetNetwork(m.sw);
      members.push_back(std::move(m));
    }
    const double cpu0 = cpuSeconds();
    const uint64_t written0 = zyx::bench::BytesWrittenByProcess();
    const auto t0 = std::chrono::steady_clock::now();
    const auto deadline = t0 + limit;
    for (auto& m : members) m.exec->SetDeadline(deadline);
    for (auto& m : members) {
      if (auto err = m.sw->Start()) state.SkipWithError(err.Text().c_str());
    }
    net.ConnectAll();
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The blocks every node made within the run.
    int64_t blocks = INT64_MAX;
    for (auto& m : members) blocks = std::min(blocks, m.exec->HeightByDeadline());
    const double runSecs = std::chrono::duration<double>(limit).count();
    const int64_t round = members[0].core->LastRound();  // of its own newest event
    const auto known = members[0].core->PublishedKnownEvents();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double written = double(zyx::bench::BytesWrittenByProcess() - written0);
    // Where the time went: the gossip's and the cores' counters, per node.
    consensus::GossipCounts g;
    consensus::CoreCounts c;
    for (auto& m : members) {
      const auto r = m.reactor->Counts();
      g.requests += r.requests;
      g.trimmed += r.trimmed;
      g.held += r.held;
      g.nothingNew += r.nothingNew;
      g.waits += r.waits;
      g.answers += r.answers;
      g.answeredEvents += r.answeredEvents;
      g.emptyAnswers += r.emptyAnswers;
      g.received += r.received;
      g.expired += r.expired;
      g.timedOut += r.timedOut;
      const auto k = m.core->Counts();
      c.selfEvents += k.selfEvents;
      c.idleTurns += k.idleTurns;
      c.inserted += k.inserted;
      c.alreadyHeld += k.alreadyHeld;
      c.applied += k.applied;
      c.refused += k.refused;
      c.unreadable += k.unreadable;
      c.answerMicros += k.answerMicros;
      c.insertMicros += k.insertMicros;
      c.selfMicros += k.selfMicros;
      c.selfWriteMicros += k.selfWriteMicros;
      c.signMicros += k.signMicros;
      c.selfInsertMicros += k.selfInsertMicros;
      c.announceMicros += k.announceMicros;
      c.lockWaitMicros += k.lockWaitMicros;
      c.requeued += k.requeued;
      c.kept += k.kept;
      c.keptInserted += k.keptInserted;
      c.keptDropped += k.keptDropped;
    }
    const double perNode = 1.0 / n;
    state.counters["g_requests/node"] = double(g.requests) * perNode;
    state.counters["g_trimmed/node"] = double(g.trimmed) * perNode;
    state.counters["g_held/node"] = double(g.held) * perNode;
    state.counters["g_nothingNew/node"] = double(g.nothingNew) * perNode;
    state.counters["g_waits/node"] = double(g.waits) * perNode;
    state.counters["g_answers/node"] = double(g.answers) * perNode;
    state.counters["g_events/answer"] = g.answers > 0 ? double(g.answeredEvents) / double(g.answers) : 0;
    state.counters["g_empty/node"] = double(g.emptyAnswers) * perNode;
    state.counters["g_received/node"] = double(g.received) * perNode;
    state.counters["g_expired/node"] = double(g.expired) * perNode;
    state.counters["g_timedout/node"] = double(g.timedOut) * perNode;
    state.counters["c_self/node"] = double(c.selfEvents) * perNode;
    state.counters["c_idle/node"] = double(c.idleTurns) * perNode;
    state.counters["c_inserted/node"] = double(c.inserted) * perNode;
    state.counters["c_held/node"] = double(c.alreadyHeld) * perNode;
    // Events received that were held already, per event taken in.
    state.counters["c_held/inserted"] = c.inserted > 0 ? double(c.alreadyHeld) / double(c.inserted) : 0;
    state.counters["c_applied/node"] = double(c.applied) * perNode;
    state.counters["c_refused/node"] = double(c.refused) * perNode;
    state.counters["c_unreadable/node"] = double(c.unreadable) * perNode;
    state.counters["c_requeued/node"] = double(c.requeued) * perNode;
    state.counters["c_kept/node"] = double(c.kept) * perNode;
    state.counters["c_kept_inserted/node"] = double(c.keptInserted) * perNode;
    state.counters["c_kept_dropped/node"] = double(c.keptDropped) * perNode;
    // The process's CPU per event a node took in from a peer.
    state.counters["cpu_ms/inserted"] = c.inserted > 0 ? cpu * 1e3 / double(c.inserted) : 0;
    state.counters["c_answer_s/node"] = double(c.answerMicros) * perNode / 1e6;
    state.counters["c_insert_s/node"] = double(c.insertMicros) * perNode / 1e6;
    state.counters["c_self_s/node"] = double(c.selfMicros) * perNode / 1e6;
    // The own event's time under the lock, split (ms per own event).
    const double perSelf = c.selfEvents > 0 ? 1.0 / double(c.selfEvents) / 1e3 : 0;
    state.counters["c_self_ms/event"] = double(c.selfMicros) * perSelf;
    state.counters["c_self_write_ms/event"] = double(c.selfWriteMicros) * perSelf;
    state.counters["c_sign_ms/event"] = double(c.signMicros) * perSelf;
    state.counters["c_self_insert_ms/event"] = double(c.selfInsertMicros) * perSelf;
    state.counters["c_announce_ms/event"] = double(c.announceMicros) * perSelf;
    state.counters["c_lockwait_s/node"] = double(c.lockWaitMicros) * perNode / 1e6;
    net.Stop();
    int64_t events = 0;
    for (const auto& [p, idx] : known) events += idx + 1;
    consensus::store::fakeblockstore::FakeBlockStore::Written wrote;
    for (auto& m : members) {
      const auto& w = m.disk->Wrote();
      wrote.events += w.events;
      wrote.rounds += w.rounds;
      wrote.undetermined += w.undetermined;
      wrote.batches += w.batches;
      wrote.recordBatches += w.recordBatches;
      wrote.recordsMicros += w.recordsMicros;
      wrote.writeMicros += w.writeMicros;
    }
    const double inserts = double(std::max<int64_t>(events, 1)) * n;
    uint64_t known20 = 0, event21 = 0;
    for (auto& m : members) {
      const auto t = m.sw->traffic();
      if (t.sentBytes.count(consensus::KnownChannel)) known20 += t.sentBytes.at(consensus::KnownChannel);
      if (t.sentBytes.count(consensus::EventChannel)) event21 += t.sentBytes.at(consensus::EventChannel);
    }
    consensus::KnownsMessage km;
    km.From = std::string(40, 'A');
    km.Knowns = consensus::toKnowns(known);
    const double b = std::max<int64_t>(blocks, 1);
    // Whether every node holds the same blocks up to the lowest height (1 yes, 0 no).
    bool same = true;
    for (int64_t h = 1; h <= blocks && same; ++h) {
      auto first = members[0].ds->GetBlock(h);
      for (auto& m : members) {
        auto b = m.ds->GetBlock(h);
        same = same && !first.err && !b.err && b.value->Hash() == first.value->Hash();
      }
    }
    state.counters["same_blocks"] = same ? 1 : 0;
    state.counters["blocks"] = double(blocks);
    state.counters["round"] = double(round);
    state.counters["blocks/s"] = double(blocks) / runSecs;
    state.counters["block_ms"] = blocks > 0 ? runSecs * 1000 / double(blocks) : 0;
    state.counters["events/s"] = double(events) / secs;
    state.counters["cpu/node/s"] = cpu / n / secs;
    state.counters["0x20_B/block/node"] = double(known20) / b / n;
    state.counters["0x21_B/block/node"] = double(event21) / b / n;
    state.counters["knowns_B"] = double(consensus::encodeMsg(km).size());
    state.counters["event_B/insert"] = double(wrote.events) / inserts;
    state.counters["round_B/insert"] = double(wrote.rounds) / inserts;
    state.counters["undetermined_B/insert"] = double(wrote.undetermined) / inserts;
    state.counters["writes/insert"] = double(wrote.batches) / inserts;
    // What the databases wrote (logs, flushed and compacted tables) per
    // event a node took in from a peer.
    state.counters["disk_B/inserted"] = c.inserted > 0 ? written / double(c.inserted) : 0;
    // The batched writes' wall time per batch (ms): in all, and in the
    // database's write alone (the rest builds the batch).
    const double perBatch = wrote.recordBatches > 0 ? 1.0 / double(wrote.recordBatches) / 1e3 : 0;
    state.counters["batch_ms"] = double(wrote.recordsMicros) * perBatch;
    state.counters["batch_write_ms"] = double(wrote.writeMicros) * perBatch;
  }
}
BENCHMARK(BM_ClusterScale)
    ->Args({4, 10})
    ->Args({16, 60})
    ->Args({32, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ChartWindowOf1000Blocks(benchmark::State& state) {
  Dir dir;
  auto m = makeMember(dir.path, {1}, 1, vg::config::ConsensusConfig{});
  for (int i = 0; i < 5000 && m.core->LastBlockHeight() < 1000; ++i) {
    if (auto err = m.core->createSelfEvent()) state.SkipWithError(err.Text().c_str());
  }
  if (m.core->LastBlockHeight() < 1000) state.SkipWithError("fewer than 1,000 blocks");
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto g = m.core->GetInfosByHeightAndDuration(0, -1000000);  // every block, under the core lock
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (g.err) state.SkipWithError(g.err.Text().c_str());
    benchmark::DoNotOptimize(g.value.Rows.size());
    worst = std::max(worst, ms);
  }
  state.counters["lock_ms"] = worst;
}
BENCHMARK(BM_ChartWindowOf1000Blocks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
