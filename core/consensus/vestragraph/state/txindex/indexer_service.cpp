#include "core/consensus/vestragraph/state/txindex/indexer_service.h"

#include <any>
#include <optional>

#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::state::txindex {

errors::Error Batch::Add(const types::TxResult& result) {
  if (result.Index >= Ops.size()) {
    return format::Errorf("transaction index %d is outside the block's %d transactions", result.Index, Ops.size());
  }
  Ops[result.Index] = std::make_shared<types::TxResult>(result);
  return {};
}

namespace {

// The event data a message carries, when it is of kind T.
template <class T>
std::shared_ptr<const T> DataOf(const pubsub::Message& msg) {
  const auto* data = std::any_cast<types::CVEventDataPtr>(&msg.Data());
  return data ? std::dynamic_pointer_cast<const T>(*data) : nullptr;
}

}  // namespace

IndexerService::IndexerService(TxIndexerPtr idr, std::shared_ptr<types::EventBus> eventBus,
                               CommittedBlocksPtr committed)
    : BaseService(log::Logger(), "IndexerService"),
      idr_(std::move(idr)),
      eventBus_(std::move(eventBus)),
      committed_(std::move(committed)) {}

IndexerService::~IndexerService() {
  stop_.Close();
  if (worker_.joinable()) worker_.join();
}

errors::Error IndexerService::OnStart() {
  const auto ctx = sync::Context::Background();
  auto headers = eventBus_->SubscribeUnbuffered(ctx, kSubscriber, types::EventQueryNewBlockHeader());
  if (headers.err) return headers.err;
  // The subscribe, read or write error is the one to report.
  auto fail = [&](errors::Error err) {
    static_cast<void>(eventBus_->UnsubscribeAll(ctx, kSubscriber));
    return err;
  };
  auto txs = eventBus_->SubscribeUnbuffered(ctx, kSubscriber, types::EventQueryTx());
  if (txs.err) return fail(txs.err);
  // Subscribed first: a block committed from here on comes as events, one
  // committed before is among the committed blocks read now; one that is
  // both is indexed once.
  auto indexed = idr_->IndexedHeight();
  if (indexed.err) return fail(indexed.err);
  indexed_ = indexed.value;
  if (committed_ && !indexed_) {
    // Results written before heights were recorded: the index holds every
    // block committed so far, as it did when it was written.
    auto top = committed_->Height();
    if (top.err) return fail(top.err);
    if (auto err = idr_->AddBatch(Batch(0, top.value))) return fail(err);
    indexed_ = top.value;
  }
  catchUp();
  worker_ = std::thread([this, h = headers.value, t = txs.value] { run(h, t); });
  return {};
}

void IndexerService::OnStop() {
  // Stopping: a subscription already gone is fine.
  if (eventBus_->IsRunning()) static_cast<void>(eventBus_->UnsubscribeAll(sync::Context::Background(), kSubscriber));
  stop_.Close();
  if (worker_.joinable()) worker_.join();
  // A block whose header came without all its transactions, and any block
  // committed once the bus stopped, is indexed from its stored results.
  catchUp();
}

void IndexerService::catchUp(std::optional<int64_t> upTo) {
  if (!committed_ || !indexed_) return;
  if (!upTo) {
    auto top = committed_->Height();
    if (top.err) {
      Logger.Error("Failed to read the last committed height", {"err", top.err});
      return;
    }
    upTo = top.value;
  }
  for (int64_t h = *indexed_ + 1; h <= *upTo; ++h) {
    auto batch = committed_->Results(h);
    if (batch.err) {
      // Nothing else holds this block's results: the blocks after it go on.
      Logger.Error("Failed to read a committed block's results", {"height", h, "err", batch.err});
      continue;
    }
    index(batch.value);
  }
}

void IndexerService::index(const Batch& batch) {
  if (auto err = idr_->AddBatch(batch)) {
    Logger.Error("Failed to index block", {"height", batch.Height, "err", err});
  } else {
    Logger.Debug("Indexed block", {"height", batch.Height});
  }
  if (indexed_ && batch.Height > *indexed_) indexed_ = batch.Height;
}

void IndexerService::run(pubsub::SubscriptionPtr headers, pubsub::SubscriptionPtr txs) {
  sync::NameThread("zyx-txindex");
  // The next message of the subscription, or none once the service stops
  // or the subscription ends.
  auto next = [this](const pubsub::SubscriptionPtr& sub) -> std::optional<pubsub::Message> {
    sync::Select sel;
    std::optional<pubsub::Message> msg;
    const int got = sel.Receive(sub->Out(), msg);
    sel.Wait(stop_);
    sel.Wait(sub->Cancelled());
    if (sel.Run() != got || !sel.Ok()) return std::nullopt;
    return msg;
  };

  for (;;) {
    auto msg = next(headers);
    if (!msg) return;
    auto header = DataOf<types::EventDataNewBlockHeader>(*msg);
    if (!header) {
      Logger.Error("Skipping a message that is not a new block header", {"data", msg->Data().type().name()});
      continue;
    }
    const int64_t height = header->Header ? header->Header->Height : -1;
    // A block indexed from the committed ones already (its transactions
    // are taken and dropped); the blocks before it that no event brought.
    const bool known = height >= 0 && indexed_ && height <= *indexed_;
    if (height >= 0 && indexed_ && height > *indexed_ + 1) catchUp(height - 1);
    Batch batch(header->NumTxs, height);
    for (int64_t taken = 0; taken < header->NumTxs;) {
      // Stopped here, the block is left to the stop's reading of the
      // committed blocks.
      auto txMsg = next(txs);
      if (!txMsg) return;
      auto tx = DataOf<types::EventDataTx>(*txMsg);
      if (!tx) {
        Logger.Error("Skipping a message that is not a transaction", {"height", height});
        continue;
      }
      ++taken;
      if (known) continue;
      if (auto err = batch.Add(tx->TxResult))
        Logger.Error("Skipping a transaction result", {"height", height, "err", err});
    }
    if (!known) index(batch);
  }
}

}  // namespace zyx::vestragraph::state::txindex
