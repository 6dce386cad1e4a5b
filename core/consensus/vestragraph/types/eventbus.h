// The engine's event bus: the ready-made event queries, and the bus that
// publishes the chain events (event_data.h) with the composite keys queries
// select on ("cv.event", "tx.hash", "tx.height" and "<type>.<key>" for every
// attribute of the application's events).
//
//   auto bus = NewEventBusWithBufferCapacity(0);
//   bus->Start();
//   auto sub = bus->Subscribe(ctx, "indexer", EventQueryTx());
//   bus->PublishEventTx(EventDataTx{...});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/errors/errors.h"
#include "libs/pubsub/pubsub.h"
#include "libs/service/service.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::types {

// cv.event='<type>' (an event type without single quotes).
pubsub::QueryPtr QueryForEvent(std::string_view event_type);
// cv.event='Tx' AND tx.hash='<SHA-256 of the transaction, upper-case hex>'.
pubsub::QueryPtr EventQueryTxFor(const Tx& tx);

// Made once, at start-up (MakeEventQueries) or on first use.
const pubsub::QueryPtr& EventQueryNewBlock();
const pubsub::QueryPtr& EventQueryNewBlockHeader();
const pubsub::QueryPtr& EventQueryTx();
const pubsub::QueryPtr& EventQueryValidatorSetUpdates();
void MakeEventQueries();

// How the block executor and the replay publish.
class BlockEventPublisher {
 public:
  virtual ~BlockEventPublisher() = default;
  virtual errors::Error PublishEventNewBlock(const EventDataNewBlock& data) = 0;
  virtual errors::Error PublishEventNewBlockHeader(const EventDataNewBlockHeader& data) = 0;
  virtual errors::Error PublishEventTx(const EventDataTx& data) = 0;
  virtual errors::Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates& data) = 0;
};

// A service named "EventBus" over one pubsub server. Published messages
// carry the data record as a CVEventDataPtr.
class EventBus final : public service::BaseService, public BlockEventPublisher {
 public:
  explicit EventBus(int capacity);

  // The bus's logger; the pubsub server gets it with "module" "pubsub".
  void SetLogger(log::Logger l) override;
  errors::Error OnStart() override;
  void OnStop() override;

  int NumClients() const { return pubsub_->NumClients(); }
  int NumClientSubscriptions(std::string_view client_id) const { return pubsub_->NumClientSubscriptions(client_id); }

  errors::Result<pubsub::SubscriptionPtr> Subscribe(const sync::Context& ctx, std::string_view subscriber,
                                                    pubsub::QueryPtr query, int capacity = 1);
  errors::Result<pubsub::SubscriptionPtr> SubscribeUnbuffered(const sync::Context& ctx, std::string_view subscriber,
                                                              pubsub::QueryPtr query);
  errors::Error Unsubscribe(const sync::Context& ctx, std::string_view subscriber, const pubsub::Query& query);
  errors::Error UnsubscribeAll(const sync::Context& ctx, std::string_view subscriber);

  // The data with the single key "cv.event" = event_type.
  errors::Error Publish(std::string_view event_type, CVEventDataPtr data);

  errors::Error PublishEventNewBlock(const EventDataNewBlock& data) override;
  errors::Error PublishEventNewBlockHeader(const EventDataNewBlockHeader& data) override;
  errors::Error PublishEventTx(const EventDataTx& data) override;
  errors::Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates& data) override;

 private:
  // The composite keys of the application's events; malformed ones are
  // skipped with a debug line carrying `what_key` and the text `what` makes
  // (made only for such a line: a transaction's text is its bytes in hex).
  pubsub::Events Stringify(const std::vector<const std::vector<abci::types::Event>*>& lists, const log::Value& what_key,
                           const std::function<std::string()>& what) const;

  std::unique_ptr<pubsub::Server> pubsub_;
};

std::unique_ptr<EventBus> NewEventBusWithBufferCapacity(int capacity);

// Accepts every call and does nothing.
class NopEventBus final : public BlockEventPublisher {
 public:
  errors::Error Subscribe(const sync::Context&, std::string_view, pubsub::QueryPtr, int = 1) { return {}; }
  errors::Error Unsubscribe(const sync::Context&, std::string_view, const pubsub::Query&) { return {}; }
  errors::Error UnsubscribeAll(const sync::Context&, std::string_view) { return {}; }
  errors::Error PublishEventNewBlock(const EventDataNewBlock&) override { return {}; }
  errors::Error PublishEventNewBlockHeader(const EventDataNewBlockHeader&) override { return {}; }
  errors::Error PublishEventTx(const EventDataTx&) override { return {}; }
  errors::Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates&) override { return {}; }
};

}  // namespace zyx::vestragraph::types
