/*
 * Runs the indexer service against a live event bus and checks the batches it hands to an
 * in-memory key-value index. The test publishes headers and transactions, the service's worker
 * thread gathers them into a batch per block, and a wrapper around the index keeps a copy of each.
 * Waiting on that wrapper is what orders the two threads, so assertions run only once the block is
 * written. A second test checks a batch's slots alone.
 */
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::vestragraph::state::txindex {
namespace {

// Hands every batch to the key-value index and lets the test wait for it.
class WatchedIndexer final : public TxIndexer {
 public:
  std::shared_ptr<kv::TxIndex> inner = kv::NewTxIndex(state_db::cv_db::NewMemDB(), {kv::IndexAllEvents()});

  errors::Error AddBatch(const Batch& b) override {
    // Written before the batch is counted, so once WaitBatch returns, the block's transactions can
    // be read with Get.
    auto err = inner->AddBatch(b);
    std::lock_guard<std::mutex> l(mu_);
    batches_.push_back(b);
    cv_.notify_all();
    return err;
  }
  errors::Result<std::optional<int64_t>> IndexedHeight() override { return inner->IndexedHeight(); }
  errors::Result<TxResultPtr> Get(std::span<const uint8_t> hash) override { return inner->Get(hash); }
  errors::Error Index(const types::TxResult& r) override { return inner->Index(r); }
  errors::Result<std::vector<TxResultPtr>> Search(const sync::Context& ctx, const pubsub::query::Query& q) override {
    return inner->Search(ctx, q);
  }

  // `n` counts from 1 over all batches since construction. There is no timeout: a batch that never
  // comes hangs the test.
  Batch WaitBatch(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return batches_.size() >= n; });
    return batches_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Batch> batches_;
};

types::EventDataNewBlockHeader Header(int64_t height, int64_t numTxs) {
  types::EventDataNewBlockHeader h;
  h.Header = std::make_shared<types::Header>();
  h.Header->Height = height;
  h.NumTxs = numTxs;
  return h;
}

types::EventDataTx Tx(int64_t height, uint32_t index) {
  types::EventDataTx tx;
  tx.TxResult.Height = height;
  tx.TxResult.Index = index;
  tx.TxResult.Tx = types::Tx(std::vector<uint8_t>{uint8_t(height), uint8_t(index)});
  return tx;
}

TEST(IndexerService, IndexesOneBatchPerBlock) {
  auto bus = types::NewEventBusWithBufferCapacity(0);
  ASSERT_FALSE(bus->Start());
  std::shared_ptr<types::EventBus> shared(std::move(bus));
  auto idr = std::make_shared<WatchedIndexer>();
  // Without committed blocks catchUp returns at once, so the batches below come from events alone.
  IndexerService svc(idr, shared);
  ASSERT_FALSE(svc.Start());
  EXPECT_EQ(shared->NumClientSubscriptions(kSubscriber), 2);

  // A message of another kind on the header subscription is skipped.
  ASSERT_FALSE(shared->Publish(types::kEventNewBlockHeader, std::make_shared<types::EventDataTx>(Tx(9, 0))));
  // Transaction events in another order than their slots still land in them.
  ASSERT_FALSE(shared->PublishEventNewBlockHeader(Header(1, 2)));
  ASSERT_FALSE(shared->PublishEventTx(Tx(1, 1)));
  ASSERT_FALSE(shared->PublishEventTx(Tx(1, 0)));
  Batch first = idr->WaitBatch(1);
  ASSERT_EQ(first.Size(), 2u);
  EXPECT_EQ(first.Ops[0]->Index, 0u);
  EXPECT_EQ(first.Ops[1]->Index, 1u);
  auto tx0 = Tx(1, 0).TxResult.Tx.bytes;
  const auto h = crypto::sha256::Sum(tx0);
  // Records are keyed by the SHA-256 of the transaction bytes; an unknown hash gives a null result
  // without an error.
  EXPECT_TRUE(errors::Must(idr->Get(std::vector<uint8_t>(h.begin(), h.end()))));

  // An empty block is an empty batch; a result outside its block is skipped.
  ASSERT_FALSE(shared->PublishEventNewBlockHeader(Header(2, 0)));
  EXPECT_EQ(idr->WaitBatch(2).Size(), 0u);
  ASSERT_FALSE(shared->PublishEventNewBlockHeader(Header(3, 1)));
  // Index 5 does not fit one slot, yet the event counts as taken, so the batch completes with its
  // slot null.
  ASSERT_FALSE(shared->PublishEventTx(Tx(3, 5)));
  Batch third = idr->WaitBatch(3);
  ASSERT_EQ(third.Size(), 1u);
  EXPECT_FALSE(third.Ops[0]);

  // Stopped before the bus: OnStop unsubscribes only while the bus runs.
  ASSERT_FALSE(svc.Stop());
  EXPECT_EQ(shared->NumClientSubscriptions(kSubscriber), 0);
  static_cast<void>(shared->Stop());
}

TEST(IndexerBatch, AddFillsTheSlotOfItsIndex) {
  Batch b(2);
  EXPECT_FALSE(b.Add(Tx(1, 1).TxResult));
  EXPECT_FALSE(b.Ops[0]);
  EXPECT_TRUE(b.Ops[1]);
  // Two slots take indexes 0 and 1, so 2 is refused.
  EXPECT_TRUE(b.Add(Tx(1, 2).TxResult));
  EXPECT_EQ(Batch(-1).Size(), 0u);
}

}  // namespace
}  // namespace zyx::vestragraph::state::txindex
