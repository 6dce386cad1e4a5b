// The consensus core's own paths: one self event made, signed through the
// file validator (its watermark written and synced before the signature
// returns) and inserted into a one-validator graph over LevelDB; and a
// sync answer of 1,000 wire events encoded and decoded.
// Targets: the self event at most 5 ms at the 99th percentile (the
// "p99_ms" counter; "p50_ms" beside it); each of encode and decode at most
// 20 ms. The self event's time is mostly device flushes: two per
// watermark (the spare file's data, then the directory after the swap),
// the event's and, when the event decides a block (here nearly every one),
// the block's; so about four flushes, and the target needs a disk whose
// single flush stays near 1 ms. So the same loop times two anchors on the same disk, in
// turn with the self events: "raw_replace" (a file written, fsynced and
// renamed over another, the directory fsynced: what a durable replace
// costs done plainly) and "raw_flush" (one block overwritten and
// fdatasynced: one device flush, the floor of any durable write). On a
// busy disk all three move together.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/tempfile/tempfile.h"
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

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Percentiles(benchmark::State& state, const std::string& prefix, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[prefix + "p50_ms"] = ms[ms.size() / 2];
  state.counters[prefix + "p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Steps timed in turns: each iteration runs every step once, starting one
// further each time, so a slow stretch of the disk meets each alike. A step
// returns its failure's text, empty on success.
struct Step {
  std::string prefix;
  std::function<std::string()> run;
  std::vector<double> ms;
};

void InTurns(benchmark::State& state, std::vector<Step>& steps) {
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < steps.size(); ++k) {
      Step& step = steps[(turn + k) % steps.size()];
      const auto start = Clock::now();
      const std::string failure = step.run();
      step.ms.push_back(MsSince(start));
      if (!failure.empty()) state.SkipWithError(failure.c_str());
    }
    ++turn;
  }
  for (auto& step : steps) Percentiles(state, step.prefix, std::move(step.ms));
}

// The anchors' files, with a record's worth of bytes.
struct RawDisk {
  std::string dir, target, tmp, flushed;
  std::string data = std::string(1024, 'x');
  int dirFd = -1, flushFd = -1;
  explicit RawDisk(const std::string& d)
      : dir(d), target(d + "/raw.json"), tmp(d + "/raw.json.tmp"), flushed(d + "/raw-flush.json") {
    dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    flushFd = ::open(flushed.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    Replace();
    (void)Flush();
  }
  ~RawDisk() {
    if (dirFd >= 0) ::close(dirFd);
    if (flushFd >= 0) ::close(flushFd);
  }
  bool Replace() {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(tmp.c_str(), target.c_str()) == 0 && ::fsync(dirFd) == 0;
  }
  bool Flush() {
    return ::pwrite(flushFd, data.data(), data.size(), 0) == ssize_t(data.size()) && ::fdatasync(flushFd) == 0;
  }
};

void BM_SelfEventSignedAndInserted(benchmark::State& state) {
  Dir dir;
  auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path));
  auto ds = errors::Must(consensus::store::NewDataStore(
      10000, std::make_shared<consensus::store::fakeblockstore::FakeBlockStore>(db), false, {}));
  auto pv = vg::privval::GenFilePV(dir.path + "/key.json", dir.path + "/state.json");
  pv->Key.PrivKey = vg::types::testing::KeyFromSeed(1);
  pv->Key.PubKey = pv->Key.PrivKey->PubKey();
  pv->Key.Address = vg::types::HexBytes(pv->Key.PubKey->Address());
  pv->Save();
  auto st = errors::Must(vg::state::MakeGenesisState(consensus::testing::genesis({1})));
  auto exec = std::make_shared<consensus::testing::FakeExec>();
  exec->txBytes = 200;
  consensus::Core core(
      zyx::vestragraph::config::ConsensusConfig{}, st, exec, ds, std::make_shared<consensus::testing::NoTxs>());
  core.SetPrivValidator(pv);
  RawDisk raw(dir.path);
  std::vector<Step> steps = {
      {"", [&] { return core.createSelfEvent().Text(); }, {}},
      {"raw_replace_", [&] { return raw.Replace() ? std::string() : "raw replace failed"; }, {}},
      {"raw_flush_", [&] { return raw.Flush() ? std::string() : "raw flush failed"; }, {}},
  };
  InTurns(state, steps);
  state.counters["blocks"] = static_cast<double>(exec->applied.size());
}
BENCHMARK(BM_SelfEventSignedAndInserted)->Unit(benchmark::kMillisecond)->Iterations(500);

// One record's durable replace alone, the validator's way ("replacer_",
// a spare written in place and swapped in) against the plain one
// ("atomic_", WriteFileAtomic: a new file each time), in turns with the
// one-flush anchor.
void BM_RecordReplace(benchmark::State& state) {
  Dir dir;
  const std::string data(1024, 'r');
  const std::string plain = dir.path + "/plain.json", swapped = dir.path + "/swapped.json";
  errors::Must(zyx::tempfile::WriteFileAtomic(plain, data, 0600));
  errors::Must(zyx::tempfile::WriteFileAtomic(swapped, data, 0600));
  zyx::tempfile::FileReplacer replacer(swapped, 0600);
  RawDisk raw(dir.path);
  std::vector<Step> steps = {
      {"atomic_", [&] { return zyx::tempfile::WriteFileAtomic(plain, data, 0600).Text(); }, {}},
      {"replacer_", [&] { return replacer.Write(data).Text(); }, {}},
      {"raw_flush_", [&] { return raw.Flush() ? std::string() : "raw flush failed"; }, {}},
  };
  InTurns(state, steps);
}
BENCHMARK(BM_RecordReplace)->Unit(benchmark::kMillisecond)->Iterations(500);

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
