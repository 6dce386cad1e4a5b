// The chain state layer: ApplyBlock of 1,000 transactions against the
// in-process kvstore with and without the indexer behind the event bus;
// SetEvent and GetEvent of the block store on LevelDB; AddBatch of 1,000
// transactions with 5 attributes each; equality and range Search over
// 100,000 indexed transactions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/pubsub/query/query.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace vg = zyx::vestragraph;
namespace cv_db = zyx::state_db::cv_db;
namespace errors = zyx::errors;

// A fresh directory under the system's temporary directory, removed at the end.
class Scratch {
 public:
  // mkdtemp overwrites the six X characters in place, hence the mutable string. The path is stored
  // only on success; otherwise it stays empty and the destructor has nothing to remove.
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the program.
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The engine's diagnostic lines go to /dev/null while a benchmark runs.
class QuietStdout {
 public:
  // Descriptor 1 is duplicated before it is redirected, so that it can be restored. The flush
  // sends text already buffered to the real output; otherwise it would end up in /dev/null.
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  // Flushes first, while descriptor 1 still points to /dev/null, so that buffered engine output
  // does not appear once the old descriptor is back.
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Height and index go into the text, as in "k12-0=value", so transactions are distinct within a
// block and between blocks.
vg::types::Txs Transactions(int n, int64_t height) {
  vg::types::Txs txs;
  for (int i = 0; i < n; ++i) {
    const std::string s = "k" + std::to_string(height) + "-" + std::to_string(i) + "=value";
    txs.items.push_back(vg::types::Tx(std::vector<uint8_t>(s.begin(), s.end())));
  }
  return txs;
}

void BM_ApplyBlock(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  // Declared first and therefore destroyed last: output from the destructors of the objects below
  // is silenced too.
  QuietStdout quiet;
  auto app = zyx::abci::example::kvstore::NewApplication();
  auto client = zyx::abci::client::NewLocalClient(nullptr, app);
  auto stateDB = cv_db::NewMemDB();
  vg::state::BlockExecutor exec(stateDB, {}, vg::proxy::NewAppConnConsensus(client),
                                std::make_shared<vg::state::testing_support::RecordingMempool>());
  std::shared_ptr<vg::types::EventBus> bus = vg::types::NewEventBusWithBufferCapacity(0);
  std::unique_ptr<vg::state::txindex::IndexerService> indexer;
  if (indexed) {
    // The bus must run before the indexer starts on it, and the executor gets the bus only after
    // both are up, so events of the first block already find the indexer. Without the indexer the
    // bus is neither started nor attached.
    errors::Must(bus->Start());
    auto index = vg::state::txindex::kv::NewTxIndex(cv_db::NewMemDB(), {vg::state::txindex::kv::IndexAllEvents()});
    indexer = std::make_unique<vg::state::txindex::IndexerService>(index, bus);
    errors::Must(indexer->Start());
    exec.SetEventBus(bus);
  }
  vg::state::State st = vg::state::testing_support::GenesisState({1});
  vg::state::SaveState(*stateDB, st);
  for (auto _ : state) {
    state.PauseTiming();
    // The header fields are taken from the current state, with the height one higher and the time
    // one second later, because a block has to extend the state it is applied to. That rules out
    // reusing one block, so a new one is built with the clock paused.
    auto block = vg::types::NewBlock(
        st.Version.Consensus, st.ChainID, st.LastBlockHeight + 1, 0, st.LastBlockID,
        st.LastBlockTime.Add(zyx::time::kSecond), st.Validators->Hash(), st.NValidators.Hash(),
        st.ConsensusParams.Hash(), st.LastResultsHash, {}, st.AppHash, Transactions(1000, st.LastBlockHeight + 1), {});
    state.ResumeTiming();
    auto next = exec.ApplyBlock(st, {block->Hash()}, block);
    if (next.err) state.SkipWithError(next.err.Text().c_str());
    // The resulting state becomes the base of the next block, so the chain grows by one block per
    // iteration.
    st = std::move(next.value);
  }
  // Teardown: the measured work is done.
  if (indexer) static_cast<void>(indexer->Stop());
  // Stopped after the indexer, the reverse of the start order, so the indexer does not lose its
  // bus while still running.
  if (indexed) static_cast<void>(bus->Stop());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ApplyBlock)->ArgName("indexer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Creates n events signed with one fixed-seed key. The index i goes into the transactions, so each
// event has different content, and it also serves as the topological index.
std::vector<vg::types::WapperEventPtr> SignedEvents(int n) {
  auto key = vg::types::testing::KeyFromSeed(1);
  std::vector<vg::types::WapperEventPtr> out;
  for (int i = 0; i < n; ++i) {
    auto ev = vg::types::NewEvent(Transactions(2, i), {}, "", "", key->PubKey()->Bytes(), i);
    errors::Must(ev->Sign(*key));
    auto we = vg::types::NewWapperEvent(ev);
    we->TopologicalIndex = i;
    out.push_back(std::move(we));
  }
  return out;
}

void BM_BlockStoreSetEvent(benchmark::State& state) {
  // Declared before the store, so the store is destroyed first and the directory is removed
  // afterwards.
  Scratch dir;
  vg::store::BlockStore bs(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
  // Static because the library may call this function repeatedly while it settles the iteration
  // count; signing 20,000 events happens once.
  static const auto events = SignedEvents(20000);
  size_t i = 0;
  // The index wraps after 20,000 iterations, from where on events already stored are written
  // again.
  for (auto _ : state) bs.SetEvent(events[i++ % events.size()]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockStoreSetEvent);

void BM_BlockStoreGetEvent(benchmark::State& state) {
  Scratch dir;
  vg::store::BlockStore bs(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
  static const auto events = SignedEvents(20000);
  for (const auto& e : events) bs.SetEvent(e);
  size_t i = 0;
  for (auto _ : state) {
    // The hash bytes used as the lookup key are obtained inside the loop, so that step counts
    // towards the time.
    auto got = bs.GetEvent(events[i++ % events.size()]->Event->Hash().Bytes());
    benchmark::DoNotOptimize(got.value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockStoreGetEvent);

// Derives the attributes from n. For n = 50042 the number is 50042, the owner user42 and the
// amount 350294 % 100000 = 50294. An owner recurs every 1,000 numbers, while number and memo are
// unique to n.
zyx::abci::types::Event Attrs(int64_t n) {
  zyx::abci::types::Event e;
  e.Type = "account";
  auto add = [&](const std::string& k, const std::string& v) {
    zyx::kv::Pair p;
    p.Key = std::vector<uint8_t>(k.begin(), k.end());
    p.Value = std::vector<uint8_t>(v.begin(), v.end());
    e.Attributes.push_back(std::move(p));
  };
  add("number", std::to_string(n));
  add("owner", "user" + std::to_string(n % 1000));
  add("denom", "zyx");
  add("amount", std::to_string(n * 7 % 100000));
  add("memo", "transfer " + std::to_string(n));
  return e;
}

// Numbers run on from block to block: with n = 1000, height 1 covers 1000 to 1999 and height 100
// covers 100000 to 100999.
vg::state::txindex::Batch BlockBatch(int64_t height, int n) {
  vg::state::txindex::Batch b(n);
  for (int i = 0; i < n; ++i) {
    vg::types::TxResult r;
    r.Height = height;
    r.Index = static_cast<uint32_t>(i);
    const std::string tx = "tx-" + std::to_string(height) + "-" + std::to_string(i);
    r.Tx = vg::types::Tx(std::vector<uint8_t>(tx.begin(), tx.end()));
    r.Result.Events = {Attrs(height * n + i)};
    errors::Must(b.Add(r));
  }
  return b;
}

void BM_IndexAddBatch(benchmark::State& state) {
  Scratch dir;
  auto idx = vg::state::txindex::kv::NewTxIndex(
      errors::Must(cv_db::NewLvlDB("tx_index", dir.path())), {vg::state::txindex::kv::IndexAllEvents()});
  int64_t height = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The height rises with each iteration, so a batch adds new transactions instead of
    // overwriting old ones, and the index grows during the run. Building the batch is not timed.
    auto batch = BlockBatch(++height, 1000);
    state.ResumeTiming();
    errors::Must(idx->AddBatch(batch));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_IndexAddBatch)->Unit(benchmark::kMillisecond);

// 100 blocks of 1,000 transactions, indexed once for both searches.
vg::state::txindex::kv::TxIndex& Indexed100k() {
  // Both statics are reached through pointers and not destroyed, so the index and its directory
  // remain available to later runs. The directory comes first because the lambda below uses its
  // path.
  static Scratch* dir = new Scratch();
  static auto* idx = [] {
    auto made = vg::state::txindex::kv::NewTxIndex(
        errors::Must(cv_db::NewLvlDB("tx_index", dir->path())), {vg::state::txindex::kv::IndexAllEvents()});
    for (int64_t h = 0; h < 100; ++h) errors::Must(made->AddBatch(BlockBatch(h + 1, 1000)));
    return new std::shared_ptr<vg::state::txindex::kv::TxIndex>(made);
  }();
  return **idx;
}

void BM_IndexSearch(benchmark::State& state) {
  auto& idx = Indexed100k();
  // Equality: one owner among 1,000 (100 transactions); range: 100 numbers.
  const auto q = zyx::pubsub::query::MustParse(
      state.range(0) == 0 ? "account.owner = 'user42'" : "account.number > 50000 AND account.number <= 50100");
  for (auto _ : state) {
    auto found = idx.Search(zyx::sync::Context::Background(), *q);
    // Both queries must find 100 transactions. user42 occurs once in each of the 100 blocks; the
    // range takes 50001 to 50100, which lie together in the block at height 50. A change to Attrs
    // or BlockBatch can alter these counts.
    if (found.err || found.value.size() != 100) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(found.value.data());
  }
}
BENCHMARK(BM_IndexSearch)->ArgName("range")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
