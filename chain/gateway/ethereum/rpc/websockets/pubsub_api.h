// Inside the websocket server: a connection's writes, the subscription
// table with its notifier threads, and the websocket form of log criteria.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/signal.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets::detail {

namespace filters = ::zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters;
namespace ws = ::zyx::vestragraph::rpc::lib::server::websocket;

// One accepted websocket: reads on its HTTP thread only; writes from any
// thread (the websocket layer serialises frames), each bounded in time.
class WsConn {
 public:
  WsConn(std::unique_ptr<ws::Conn> conn, std::chrono::nanoseconds write_wait)
      : conn_(std::move(conn)), write_wait_(write_wait) {}
  // One text message: the JSON value and a line feed.
  errors::Error WriteJSON(std::string_view json);
  void Close() { conn_->Close(); }
  ws::Conn& Raw() { return *conn_; }

 private:
  std::unique_ptr<ws::Conn> conn_;
  std::chrono::nanoseconds write_wait_;
};

// Threads that end by themselves: finished ones are joined at the next
// Spawn, the rest by JoinAll.
class ThreadGroup {
 public:
  ~ThreadGroup() { JoinAll(); }
  // `on_exit` runs after `fn`, once the thread counts as finished.
  void Spawn(std::function<void()> fn, std::function<void()> on_exit);
  size_t Live() const;
  void JoinAll();

 private:
  struct Entry {
    std::thread thread;
    bool done = false;  // under mu_
  };
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Entry>> entries_;
  size_t live_ = 0;
};

// `eth_subscribe` "logs" criteria: null or an object with "address" (an
// address or a list of them) and "topics" (positions of null, a hash or a
// list of hashes); block bounds and hashes are ignored. Errors: "invalid
// criteria", "invalid address", "invalid addresses; must be address or
// array of addresses", "invalid topics: %s", "invalid subtopic: %s",
// "invalid subtopics".
errors::Result<filters::LogCriteria> ParseWsCriteria(std::optional<std::string_view> raw, const log::Logger& logger);

struct WsSubscription {
  std::string id;
  filters::SubscriptionPtr sub;
  // Fired once the record leaves the table; its notifier then ends.
  sync::Signal unsubscribed;
  std::shared_ptr<WsConn> conn;
  filters::LogCriteria criteria;  // logs subscriptions
};
using WsSubscriptionPtr = std::shared_ptr<WsSubscription>;

class PubSubAPI {
 public:
  PubSubAPI(log::Logger logger, std::shared_ptr<filters::EventSystem> events);
  // Ends every subscription and joins the notifiers.
  ~PubSubAPI();
  PubSubAPI(const PubSubAPI&) = delete;
  PubSubAPI& operator=(const PubSubAPI&) = delete;

  // `params`: the raw elements of "params" (at least one). The new id, or
  // "invalid parameters", "unsupported method %s", the criteria's errors,
  // "error creating block filter: %v" or the event system's error.
  errors::Result<std::string> subscribe(const std::shared_ptr<WsConn>& conn,
                                        const std::vector<std::string_view>& params);
  // True when the id was in the table.
  bool unsubscribe(const std::string& id);
  // Ends every subscription of a connection that is gone.
  void DropConnection(const WsConn* conn);
  // Ends every subscription (the server stops).
  void EndAll();

  WebsocketsServer::Counts Live() const;
  bool WaitIdle(std::chrono::nanoseconds limit) const;

 private:
  errors::Result<std::string> subscribeNewHeads(const std::shared_ptr<WsConn>& conn);
  errors::Result<std::string> subscribeLogs(const std::shared_ptr<WsConn>& conn, std::optional<std::string_view> raw);
  void store(const WsSubscriptionPtr& rec, void (PubSubAPI::*notifier)(const WsSubscriptionPtr&));
  void newHeadsNotifier(const WsSubscriptionPtr& rec);
  void logsNotifier(const WsSubscriptionPtr& rec);
  // The record's connection while the id is in the table.
  std::shared_ptr<WsConn> connOf(const std::string& id) const;
  // After a failed notification write: the connection closes (unless it
  // already sent its close), the record goes, its subscription ends.
  void dropCleanup(const WsSubscriptionPtr& rec, const errors::Error& write_err);
  // Ends a record taken out of the table.
  void end(const WsSubscriptionPtr& rec);
  void notifyIdle() const;

  log::Logger logger_;
  std::shared_ptr<filters::EventSystem> events_;
  mutable std::shared_mutex filtersMu_;
  std::map<std::string, WsSubscriptionPtr> filters_;
  mutable std::mutex idle_mu_;
  mutable std::condition_variable idle_cv_;
  ThreadGroup notifiers_;  // last: joined before the rest goes
};

}  // namespace zyx::chain::gateway::ethereum::rpc::websockets::detail
