#include "core/consensus/vestragraph/state/txindex/indexer_service.h"

#include <any>
#include <optional>

#include "libs/format/format.h"
#include "libs/sync/select.h"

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

IndexerService::IndexerService(TxIndexerPtr idr, std::shared_ptr<types::EventBus> eventBus)
    : BaseService(log::Logger(), "IndexerService"), idr_(std::move(idr)), eventBus_(std::move(eventBus)) {}

IndexerService::~IndexerService() {
  stop_.Close();
  if (worker_.joinable()) worker_.join();
}

errors::Error IndexerService::OnStart() {
  const auto ctx = sync::Context::Background();
  auto headers = eventBus_->SubscribeUnbuffered(ctx, kSubscriber, types::EventQueryNewBlockHeader());
  if (headers.err) return headers.err;
  auto txs = eventBus_->SubscribeUnbuffered(ctx, kSubscriber, types::EventQueryTx());
  if (txs.err) {
    static_cast<void>(eventBus_->UnsubscribeAll(ctx, kSubscriber));  // the subscribe error is the one to report
    return txs.err;
  }
  worker_ = std::thread([this, h = headers.value, t = txs.value] { run(h, t); });
  return {};
}

void IndexerService::OnStop() {
  // Stopping: a subscription already gone is fine.
  if (eventBus_->IsRunning()) static_cast<void>(eventBus_->UnsubscribeAll(sync::Context::Background(), kSubscriber));
  stop_.Close();
  if (worker_.joinable()) worker_.join();
}

void IndexerService::run(pubsub::SubscriptionPtr headers, pubsub::SubscriptionPtr txs) {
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
    const int64_t height = header->Header ? header->Header->Height : 0;
    Batch batch(header->NumTxs);
    for (int64_t taken = 0; taken < header->NumTxs;) {
      auto txMsg = next(txs);
      if (!txMsg) return;
      auto tx = DataOf<types::EventDataTx>(*txMsg);
      if (!tx) {
        Logger.Error("Skipping a message that is not a transaction", {"height", height});
        continue;
      }
      ++taken;
      if (auto err = batch.Add(tx->TxResult))
        Logger.Error("Skipping a transaction result", {"height", height, "err", err});
    }
    if (auto err = idr_->AddBatch(batch)) {
      Logger.Error("Failed to index block", {"height", height, "err", err});
    } else {
      Logger.Debug("Indexed block", {"height", height});
    }
  }
}

}  // namespace zyx::vestragraph::state::txindex
