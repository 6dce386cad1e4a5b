// The filter event system: subscriptions to node events by query text over
// one node websocket client, fanned out through a topic event bus.
//
// One node "subscribe" per query however many subscriptions read it: the
// first subscription of a query installs it (asks the node, registers the
// topic); later ones join the topic. Every live subscription is counted,
// joined ones too, and only the last one's uninstall sends "unsubscribe" and
// ends the topic; any other uninstall detaches just its own subscriber.
// Installs of one query are serialised, so two first subscriptions never
// both install. Node requests run under the event system's own context
// with a deadline, never under a caller's.
//
//   auto es = EventSystem::New(logger, ws_client);
//   auto sub = es->SubscribeNewHeads();          // sub.value->Event(): node events
//   ...
//   sub.value->Unsubscribe(*es);                 // sub.value->Err() closes when done
//
// The node forgets its subscriptions with the connection: after the
// client's every redial (a node restart, a broken link) each installed query
// is subscribed again, and the subscriptions go on as they were. Events of
// blocks made while the node was out of reach are not delivered: the node
// pushes only what happens once it has the subscription again.
//
// Threads: a consumer that reads the client's messages and hands each event
// to its topic (waiting at most the hand-over time), an uninstall loop, a
// loop that subscribes again after a redial, a publishing thread per topic
// (the bus) and a small pool for subscriptions delivered by handler.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"
#include "chain/gateway/ethereum/rpc/pubsub/event_bus.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "libs/amino/amino.h"
#include "libs/log/logger.h"
#include "libs/sync/sync.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

// The node event queries, exact texts the node repeats in every event.
const std::string& TxEvents();      // "cv.event='Tx'"
const std::string& EvmEvents();     // "cv.event='Tx' AND message.module='evm'"
const std::string& HeaderEvents();  // "cv.event='NewBlockHeader'"

// "0x" and the lower-case hex of 16 random bytes from the system source,
// leading zeros dropped ("0x0" when nothing is left).
std::string NewID();

struct EventSystemOptions {
  std::chrono::nanoseconds handover = std::chrono::seconds(1);       // consumer -> topic
  std::chrono::nanoseconds error_pause = std::chrono::seconds(5);    // after an error message
  std::chrono::nanoseconds restart_pause = std::chrono::seconds(1);  // after the client's channel closed
  std::chrono::nanoseconds node_timeout = std::chrono::seconds(10);  // each node request
  size_t workers = 4;                                                // handler pool
};

class EventSystem;

class Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  const std::string& ID() const { return id_; }
  SubscriptionKind Kind() const { return typ_; }
  const std::string& Query() const { return event_; }
  // The node events (channel subscriptions); closed when the subscription
  // ends.
  const sync::Queue<pubsub::Event>& Event() const { return handle_.Ch; }
  // Closed once the subscription has been uninstalled.
  sync::Signal Err() const { return done_; }
  // Starts the uninstall and returns at once; calling it again does nothing.
  void Unsubscribe(EventSystem& es);

 private:
  friend class EventSystem;
  std::string id_;
  SubscriptionKind typ_ = SubscriptionKind::kUnknown;
  std::string event_;
  pubsub::SubscriberHandle handle_;
  sync::Signal done_;
  std::atomic<bool> unsubscribed_{false};
};
using SubscriptionPtr = std::shared_ptr<Subscription>;

class EventSystem {
 public:
  static std::shared_ptr<EventSystem> New(log::Logger logger,
                                          std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client,
                                          EventSystemOptions options = {});
  // Stops the consumer and the uninstall loop (the node subscriptions stay).
  ~EventSystem();
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // Kept for callers; node requests run under the event system's own
  // context, so this changes nothing they do.
  void WithContext(sync::Context ctx);

  // With a handler, events are handed to it on the pool (while it is idle)
  // and Event() stays unused; without, they arrive on Event().
  // Logs: "invalid from and to block combination: from > to (%d > %d)".
  errors::Result<SubscriptionPtr> SubscribeLogs(const LogCriteria& crit,
                                                std::optional<pubsub::Handler> handler = std::nullopt);
  errors::Result<SubscriptionPtr> SubscribeNewHeads(std::optional<pubsub::Handler> handler = std::nullopt);
  errors::Result<SubscriptionPtr> SubscribePendingTxs(std::optional<pubsub::Handler> handler = std::nullopt);

  // Live subscriptions of a query (installed and joined).
  int Live(const std::string& query) const;
  // The node websocket client the event system reads.
  const std::shared_ptr<vestragraph::rpc::lib::client::WSClient>& Client() const { return client_; }
  pubsub::EventBus& Bus() { return *bus_; }

 private:
  friend class Subscription;
  struct QueryState {
    std::mutex install_mu;  // serialises installs and uninstalls of the query
    int live = 0;           // under index_mux_
  };

  EventSystem(log::Logger logger, std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client,
              EventSystemOptions options);
  SubscriptionPtr NewSubscription(SubscriptionKind kind, const std::string& query) const;
  errors::Result<SubscriptionPtr> subscribe(SubscriptionPtr sub, std::optional<pubsub::Handler> handler);
  errors::Result<pubsub::SubscriberHandle> Attach(const std::string& query,
                                                  const std::optional<pubsub::Handler>& handler);
  errors::Error NodeRequest(const std::string& method, const std::string& query);
  // Removes the query's topic and closes its source (index_mux_ held).
  void EndTopicLocked(const std::string& query);
  void Uninstall(const SubscriptionPtr& sub);
  void UninstallLoop();
  // Asks the node again for every installed query, after a redial.
  void ResubscribeLoop();
  void ConsumeEvents();
  bool Pause(std::chrono::nanoseconds d);  // false when stopping

  amino::Codec cdc_;
  log::Logger logger_;
  const EventSystemOptions options_;
  std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client_;
  std::shared_ptr<pubsub::Executor> executor_;
  std::shared_ptr<pubsub::EventBus> bus_;

  mutable std::shared_mutex index_mux_;
  std::map<std::string, SubscriptionPtr> index_[kLastIndexSubscription];  // installed, by kind then id
  std::map<std::string, sync::Queue<pubsub::Event>> topic_chans_;
  std::map<std::string, std::shared_ptr<QueryState>> queries_;  // fixed at construction

  sync::Queue<SubscriptionPtr> uninstall_{static_cast<size_t>(-1)};  // never makes a sender wait
  sync::Queue<bool> redialled_{1};  // filled by the client's reconnect thread, never waits
  sync::Signal quit_;
  std::thread loop_;
  std::thread consumer_;
  std::thread resubscriber_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
