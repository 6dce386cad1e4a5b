// In-process publish/subscribe: clients subscribe with a query of the event
// query language (libs/pubsub/query); a publisher publishes a value with its
// event attributes, and the server delivers it to every subscription whose
// query matches them.
//
//   auto s = pubsub::NewServer();
//   s->Start();
//   auto sub = s->Subscribe(ctx, "client", query::MustParse("cv.event = 'Tx'"));
//   if (sub.err) return sub.err;
//   s->PublishWithEvents(ctx, tx, {{"cv.event", {"Tx"}}});
//   std::optional<pubsub::Message> m = sub.value->Out().Receive();
//   const Tx& got = std::any_cast<const Tx&>(m->Data());
//
// The server is a service named "PubSub". One thread, the loop, owns all
// delivery state; every operation reaches it as a command through one
// queue (capacity 0 by default: a caller waits until the loop takes its
// command). Each published message is matched once per distinct query text.
// A buffered subscriber that falls behind by more than its capacity is
// dropped (ErrOutOfCapacity) rather than slowing the loop; an unbuffered
// one holds up all delivery until it takes each message.
//
// Client records (client ID to the query texts it holds) serve the
// duplicate check and the counts; a subscription dropped for a full queue
// stays in its client's record until the client unsubscribes.
#pragma once

#include <any>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "libs/errors/errors.h"
#include "libs/pubsub/query_interface.h"
#include "libs/pubsub/subscription.h"
#include "libs/service/service.h"
#include "libs/sync/context.h"
#include "libs/sync/queue.h"

namespace zyx::pubsub {

// Both carry the call stack recorded when they were first made.
inline const errors::Error& ErrSubscriptionNotFound() {
  static const errors::Error e = errors::Error::NewWithStack("subscription not found");
  return e;
}
inline const errors::Error& ErrAlreadySubscribed() {
  static const errors::Error e = errors::Error::NewWithStack("already subscribed");
  return e;
}
ZYX_SENTINEL(ErrUnsubscribed, "client unsubscribed")
ZYX_SENTINEL(ErrOutOfCapacity, "client is not pulling messages fast enough")
// Subscribe when the server stopped before taking the command.
ZYX_SENTINEL(ErrServerStopped, "pubsub server stopped")

class Server;
// Applied to a new server before its command queue is made.
using Option = std::function<void(Server&)>;

// The command queue's capacity; 0 or less keeps the default 0 (hand-over).
Option BufferCapacity(int capacity);

class Server final : public service::BaseService {
 public:
  explicit Server(std::initializer_list<Option> options = {});
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The command queue's capacity.
  int BufferCapacity() const { return cmds_cap_; }

  // A buffered subscription with a queue of `capacity` (1 or more: below 1
  // throws errors::Panic). ErrAlreadySubscribed when the client holds the
  // query's text; the context's error when it ends first; ErrServerStopped
  // when the server stops first.
  errors::Result<SubscriptionPtr> Subscribe(const sync::Context& ctx, std::string_view client_id, QueryPtr query,
                                            int capacity = 1);
  // A subscription whose every delivery waits for the reader.
  errors::Result<SubscriptionPtr> SubscribeUnbuffered(const sync::Context& ctx, std::string_view client_id,
                                                      QueryPtr query);
  // Ends the client's subscription to the query's text (ErrUnsubscribed);
  // ErrSubscriptionNotFound when the client holds no such text.
  errors::Error Unsubscribe(const sync::Context& ctx, std::string_view client_id, const Query& query);
  // Ends every subscription of the client; ErrSubscriptionNotFound when it
  // has none.
  errors::Error UnsubscribeAll(const sync::Context& ctx, std::string_view client_id);
  // Returns once the loop has taken the message, before any delivery.
  // Nothing is returned when the server stops first.
  errors::Error PublishWithEvents(const sync::Context& ctx, std::any msg, Events events);
  // With no attributes, which no query matches: delivered to no one.
  errors::Error Publish(const sync::Context& ctx, std::any msg);

  int NumClients() const;
  int NumClientSubscriptions(std::string_view client_id) const;

  errors::Error OnStart() override;
  // Hands the shutdown command to the loop (waiting as long as that takes)
  // and waits for the loop to cancel every subscription and end.
  void OnStop() override;
  errors::Error OnReset() override { return {}; }

 private:
  friend Option BufferCapacity(int capacity);
  struct Cmd;
  struct State;
  enum class HandOver { kTaken, kContextDone, kQuit };

  HandOver Hand(const sync::Context& ctx, Cmd cmd);
  errors::Result<SubscriptionPtr> SubscribeWith(const sync::Context& ctx, std::string_view client_id, QueryPtr query,
                                                size_t capacity);
  void DropReservation(const std::string& client_id, const std::string& text);
  void Loop();
  void Send(State& st, const Cmd& cmd);
  static void Remove(State& st, const std::string& client_id, const std::string& text, const errors::Error& reason);

  int cmds_cap_ = 0;
  std::unique_ptr<sync::Queue<Cmd>> cmds_;

  // Client ID to its query texts; `true` once the loop has taken the
  // subscription, `false` while a Subscribe is handing it over.
  mutable std::shared_mutex mtx_;
  std::map<std::string, std::map<std::string, bool>, std::less<>> subscriptions_;

  std::thread loop_;
};

std::unique_ptr<Server> NewServer(std::initializer_list<Option> options = {});

}  // namespace zyx::pubsub
