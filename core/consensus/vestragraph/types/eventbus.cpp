/*
 * Publishes the engine's chain events through a pubsub server that the bus owns, and builds the
 * queries that select them. A publish call turns the application's events into tags with
 * Stringify, adds the engine's own tags such as cv.event, and hands the server a shared copy of
 * the record. Validator set updates carry the cv.event tag alone. The server starts and stops with
 * the bus, and subscription calls pass straight to it.
 */
#include "core/consensus/vestragraph/types/eventbus.h"

#include <mutex>

#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/pubsub/query/query.h"

namespace zyx::vestragraph::types {

namespace {

struct Queries {
  pubsub::QueryPtr new_block, new_block_header, tx, validator_set_updates;
};

// Built once, on first use, under the language's guarantee for local statics. The object is never
// deleted, so the references handed out stay valid even while other statics are destroyed at exit.
const Queries& TheQueries() {
  // The values fill the members by position, so this order must follow the declaration in Queries.
  static const Queries* q = new Queries{QueryForEvent(kEventNewBlock), QueryForEvent(kEventNewBlockHeader),
                                        QueryForEvent(kEventTx), QueryForEvent(kEventValidatorSetUpdates)};
  return *q;
}

// Both the published tx.hash tag and EventQueryTxFor spell the hash through this function; if one
// side changed alone, the query would no longer match.
std::string UpperHex(const std::vector<uint8_t>& b) { return format::Sprintf("%X", b); }

// Null bytes read as empty text, so Stringify skips a null key just like an empty one and keeps a
// null value as an empty string.
std::string Text(const protowire::Bytes& b) {
  if (!b) return {};
  return std::string(b->begin(), b->end());
}

}  // namespace

// For NewBlock the query text is cv.event='NewBlock'. The type is placed between the quotes as it
// stands.
pubsub::QueryPtr QueryForEvent(std::string_view event_type) {
  return pubsub::query::MustParse(format::Sprintf("%s='%s'", kEventTypeKey, event_type));
}

pubsub::QueryPtr EventQueryTxFor(const Tx& tx) {
  return pubsub::query::MustParse(
      format::Sprintf("%s='%s' AND %s='%s'", kEventTypeKey, kEventTx, kTxHashKey, UpperHex(tx.Hash())));
}

const pubsub::QueryPtr& EventQueryNewBlock() { return TheQueries().new_block; }
const pubsub::QueryPtr& EventQueryNewBlockHeader() { return TheQueries().new_block_header; }
const pubsub::QueryPtr& EventQueryTx() { return TheQueries().tx; }
const pubsub::QueryPtr& EventQueryValidatorSetUpdates() { return TheQueries().validator_set_updates; }
// Calling this early moves the parsing away from the first caller that needs a query.
void MakeEventQueries() { (void)TheQueries(); }

EventBus::EventBus(int capacity)
    : BaseService(log::NewNopLogger(), "EventBus"), pubsub_(pubsub::NewServer({pubsub::BufferCapacity(capacity)})) {}

std::unique_ptr<EventBus> NewEventBusWithBufferCapacity(int capacity) { return std::make_unique<EventBus>(capacity); }

void EventBus::SetLogger(log::Logger l) {
  // The server takes its logger first, because the line after moves l away.
  pubsub_->SetLogger(l.With({"module", "pubsub"}));
  BaseService::SetLogger(std::move(l));
}

errors::Error EventBus::OnStart() { return pubsub_->Start(); }

// OnStop returns nothing, so an error from the server's Stop is dropped here.
void EventBus::OnStop() { (void)pubsub_->Stop(); }

errors::Result<pubsub::SubscriptionPtr> EventBus::Subscribe(const sync::Context& ctx, std::string_view subscriber,
                                                            pubsub::QueryPtr query, int capacity) {
  return pubsub_->Subscribe(ctx, subscriber, std::move(query), capacity);
}

errors::Result<pubsub::SubscriptionPtr> EventBus::SubscribeUnbuffered(
    const sync::Context& ctx, std::string_view subscriber, pubsub::QueryPtr query) {
  return pubsub_->SubscribeUnbuffered(ctx, subscriber, std::move(query));
}

errors::Error EventBus::Unsubscribe(const sync::Context& ctx, std::string_view subscriber, const pubsub::Query& query) {
  return pubsub_->Unsubscribe(ctx, subscriber, query);
}

errors::Error EventBus::UnsubscribeAll(const sync::Context& ctx, std::string_view subscriber) {
  return pubsub_->UnsubscribeAll(ctx, subscriber);
}

errors::Error EventBus::Publish(std::string_view event_type, CVEventDataPtr data) {
  // The type is the only tag, so only queries on cv.event can select what goes out this way.
  pubsub::Events events{{std::string(kEventTypeKey), {std::string(event_type)}}};
  return pubsub_->PublishWithEvents(sync::Context::Background(), std::move(data), std::move(events));
}

// Tags are named type.key, and repeated names collect their values in the order met. An event of
// type transfer with attributes sender=a and sender=b gives transfer.sender with the values a, b.
// The last two arguments serve the debug lines only.
pubsub::Events EventBus::Stringify(const std::vector<const std::vector<abci::types::Event>*>& lists,
                                   const log::Value& what_key, const log::Value& what) const {
  pubsub::Events out;
  for (const auto* list : lists) {
    for (const auto& event : *list) {
      if (event.Type.empty()) {
        Logger.Debug("Got an event with an empty type (skipping)", {"event", event, what_key, what});
        // An empty type drops the whole event with its attributes, while an empty key further down
        // drops just that attribute.
        continue;
      }
      for (const auto& attr : event.Attributes) {
        const std::string key = Text(attr.Key);
        if (key.empty()) {
          Logger.Debug("Got an event attribute with an empty key(skipping)", {"event", event, what_key, what});
          continue;
        }
        out[event.Type + "." + key].push_back(Text(attr.Value));
      }
    }
  }
  return out;
}

errors::Error EventBus::PublishEventNewBlock(const EventDataNewBlock& data) {
  // The texts name the event in Stringify's debug lines alone: built only for them.
  const bool debug = log::DebugEnabled(Logger);
  // Begin-block events are listed before end-block ones, so values under a shared tag keep that
  // order.
  pubsub::Events events = Stringify({&data.ResultBeginBlock.Events, &data.ResultEndBlock.Events}, "block",
                                    debug ? log::Value(BlockStringShort(data.Block.get())) : log::Value());
  // Appended after Stringify has built the table, so values already under this tag are kept.
  events[std::string(kEventTypeKey)].emplace_back(kEventNewBlock);
  return pubsub_->PublishWithEvents(
      sync::Context::Background(), CVEventDataPtr(std::make_shared<EventDataNewBlock>(data)), std::move(events));
}

errors::Error EventBus::PublishEventNewBlockHeader(const EventDataNewBlockHeader& data) {
  const bool debug = log::DebugEnabled(Logger);
  pubsub::Events events = Stringify({&data.ResultBeginBlock.Events, &data.ResultEndBlock.Events}, "header",
                                    debug ? log::Value(HeaderStringIndented(data.Header.get(), "")) : log::Value());
  events[std::string(kEventTypeKey)].emplace_back(kEventNewBlockHeader);
  // Subscribers may hold the record after this call returns, so it is copied. The copy still
  // points to the same Header object, which must therefore not be changed once published.
  return pubsub_->PublishWithEvents(
      sync::Context::Background(), CVEventDataPtr(std::make_shared<EventDataNewBlockHeader>(data)), std::move(events));
}

errors::Error EventBus::PublishEventTx(const EventDataTx& data) {
  const TxResult& r = data.TxResult;
  // Every transaction of a block is published under the core lock: its text
  // (the whole transaction in hexadecimal, about 3 us for a transfer) is
  // built only for the debug lines that name it.
  pubsub::Events events =
      Stringify({&r.Result.Events}, "tx", log::DebugEnabled(Logger) ? log::Value(r.Tx.String()) : log::Value());
  events[std::string(kEventTypeKey)].emplace_back(kEventTx);
  events[std::string(kTxHashKey)].push_back(UpperHex(r.Tx.Hash()));
  // The height is written as decimal text, since tag values are strings: height 12 becomes "12".
  events[std::string(kTxHeightKey)].push_back(std::to_string(r.Height));
  return pubsub_->PublishWithEvents(
      sync::Context::Background(), CVEventDataPtr(std::make_shared<EventDataTx>(data)), std::move(events));
}

// This record holds no application events, so there is nothing for Stringify to turn into tags.
errors::Error EventBus::PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates& data) {
  return Publish(kEventValidatorSetUpdates, std::make_shared<EventDataValidatorSetUpdates>(data));
}

}  // namespace zyx::vestragraph::types
