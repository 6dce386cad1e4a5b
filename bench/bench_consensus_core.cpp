// The consensus core's own paths: one self event made, signed through the
// file validator (its watermark written and synced before the signature
// returns) and inserted into a one-validator graph over LevelDB; and a
// sync answer of 1,000 wire events encoded and decoded.
// Targets: the self event at most 5 ms at the 99th percentile (the
// "p99_ms" counter; "p50_ms" beside it); each of encode and decode at most
// 20 ms. The self event's time is mostly the device flushes of its
// watermarks (the event's, and the block's when the event decides one), so
// on a machine whose disk is busy it follows the disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/core_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/state-db/cv-db/lvl_db.h"

namespace {

namespace vg = zyx::vestragraph;
namespace consensus = vg::consensus;
namespace errors = zyx::errors;
namespace cv_db = zyx::state_db::cv_db;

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

void BM_SelfEventSignedAndInserted(benchmark::State& state) {
  Dir dir;
  auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path));
  auto ds = errors::Must(
      consensus::store::NewDataStore(10000, std::make_shared<consensus::store::fakeblockstore::FakeBlockStore>(db), false, {}));
  auto pv = vg::privval::GenFilePV(dir.path + "/key.json", dir.path + "/state.json");
  pv->Key.PrivKey = vg::types::testing::KeyFromSeed(1);
  pv->Key.PubKey = pv->Key.PrivKey->PubKey();
  pv->Key.Address = vg::types::HexBytes(pv->Key.PubKey->Address());
  pv->Save();
  auto st = errors::Must(vg::state::MakeGenesisState(consensus::testing::genesis({1})));
  auto exec = std::make_shared<consensus::testing::FakeExec>();
  exec->txBytes = 200;
  consensus::Core core(zyx::vestragraph::config::ConsensusConfig{}, st, exec, ds,
                       std::make_shared<consensus::testing::NoTxs>());
  core.SetPrivValidator(pv);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto err = core.createSelfEvent()) state.SkipWithError(err.Text().c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(BM_SelfEventSignedAndInserted)->Unit(benchmark::kMillisecond)->Iterations(500);

consensus::SyncMessage ThousandWireEvents() {
  consensus::SyncMessage sm;
  sm.ID = "123e4567-e89b-12d3-a456-426614174000";
  sm.From = "0123456789ABCDEF0123456789ABCDEF01234567";
  auto key = vg::types::testing::KeyFromSeed(1);
  std::string prev;
  for (int i = 0; i < 1000; ++i) {
    vg::types::Txs txs;
    txs.items.push_back(vg::types::Tx(std::vector<uint8_t>(200, uint8_t(i))));
    auto ev = vg::types::NewEvent(txs, {}, prev, "", key->PubKey()->Bytes(), i);
    errors::Must(ev->Sign(*key));
    prev = ev->Hex();
    sm.Events.push_back(vg::types::WireEvent{ev, "", i, i - 1, -1});
  }
  return sm;
}

void BM_WireEventsEncode(benchmark::State& state) {
  const auto sm = ThousandWireEvents();
  for (auto _ : state) benchmark::DoNotOptimize(consensus::encodeMsg(sm));
}
BENCHMARK(BM_WireEventsEncode)->Unit(benchmark::kMillisecond);

void BM_WireEventsDecode(benchmark::State& state) {
  const auto bz = consensus::encodeMsg(ThousandWireEvents());
  for (auto _ : state) {
    auto msg = consensus::decodeMsg(bz);
    if (msg.err) state.SkipWithError(msg.err.Text().c_str());
    benchmark::DoNotOptimize(msg.value);
  }
}
BENCHMARK(BM_WireEventsDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
