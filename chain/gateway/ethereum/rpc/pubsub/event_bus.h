// The topic event bus: an in-memory hub keyed by topic names (node event
// query texts). Each topic is fed by one source channel that its owner
// fills and finally closes; a publishing thread per topic copies every event
// to every subscriber of the topic without ever waiting for one.
//
//   auto bus = NewEventBus();
//   sync::Queue<Event> source;                 // capacity 0
//   (void)bus->AddTopic("cv.event='Tx'", source);
//   auto sub = bus->Subscribe("cv.event='Tx'");  // sub.value.Ch
//   source.Send(event);                          // reaches sub.value.Ch if its reader waits
//   bus->RemoveTopic("cv.event='Tx'"); source.Close();   // ends the topic, closes sub.value.Ch
//
// A subscriber is either a channel (capacity 0: it gets an event only when
// its reader is blocked on it at the moment of delivery) or a handler run on
// the bus's executor (it gets an event only while it is idle, that is not
// still handling an earlier one). Busy subscribers miss the event; nothing
// is buffered or reported.
//
// Errors: "topic already registered", "topic not found: %s".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/rpc/pubsub/executor.h"
#include "core/consensus/vestragraph/rpc/core/types/result_event.h"
#include "libs/errors/errors.h"
#include "libs/sync/queue.h"

namespace zyx::chain::gateway::ethereum::rpc::pubsub {

using Event = vestragraph::rpc::core::types::ResultEvent;
using EventPtr = std::shared_ptr<const Event>;

// A subscriber run by callbacks. `on_close` runs once, after the last
// `on_event` has returned; neither runs twice at once.
struct Handler {
  std::function<void(const EventPtr&)> on_event;
  std::function<void()> on_close;
};

namespace detail {
struct Subscriber;
}

// What Subscribe hands out: the channel (channel subscribers only) and the
// reference Unsubscribe takes.
struct SubscriberHandle {
  sync::Queue<Event> Ch = sync::Queue<Event>(0);
  std::shared_ptr<detail::Subscriber> Ref;
};

class EventBus {
 public:
  virtual ~EventBus() = default;
  // Registers the topic and starts its publishing thread.
  virtual errors::Error AddTopic(const std::string& name, sync::Queue<Event> source) = 0;
  // Forgets the name; subscribers already attached keep receiving until the
  // source closes.
  virtual void RemoveTopic(const std::string& name) = 0;
  // A new channel subscriber.
  virtual errors::Result<SubscriberHandle> Subscribe(const std::string& name) = 0;
  virtual std::vector<std::string> Topics() const = 0;

  // A new handler subscriber (run on the bus's executor).
  virtual errors::Result<SubscriberHandle> SubscribeFunc(const std::string& name, Handler handler) = 0;
  // Detaches one subscriber from its topic and closes it (its channel, or
  // its handler's on_close); the topic and the others go on. Harmless for a
  // subscriber already closed.
  virtual void Unsubscribe(const SubscriberHandle& sub) = 0;
};

// The bus runs handler subscribers on `executor` (a pool of two threads of
// its own when none is given). Destroying the bus closes the sources still
// registered and joins the publishing threads.
std::shared_ptr<EventBus> NewEventBus(std::shared_ptr<Executor> executor = nullptr);

}  // namespace zyx::chain::gateway::ethereum::rpc::pubsub
