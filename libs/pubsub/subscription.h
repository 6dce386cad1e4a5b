// A subscription of the publish/subscribe server and the messages it
// delivers.
#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <shared_mutex>

#include "libs/errors/errors.h"
#include "libs/pubsub/query_interface.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::pubsub {

// One delivery: the published value, unchanged, and the attributes it was
// published with (one map shared by every recipient, read-only).
class Message {
 public:
  Message() = default;
  // Both are shared with every other recipient of the publication.
  Message(std::shared_ptr<const std::any> data, std::shared_ptr<const pubsub::Events> events)
      : data_(std::move(data)), events_(std::move(events)) {}

  const std::any& Data() const;
  const pubsub::Events& Events() const;

 private:
  std::shared_ptr<const std::any> data_;
  std::shared_ptr<const pubsub::Events> events_;
};

// Deliveries arrive on Out(). The subscription ends once: by an
// unsubscribe (Err() is ErrUnsubscribed), by a full buffered queue
// (ErrOutOfCapacity) or by the server's stop (no error); its reason is set
// before Cancelled() closes. Messages already in Out() stay readable; the
// server never closes Out().
class Subscription {
 public:
  // A queue of `capacity` (0: each delivery is a hand-over to the reader).
  explicit Subscription(size_t capacity) : out_(capacity) {}

  const sync::Queue<Message>& Out() const { return out_; }
  sync::Signal Cancelled() const { return cancelled_; }
  errors::Error Err() const;

 private:
  friend class Server;
  // Sets the reason, then closes Cancelled().
  void Cancel(errors::Error reason);

  sync::Queue<Message> out_;
  sync::Signal cancelled_;
  mutable std::shared_mutex mtx_;
  errors::Error err_;
};

using SubscriptionPtr = std::shared_ptr<Subscription>;

inline SubscriptionPtr NewSubscription(size_t capacity) { return std::make_shared<Subscription>(capacity); }

}  // namespace zyx::pubsub
