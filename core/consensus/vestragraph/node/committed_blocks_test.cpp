#include "core/consensus/vestragraph/node/committed_blocks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::node {
namespace {

namespace abci_types = abci::types;
namespace cv_db = state_db::cv_db;
namespace txindex = state::txindex;

// Runs a transaction once: a copy carried again later fails with code 4, as
// a transfer whose sequence was used fails.
class OnceApp final : public abci_types::BaseApplication {
 public:
  abci_types::ResponseDeliverTx DeliverTx(abci_types::RequestDeliverTx req) override {
    const std::string tx = req.Tx ? std::string(req.Tx->begin(), req.Tx->end()) : std::string();
    std::lock_guard<std::mutex> l(mu_);
    abci_types::ResponseDeliverTx res;
    if (!ran_.insert(tx).second) {
      res.Code = 4;
      res.Log = "already ran " + tx;
    } else {
      res.Log = "ran " + tx;
    }
    return res;
  }

 private:
  std::mutex mu_;
  std::set<std::string> ran_;
};

// One node's stores on disk (block store, state, index), an executor that
// commits blocks into them, and an indexer service fed by a bus, over
// stores that can be closed and opened again as across a restart.
class StoredChain {
 public:
  StoredChain() {
    open();
    ::testing::internal::CaptureStdout();
    state::SaveState(*stateDB_, state::testing_support::GenesisState({1}));
    ::testing::internal::GetCapturedStdout();
  }
  ~StoredChain() { close(); }

  // The indexer started over the stores, its events from a new bus.
  void StartIndexer() {
    bus_ = types::NewEventBusWithBufferCapacity(0);
    ASSERT_FALSE(bus_->Start());
    indexer_ =
        std::make_unique<txindex::IndexerService>(index_, bus_, std::make_shared<CommittedBlocks>(blocks_, stateDB_));
    ASSERT_FALSE(indexer_->Start());
  }
  // The node's stop order: the bus, then the indexer.
  void StopIndexer() {
    ASSERT_FALSE(bus_->Stop());
    ASSERT_FALSE(indexer_->Stop());
  }
  // The process gone and started again over what its stores hold.
  void Restart() {
    close();
    open();
  }

  // Commits the next block, its events on the bus or (`published` false, as
  // when the process dies before they reach the indexer) nowhere.
  types::BlockPtr Commit(const std::vector<std::string>& txs, bool published = true) {
    const state::State st = state::LoadState(*stateDB_);
    types::Txs body;
    for (const auto& t : txs) body.items.push_back(types::Tx(std::vector<uint8_t>(t.begin(), t.end())));
    ::testing::internal::CaptureStdout();
    auto block = types::NewBlock(
        st.Version.Consensus, st.ChainID, st.LastBlockHeight + 1, 0, st.LastBlockID,
        st.LastBlockTime.Add(time::kMillisecond * 1000), st.Validators->Hash(), st.NValidators.Hash(),
        st.ConsensusParams.Hash(), st.LastResultsHash, {}, st.AppHash, std::move(body), {});
    blocks_->SetBlock(block);  // stored before it runs, as consensus does
    if (published && bus_ && bus_->IsRunning()) {
      exec_->SetEventBus(bus_);
    } else {
      exec_->SetEventBus(std::make_shared<types::NopEventBus>());
    }
    auto next = exec_->ApplyBlock(st, types::BlockID{block->Hash()}, block);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(next.err) << next.err;
    return block;
  }
  // What a block's header event carries.
  void PublishHeader(const types::BlockPtr& block) {
    types::EventDataNewBlockHeader h;
    h.Header = block->Header;
    h.NumTxs = static_cast<int64_t>(block->Body.size());
    ASSERT_FALSE(bus_->PublishEventNewBlockHeader(h));
  }
  // A transaction event of the block, with a result of its own.
  void PublishTx(const types::BlockPtr& block, uint32_t index, const std::string& tx) {
    types::EventDataTx ev;
    ev.TxResult.Height = block->Height();
    ev.TxResult.Index = index;
    ev.TxResult.Tx = types::Tx(std::vector<uint8_t>(tx.begin(), tx.end()));
    ASSERT_FALSE(bus_->PublishEventTx(ev));
  }

  txindex::TxResultPtr Indexed(const std::string& tx) {
    const auto d = crypto::sha256::Sum(std::vector<uint8_t>(tx.begin(), tx.end()));
    return errors::Must(index_->Get(std::vector<uint8_t>(d.begin(), d.end())));
  }
  std::optional<int64_t> IndexedHeight() { return errors::Must(index_->IndexedHeight()); }
  std::shared_ptr<txindex::kv::TxIndex> Index() { return index_; }

 private:
  void open() {
    blocksDB_ = errors::Must(cv_db::NewLvlDB("blockstore", dir_.path()));
    stateDB_ = errors::Must(cv_db::NewLvlDB("state", dir_.path()));
    indexDB_ = errors::Must(cv_db::NewLvlDB("tx_index", dir_.path()));
    blocks_ = std::make_shared<store::BlockStore>(blocksDB_);
    index_ = txindex::kv::NewTxIndex(indexDB_, {txindex::kv::IndexAllEvents()});
    exec_ = std::make_unique<state::BlockExecutor>(
        stateDB_, log::NewNopLogger(), proxy::NewAppConnConsensus(abci::client::NewLocalClient(nullptr, app_)),
        std::make_shared<state::testing_support::RecordingMempool>());
  }
  void close() {
    if (indexer_ && indexer_->IsRunning()) StopIndexer();
    indexer_.reset();
    bus_.reset();
    exec_.reset();
    index_.reset();
    blocks_.reset();
    for (auto* db : {&blocksDB_, &stateDB_, &indexDB_}) {
      if (*db) {
        EXPECT_FALSE((*db)->Close());
      }
      db->reset();
    }
  }

