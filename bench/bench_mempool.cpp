// The mempool: checking 10,000 distinct 250-byte transactions through the
// in-process client (an application that answers at once, then the
// kvstore, whose own CheckTx cost is measured alone beside it), reaps over
// 500,000 listed transactions of which 400,000 are handed out, and the
// Update of a 5,000-transaction block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

using namespace zyx;
using vestragraph::mempool::CListMempoolPtr;
using vestragraph::mempool::NewCListMempool;
using vestragraph::types::Tx;

std::vector<Tx> DistinctTxs(size_t n, size_t size, uint64_t salt = 0) {
  std::vector<Tx> txs;
  txs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> b(size, 'x');
    const uint64_t v = i + salt;
    std::memcpy(b.data(), &v, sizeof(v));
    txs.emplace_back(std::move(b));
  }
  return txs;
}

CListMempoolPtr NewPool(std::shared_ptr<abci::types::Application> app) {
  auto cfg = std::make_shared<vestragraph::config::MempoolConfig>();
  return NewCListMempool(cfg, vestragraph::proxy::NewAppConnMempool(abci::client::NewLocalClient(nullptr, app)), 0);
}

std::shared_ptr<abci::types::Application> InstantApp() { return std::make_shared<abci::types::BaseApplication>(); }
std::shared_ptr<abci::types::Application> KVStoreApp() {
  return std::make_shared<abci::example::kvstore::Application>(std::make_shared<state_db::cv_db::MemDB>());
}

template <std::shared_ptr<abci::types::Application> (*MakeApp)()>
void BM_CheckTx10k(benchmark::State& state) {
  const auto txs = DistinctTxs(10000, 250);
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto mp = NewPool(MakeApp());
    state.ResumeTiming();
    for (const auto& tx : txs) ok = !mp->CheckTx(tx, nullptr, {}) && ok;
    state.PauseTiming();
    ok = ok && mp->Size() == 10000;
    mp.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("not all listed");
}
BENCHMARK(BM_CheckTx10k<InstantApp>)->Name("BM_CheckTx10k/instant_app")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTx10k<KVStoreApp>)->Name("BM_CheckTx10k/kvstore")->Unit(benchmark::kMillisecond);

// The kvstore's own CheckTx, called directly: its share of the line above.
void BM_KVStoreCheckTxAlone10k(benchmark::State& state) {
  const auto txs = DistinctTxs(10000, 250);
  auto app = KVStoreApp();
  for (auto _ : state) {
    for (const auto& tx : txs) {
      abci::types::RequestCheckTx req;
      req.Tx = tx.bytes;
      benchmark::DoNotOptimize(app->CheckTx(req));
    }
  }
}
BENCHMARK(BM_KVStoreCheckTxAlone10k)->Unit(benchmark::kMillisecond);

// 500,000 listed, the first 400,000 handed out; each reap hands out about
// 100 more.
// A 250-byte transaction counts 253 bytes in an event (its amino overhead).
constexpr int64_t kCost = 253;

struct BigPool {
  CListMempoolPtr mp = NewPool(InstantApp());
  std::vector<Tx> txs = DistinctTxs(500000, 250);
  BigPool() {
    for (const auto& tx : txs) (void)mp->CheckTx(tx, nullptr, {});
    (void)mp->ReapMaxBytesMaxGas(400000LL * kCost, -1);
  }
};

void BM_Reap500kWith400kHandedOut(benchmark::State& state) {
  BigPool pool;
  for (auto _ : state) benchmark::DoNotOptimize(pool.mp->ReapMaxBytesMaxGas(100 * kCost, -1));
}
BENCHMARK(BM_Reap500kWith400kHandedOut)->Iterations(500)->Unit(benchmark::kMicrosecond);

// The same after a block removed the last handed-out transaction: the reap
// walks from the front past the handed-out ones.
void BM_Reap500kFromTheFront(benchmark::State& state) {
  BigPool pool;
  size_t last = 400000 - 1;
  std::vector<abci::types::ResponseDeliverTx> ok(1);
  bool hundreds = true;
  for (auto _ : state) {
    state.PauseTiming();
    pool.mp->Lock();
    (void)pool.mp->Update(1, vestragraph::types::Txs{pool.txs[last]}, ok, nullptr, nullptr);
    pool.mp->Unlock();
    state.ResumeTiming();
    const auto got = pool.mp->ReapMaxBytesMaxGas(100 * kCost, -1);
    hundreds = hundreds && got.size() == 100;
    last += got.size();
  }
  if (!hundreds) state.SkipWithError("expected 100 transactions a reap");
  state.counters["skip"] = static_cast<double>(pool.mp->Skip());
}
BENCHMARK(BM_Reap500kFromTheFront)->Iterations(50)->Unit(benchmark::kMillisecond);

// Update of a 5,000-transaction block out of 10,000 listed.
void BM_Update5000(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto mp = NewPool(InstantApp());
    const auto txs = DistinctTxs(10000, 250, state.iterations() * 10000);
    for (const auto& tx : txs) (void)mp->CheckTx(tx, nullptr, {});
    vestragraph::types::Txs block(std::vector<Tx>(txs.begin(), txs.begin() + 5000));
    std::vector<abci::types::ResponseDeliverTx> answers(5000);
    mp->Lock();
    state.ResumeTiming();
    (void)mp->Update(1, block, answers, nullptr, nullptr);
    state.PauseTiming();
    mp->Unlock();
    ok = ok && mp->Size() == 5000;
    mp.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the block's transactions were not all removed");
}
BENCHMARK(BM_Update5000)->Unit(benchmark::kMillisecond);

}  // namespace
