// The events half of the typed node client: one websocket client to the
// node's "/websocket" route, the node subscriptions made through it and the
// routing of every pushed event to the output queue of its query.
//
//   auto ev = NewWSEvents(cdc, "tcp://127.0.0.1:26657", "/websocket");
//   ev->Start();
//   auto out = ev->Subscribe(ctx, "me", "cv.event = 'NewBlock'");   // capacity 1
//   std::optional<ResultEvent> e = out.value.Receive();
//
// Every query is subscribed again at once after a redial, and one second
// after an error answer from the node (except "already subscribed"), on the
// listener's thread: no event is read during that second. The listener hands
// an event to a capacity-0 queue holding the read lock, so a subscriber that
// stops reading stalls routing; events that find a buffered queue full are
// dropped. Output queues are never closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/core/types/result_event.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/service/service.h"
#include "libs/sync/sync.h"

namespace zyx::vestragraph::rpc::lib::client {
class WSClient;  // rpc/lib/client/ws_client.h
}  // namespace zyx::vestragraph::rpc::lib::client

namespace zyx::vestragraph::rpc::client {

using core::types::ResultEvent;

// Subscribing, unsubscribing or unsubscribing all before the events part was
// started.
ZYX_SENTINEL(ErrEventsNotStarted, "WSEvents: not started, no websocket client to the node")

class WSEvents : public service::BaseService, public std::enable_shared_from_this<WSEvents> {
 public:
  ~WSEvents() override;

  // Makes the websocket client (with a resubscribing reconnect callback),
  // starts it and the listener thread.
  errors::Error OnStart() override;
  // Stops the websocket client and waits for the listener.
  void OnStop() override;

  // Sends "subscribe" {"query"} (the node's answer is not awaited) and routes
  // the query's events to a new queue of the given capacity (1 when none is
  // given; 0 is a hand-over queue), replacing any earlier queue of the same
  // text. Failures of handing the request to the websocket writer come back
  // as they are (a cancelled context, ErrWSClientNotRunning).
  errors::Result<sync::Queue<ResultEvent>> Subscribe(const sync::Context& ctx, const std::string& subscriber,
                                                     const std::string& query,
                                                     std::optional<size_t> capacity = std::nullopt);
  errors::Error Unsubscribe(const sync::Context& ctx, const std::string& subscriber, const std::string& query);
  errors::Error UnsubscribeAll(const sync::Context& ctx, const std::string& subscriber);

  // Test seam: the pause before resubscribing after an error answer (1 s).
  void SetResubscribeDelayForTesting(std::chrono::nanoseconds d) { error_resubscribe_delay_ = d; }

 private:
  friend std::shared_ptr<WSEvents> NewWSEvents(std::shared_ptr<amino::Codec>, std::string, std::string);
  WSEvents(std::shared_ptr<amino::Codec> cdc, std::string remote, std::string endpoint);

  std::shared_ptr<lib::client::WSClient> Client() const;
  void EventListener(std::shared_ptr<lib::client::WSClient> ws, sync::Signal quit);
  void Route(ResultEvent event, const sync::Signal& quit);
  // Sleeps `delay` (ending early on quit), then subscribes every query again.
  void RedoSubscriptionsAfter(std::chrono::nanoseconds delay, const sync::Signal& quit);

  std::shared_ptr<amino::Codec> cdc_;
  std::string remote_;
  std::string endpoint_;
  std::chrono::nanoseconds error_resubscribe_delay_ = std::chrono::seconds(1);

  mutable std::mutex ws_mu_;  // ws_, listener_
  std::shared_ptr<lib::client::WSClient> ws_;
  std::thread listener_;

  mutable std::shared_mutex mtx_;  // subscriptions_
  std::map<std::string, sync::Queue<ResultEvent>> subscriptions_;
};

// The codec must have the result records registered (RegisterAmino).
// Nothing is dialled.
std::shared_ptr<WSEvents> NewWSEvents(std::shared_ptr<amino::Codec> cdc, std::string remote, std::string endpoint);

}  // namespace zyx::vestragraph::rpc::client