  testsupport::TempDir dir_;
  std::shared_ptr<OnceApp> app_ = std::make_shared<OnceApp>();  // its own process: it keeps what it ran
  cv_db::DBPtr blocksDB_, stateDB_, indexDB_;
  std::shared_ptr<store::BlockStore> blocks_;
  std::shared_ptr<txindex::kv::TxIndex> index_;
  std::unique_ptr<state::BlockExecutor> exec_;
  std::shared_ptr<types::EventBus> bus_;
  std::unique_ptr<txindex::IndexerService> indexer_;
};

// A block whose header reached the indexer without its transactions at a
// clean stop, a block committed with no indexer to take its events (a
// kill between commit and indexing) and one the events skipped while the
// indexer ran are each indexed from their stored results, in order: the
// failing copies a later block carries never become a transaction's
// result.
TEST(CommittedBlocksIndexing, BlocksTheEventsMissedAreIndexedWithTheirRealResults) {
  StoredChain c;
  c.StartIndexer();
  c.Commit({"a"});  // 1, through the events
  // 2: its header taken, then the stop before its transactions.
  auto two = c.Commit({"b", "c"}, false);
  c.PublishHeader(two);
  c.StopIndexer();
  c.Commit({"d"});  // 3: committed, never seen by an indexer
  c.Restart();
  c.StartIndexer();
  EXPECT_EQ(c.IndexedHeight(), 3);
  c.Commit({"b", "d", "e"});  // 4: failing copies of b and d
  c.Commit({"f"}, false);     // 5: skipped by the events
  c.Commit({"g", "a"});       // 6
  // The events of a block indexed already (as when one committed between
  // the start's subscription and its reading comes both ways) change nothing.
  auto seven = c.Commit({"h"}, false);
  c.Commit({"i"});  // 8: its header has 7 read from the stored results first
  c.PublishHeader(seven);
  c.PublishTx(seven, 0, "not in block 7");
  c.StopIndexer();
  EXPECT_FALSE(c.Indexed("not in block 7"));
  EXPECT_EQ(c.IndexedHeight(), 8);

  struct Want {
    std::string tx;
    int64_t height;
    uint32_t index;
    uint32_t code;
    std::string log;
  };
  const std::vector<Want> wants = {
      {"a", 1, 0, 0, "ran a"}, {"b", 2, 0, 0, "ran b"}, {"c", 2, 1, 0, "ran c"},
      {"d", 3, 0, 0, "ran d"}, {"e", 4, 2, 0, "ran e"}, {"f", 5, 0, 0, "ran f"},
      {"g", 6, 0, 0, "ran g"}, {"h", 7, 0, 0, "ran h"}, {"i", 8, 0, 0, "ran i"},
  };
  for (const auto& w : wants) {
    auto got = c.Indexed(w.tx);
    ASSERT_TRUE(got) << w.tx;
    EXPECT_EQ(got->Height, w.height) << w.tx;
    EXPECT_EQ(got->Index, w.index) << w.tx;
    EXPECT_EQ(got->Result.Code, w.code) << w.tx;
    EXPECT_EQ(got->Result.Log, w.log) << w.tx;
  }
  auto six = errors::Must(c.Index()->Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height = 6")));
  ASSERT_EQ(six.size(), 1u);  // its failing copy of "a" did not replace block 1's result
  EXPECT_EQ(six[0]->Result.Log, "ran g");
}

// An index written before heights were recorded is taken to hold every
// block committed so far: nothing is indexed again, what it holds still
// reads, and the blocks after it are indexed and recorded.
TEST(CommittedBlocksIndexing, AnIndexWrittenBeforeHeightsWereRecordedGoesOnFromTheCommittedHeight) {
  StoredChain c;
  c.Commit({"a"}, false);
  c.Commit({"b"}, false);
  types::TxResult old;
  old.Height = 1;
  old.Tx = types::Tx(std::vector<uint8_t>{'a'});
  old.Result.Log = "written before";
  ASSERT_FALSE(c.Index()->Index(old));
  ASSERT_EQ(c.IndexedHeight(), std::nullopt);
  c.StartIndexer();
  EXPECT_EQ(c.IndexedHeight(), 2);
  c.Commit({"c"});
  c.StopIndexer();
  EXPECT_EQ(c.IndexedHeight(), 3);
  ASSERT_TRUE(c.Indexed("a"));
  EXPECT_EQ(c.Indexed("a")->Result.Log, "written before");
  EXPECT_FALSE(c.Indexed("b"));
  ASSERT_TRUE(c.Indexed("c"));
  EXPECT_EQ(c.Indexed("c")->Height, 3);
}

}  // namespace
}  // namespace zyx::vestragraph::node
