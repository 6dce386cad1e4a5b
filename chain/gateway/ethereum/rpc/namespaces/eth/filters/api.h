// The `eth` filter service: polling filters (new blocks, pending
// transactions, logs) that expire when not polled, one-shot log queries
// (optionally forwarded to the outside endpoint named by the setting
// "extern-logs-server") and the notification subscriptions "newHeads",
// "newPendingTransactions" and "logs" for connections with a notifier.
//
//   auto api = PublicFilterAPI::NewPublicAPI(logger, ws_client, FromLumbrec(backend));
//   (void)server.RegisterName("eth", api->Methods());   // eth_newFilter, eth_getLogs, ...
//
// Filters are fed by the API's own event system; collectors and forwarders
// are handlers run on its pool, so the thread count does not grow with the
// number of filters. Lock order: the filter table's lock before the event
// system's index lock, never the reverse.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/gateway/ethereum/rpc/client/client.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/latest_height_feed.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "libs/ethereum/log.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

struct FilterAPIOptions {
  using Clock = std::chrono::steady_clock;
  // The idle time-out of a filter and the period of the timeout loop.
  std::chrono::nanoseconds deadline = std::chrono::minutes(5);
  // The time filters expire by (the steady clock when unset).
  std::function<Clock::time_point()> now;
  // The timeout loop; off, SweepExpired is called by the owner.
  bool timeout_loop = true;
  // The most filters kept; 0: the backend's RPCFilterCap.
  int filter_cap = 0;
  EventSystemOptions events;
};

class PublicFilterAPI {
 public:
  static std::shared_ptr<PublicFilterAPI> NewPublicAPI(
      log::Logger logger, std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client,
      std::shared_ptr<const Backend> backend, FilterAPIOptions options = {});
  ~PublicFilterAPI();
  PublicFilterAPI(const PublicFilterAPI&) = delete;
  PublicFilterAPI& operator=(const PublicFilterAPI&) = delete;

  // The JSON-RPC methods (results as JSON texts); the API must outlive the
  // server that calls them.
  Service Methods();

  // Filter ids; a failure to create is an error ("error creating block
  // filter: max limit reached", "error creating pending tx filter: %s", ...).
  errors::Result<std::string> NewPendingTransactionFilter();
  errors::Result<std::string> NewBlockFilter();
  errors::Result<std::string> NewFilter(const LogCriteria& crit);
  // JSON list of logs.
  errors::Result<std::string> GetLogs(const sync::Context& ctx, const LogCriteria& crit);
  bool UninstallFilter(const std::string& id);
  errors::Result<std::string> GetFilterLogs(const sync::Context& ctx, const std::string& id);
  // JSON list of logs or hashes gathered since the last poll.
  errors::Result<std::string> GetFilterChanges(const std::string& id);

  // Notification subscriptions: the subscription id, or "notifications not
  // supported" without a notifier. Each result is sent as "eth_subscription"
  // {"subscription": id, "result": ...}.
  errors::Result<std::string> NewPendingTransactions(CallContext& call);
  errors::Result<std::string> NewHeads(CallContext& call);
  errors::Result<std::string> Logs(CallContext& call, const LogCriteria& crit);
  // Ends one notification subscription; false when unknown.
  bool UnsubscribeNotification(const std::string& id);
  // Ends every subscription of a notifier; none notifies it once this has
  // returned. A connection calls it before it drops its notifier.
  void EndNotifications(const Notifier* notifier);

  // One round of the timeout loop: drops the filters whose time is up.
  void SweepExpired();
  size_t FilterCount() const;
  EventSystem& Events() { return *events_; }
  // A cache of the node's latest height fed by the API's event system, for
  // the backend; the API keeps the feed running until it goes. Call once,
  // before serving.
  std::shared_ptr<const backend::LatestHeightCache> FollowLatestHeight();

  // The forwarded request's parameter object.
  static std::string ForwardedCriteriaJSON(const LogCriteria& crit);

  struct State;

 private:
  PublicFilterAPI() = default;
  errors::Result<std::string> NewHashFilter(SubscriptionKind kind, const char* what);
  errors::Result<std::vector<::zyx::ethereum::Log>> RunQuery(const sync::Context& ctx, const LogCriteria& crit) const;
  errors::Result<std::string> StartNotifications(CallContext& call, SubscriptionKind kind, const LogCriteria& crit);

  log::Logger logger_;
  std::shared_ptr<const Backend> backend_;
  FilterAPIOptions options_;
  std::shared_ptr<client::Client> ext_log_server_;
  std::shared_ptr<State> state_;
  std::shared_ptr<EventSystem> events_;
  std::unique_ptr<LatestHeightFeed> heights_;
  sync::Signal quit_;
  std::thread timeout_loop_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
