/*
 * Keeps polled filters and pushed subscriptions in two tables of a State that event handlers reach
 * through weak pointers. A new entry registers a handler with the event system: a filter's handler
 * gathers results in its record until GetFilterChanges takes them, while a subscription's handler
 * sends them straight to the connection's notifier. GetLogs uses neither table; it asks the
 * outside log server if one was dialled, else the backend. Teardown ends the subscriptions, then
 * cuts State off from the event system, and only then destroys that system.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"

#include <utility>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/events.h"
#include "libs/cli/registry.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

using Clock = FilterAPIOptions::Clock;
namespace hexutil = ::zyx::ethereum::hexutil;

// One polled filter, guarded by State::filtersMu. Hash filters fill `hashes`; log filters fill
// `logs` and keep `crit` so GetFilterLogs can run the query again.
struct FilterRec {
  SubscriptionKind typ = SubscriptionKind::kUnknown;
  // Moved forward by each GetFilterChanges call; SweepExpired removes the record once this time is
  // reached.
  Clock::time_point expires;
  std::vector<ethlib::Hash> hashes;
  LogCriteria crit;
  std::vector<ethlib::Log> logs;
  SubscriptionPtr s;
};

// One pushed subscription. The table holds the strong reference and handlers hold weak ones, so
// removal from the table lets it go once running handlers finish.
struct NotifSub {
  std::string id;
  // Borrowed from the connection, which must call EndNotifications before destroying it.
  Notifier* notifier = nullptr;
  SubscriptionKind typ = SubscriptionKind::kUnknown;
  LogCriteria crit;
  std::mutex mu;  // held while notifying
  // Set under `mu`; a handler that takes `mu` afterwards returns without touching the notifier.
  bool ended = false;
  SubscriptionPtr es;
};

std::string LogsJSON(const std::vector<ethlib::Log>& logs) {
  std::string out = "[";
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i) out += ',';
    out += logs[i].MarshalJSON();
  }
  return out + "]";
}

std::string HashesJSON(const std::vector<ethlib::Hash>& hashes) {
  std::string out = "[";
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i) out += ',';
    out += hexutil::HashJSON(hashes[i]);
  }
  return out + "]";
}

// Tags become words and other numbers quoted hex. A negative that is no tag keeps its sign: -5
// gives 4 + 1 = 5, then "0x5" loses its opening quote and becomes "-0x5". Adding one before
// negating avoids overflow at the lowest value.
std::string QuantityOrTag(ethlib::BlockNumber n) {
  if (n == ethlib::LatestBlockNumber) return "\"latest\"";
  if (n == ethlib::PendingBlockNumber) return "\"pending\"";
  if (n < 0) return "\"-" + hexutil::Uint64JSON(static_cast<uint64_t>(-(n + 1)) + 1).substr(1);
  return hexutil::Uint64JSON(static_cast<uint64_t>(n));
}

}  // namespace

// The part of the API that handlers may still touch while it is being destroyed. They lock a weak
// pointer to it, so a handler that runs late finds either a live State or nothing.
struct PublicFilterAPI::State {
  log::Logger logger;
  // The API's event system while it lives. Not a shared reference: a pool
  // task must never end up destroying the event system (and its own pool).
  std::mutex events_mu;
  // Null once the destructor has cut the link; Unsubscribe then does nothing.
  EventSystem* events = nullptr;
  std::function<Clock::time_point()> now;

  mutable std::mutex filtersMu;
  std::map<std::string, FilterRec> filters;

  std::mutex notifMu;
  std::map<std::string, std::shared_ptr<NotifSub>> notifs;

  void Unsubscribe(const SubscriptionPtr& s) {
    if (!s) return;
    // Held through the call, so the destructor cannot clear the pointer and destroy the event
    // system while it is in use.
    std::lock_guard<std::mutex> lk(events_mu);
    if (events != nullptr) s->Unsubscribe(*events);
  }

  // A collector's or forwarder's end: the filter goes (when still filed).
  void DropFilter(const std::string& id) {
    // The mutex is not recursive, so callers must not hold filtersMu. An id that is no longer
    // filed erases nothing.
    std::lock_guard<std::mutex> lk(filtersMu);
    filters.erase(id);
  }

  // Ends a notification subscription once; `ns->mu` must not be held.
  void EndNotif(const std::shared_ptr<NotifSub>& ns) {
    SubscriptionPtr es;
    {
      std::lock_guard<std::mutex> lk(ns->mu);
      ns->ended = true;
      // Taking the pointer out under the lock means a second call finds null and does not
      // unsubscribe again.
      es = std::exchange(ns->es, nullptr);
    }
    {
      std::lock_guard<std::mutex> lk(notifMu);
      notifs.erase(ns->id);
    }
    // Runs with neither `ns->mu` nor notifMu held, so events_mu is not nested inside them here.
    Unsubscribe(es);
  }
};

std::shared_ptr<PublicFilterAPI> PublicFilterAPI::NewPublicAPI(
    log::Logger logger, std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client,
    std::shared_ptr<const Backend> backend, FilterAPIOptions options) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<PublicFilterAPI> api(new PublicFilterAPI());
  api->logger_ = logger.With({"api", "filter"});
  api->backend_ = std::move(backend);
  api->options_ = std::move(options);
  api->state_ = std::make_shared<State>();
  api->state_->logger = api->logger_;
  api->state_->now = api->options_.now ? api->options_.now : [] { return Clock::now(); };
  api->events_ = EventSystem::New(api->logger_, std::move(client), api->options_.events);
  api->state_->events = api->events_.get();

  auto ext = client::Dial(cli::Config().GetString("extern-logs-server"));
  if (ext.err) {
    // A failed dial is only logged: ext_log_server_ stays null and GetLogs answers from the
    // backend.
    api->logger_.Error("failed to dail ext log server", {"error", ext.err.Text()});
  } else {
    api->ext_log_server_ = std::move(ext.value);
  }
  if (api->options_.timeout_loop) {
    // A raw pointer, because a shared one would keep the API alive from its own thread and the
    // destructor that stops the loop would never run.
    PublicFilterAPI* self = api.get();
    // One sweep per deadline, so an idle filter can outlive its time by nearly a full period. With
    // 5 minutes, a filter made just after the start expires just after the first sweep and goes at
    // the second, near minute 10.
    api->timeout_loop_ = std::thread([self] {
      while (!self->quit_.WaitFor(self->options_.deadline)) self->SweepExpired();
    });
  }
  return api;
}

// The order matters: the timeout thread is joined before the state it sweeps is taken apart, and
// subscriptions end while the event system can still be told.
PublicFilterAPI::~PublicFilterAPI() {
  heights_.reset();  // it holds the event system
  quit_.Close();
  if (timeout_loop_.joinable()) timeout_loop_.join();
  // Copied out first, since EndNotif locks notifMu itself and erases from the map being walked.
  std::vector<std::shared_ptr<NotifSub>> notifs;
  {
    std::lock_guard<std::mutex> lk(state_->notifMu);
    for (auto& [id, ns] : state_->notifs) notifs.push_back(ns);
  }
  for (auto& ns : notifs) state_->EndNotif(ns);
  {
    std::lock_guard<std::mutex> lk(state_->events_mu);
    // From here a late handler's Unsubscribe does nothing instead of reaching a system about to be
    // destroyed.
    state_->events = nullptr;
  }
  // Stops the event system's threads and drains its pool before the
  // filters go.
  events_.reset();
}

std::shared_ptr<const backend::LatestHeightCache> PublicFilterAPI::FollowLatestHeight() {
  heights_ = std::make_unique<LatestHeightFeed>(logger_, events_);
  return heights_->Cache();
}

// Counts expired filters too until a sweep removes them.
size_t PublicFilterAPI::FilterCount() const {
  std::lock_guard<std::mutex> lk(state_->filtersMu);
  return state_->filters.size();
}

// Holds filtersMu for the whole round, so polls and new filters wait for it. A filter expiring
// exactly now is dropped.
void PublicFilterAPI::SweepExpired() {
  std::lock_guard<std::mutex> lk(state_->filtersMu);
  const auto now = state_->now();
  for (auto it = state_->filters.begin(); it != state_->filters.end();) {
    if (it->second.expires <= now) {
      // Takes events_mu while filtersMu is held, which is the permitted lock order.
      state_->Unsubscribe(it->second.s);  // returns at once
      it = state_->filters.erase(it);
    } else {
      ++it;
    }
  }
}

// Shared by block and pending transaction filters; `what` only words the errors. filtersMu is held
// from the limit check to the filing, so two callers cannot both take the last place, and an early
// event waits until the record exists.
errors::Result<std::string> PublicFilterAPI::NewHashFilter(SubscriptionKind kind, const char* what) {
  std::lock_guard<std::mutex> lk(state_->filtersMu);
  // A positive option overrides the backend's limit. With a cap of 2, the third filter is refused,
  // and expired filters not yet swept still count.
  const int cap = options_.filter_cap > 0 ? options_.filter_cap : backend_->RPCFilterCap();
  if (state_->filters.size() >= static_cast<size_t>(cap)) {
    return format::Errorf("error creating %s filter: max limit reached", what);
  }
  // The handler must be built before the subscription has an id, so both share a string that is
  // filled in later.
  auto id = std::make_shared<std::string>();  // set below, read under filtersMu
  std::weak_ptr<State> weak = state_;
  pubsub::Handler h;
  h.on_event = [weak, id, kind](const pubsub::EventPtr& ev) {
    auto st = weak.lock();
    if (!st) return;
    std::optional<ethlib::Hash> hash =
        kind == SubscriptionKind::kBlocks ? BlockHashOf(*ev, st->logger) : TxHashOf(*ev, st->logger);
    // An event that yields no hash is skipped and the filter stays.
    if (!hash) return;
    std::lock_guard<std::mutex> l(st->filtersMu);
    auto it = st->filters.find(*id);
    // The filter may have been removed while this event was on its way; the hash is then dropped.
    if (it != st->filters.end()) it->second.hashes.push_back(*hash);
  };
  h.on_close = [weak, id] {
    if (auto st = weak.lock()) st->DropFilter(*id);
  };
  auto sub = kind == SubscriptionKind::kBlocks ? events_->SubscribeNewHeads(std::move(h))
                                               : events_->SubscribePendingTxs(std::move(h));
  if (sub.err) return format::Errorf("error creating %s filter: %s", what, sub.err.Text());
  *id = sub.value->ID();
  FilterRec f;
  f.typ = kind;
  f.expires = state_->now() + options_.deadline;
  // Kept so that removal by a sweep or by UninstallFilter can end the subscription.
  f.s = sub.value;
  state_->filters[*id] = std::move(f);
  return json::Quote(*id);
}

errors::Result<std::string> PublicFilterAPI::NewPendingTransactionFilter() {
  return NewHashFilter(SubscriptionKind::kPendingTransactions, "pending tx");
}

errors::Result<std::string> PublicFilterAPI::NewBlockFilter() {
  return NewHashFilter(SubscriptionKind::kBlocks, "block");
}

// Follows the same steps as NewHashFilter, with the criteria copied into both the handler and the
// record.
errors::Result<std::string> PublicFilterAPI::NewFilter(const LogCriteria& crit) {
  std::lock_guard<std::mutex> lk(state_->filtersMu);
  const int cap = options_.filter_cap > 0 ? options_.filter_cap : backend_->RPCFilterCap();
  if (state_->filters.size() >= static_cast<size_t>(cap)) {
    return errors::Error::New("error creating filter: max limit reached");
  }
  auto id = std::make_shared<std::string>();
  std::weak_ptr<State> weak = state_;
  pubsub::Handler h;
  h.on_event = [weak, id, crit](const pubsub::EventPtr& ev) {
    auto st = weak.lock();
    if (!st) return;
    // Matching runs before the lock is taken, so a busy event does not hold up other filters'
    // polls.
    auto logs = MatchingLogs(*ev, crit, st->logger);
    if (logs.empty()) return;
    std::lock_guard<std::mutex> l(st->filtersMu);
    auto it = st->filters.find(*id);
    if (it == st->filters.end()) return;
    for (const auto& log : logs) it->second.logs.push_back(*log);
  };
  h.on_close = [weak, id] {
    if (auto st = weak.lock()) st->DropFilter(*id);
  };
  auto sub = events_->SubscribeLogs(crit, std::move(h));
  if (sub.err) return sub.err;
  *id = sub.value->ID();
  FilterRec f;
  f.typ = SubscriptionKind::kLogs;
  f.expires = state_->now() + options_.deadline;
  f.crit = crit;
  f.s = sub.value;
  // Filed before filtersMu is released; a handler already waiting on that lock then finds the
  // record.
  state_->filters[*id] = std::move(f);
  return json::Quote(*id);
}

// A block hash takes precedence over a range, and a missing bound is passed as -1. The backend's
// caps on logs and block range apply to both kinds.
errors::Result<std::vector<ethlib::Log>> PublicFilterAPI::RunQuery(const sync::Context& ctx,
                                                                   const LogCriteria& crit) const {
  auto f = crit.BlockHash ? Filter::NewBlockFilter(logger_, backend_, crit)
                          : Filter::NewRangeFilter(logger_, backend_, crit.FromBlock.value_or(-1),
                                                   crit.ToBlock.value_or(-1), crit.Addresses, crit.Topics);
  return f.Logs(ctx, backend_->RPCLogsCap(), backend_->RPCBlockRangeCap());
}

// Empty criteria give {"address":null,"topics":null,"fromBlock":"0x0","toBlock":"latest"}. A block
// hash replaces both range fields, so the two forms are not mixed.
std::string PublicFilterAPI::ForwardedCriteriaJSON(const LogCriteria& crit) {
  std::string out = "{\"address\":";
  if (crit.Addresses.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < crit.Addresses.size(); ++i) {
      if (i) out += ',';
      out += hexutil::AddressJSON(crit.Addresses[i]);
    }
    out += ']';
  }
  out += ",\"topics\":";
  if (crit.Topics.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < crit.Topics.size(); ++i) {
      if (i) out += ',';
      // An empty list at a position means any topic there, written as null to keep later topics in
      // their places.
      out += crit.Topics[i].empty() ? "null" : HashesJSON(crit.Topics[i]);
    }
    out += ']';
  }
  if (crit.BlockHash) {
    out += ",\"blockHash\":" + hexutil::HashJSON(*crit.BlockHash);
  } else {
    out += ",\"fromBlock\":" + (crit.FromBlock ? QuantityOrTag(*crit.FromBlock) : std::string("\"0x0\""));
    out += ",\"toBlock\":" + (crit.ToBlock ? QuantityOrTag(*crit.ToBlock) : std::string("\"latest\""));
  }
  return out + "}";
}

errors::Result<std::string> PublicFilterAPI::GetLogs(const sync::Context& ctx, const LogCriteria& crit) {
  const std::string params = ForwardedCriteriaJSON(crit);
  logger_.Info("eth_getLogs start param", {"crit ", params});
  // Two clocks: the system clock gives a start time for the log, the steady clock a duration that
  // clock changes cannot distort.
  const auto wall = std::chrono::system_clock::now();
  const auto start = Clock::now();
  // Each return below passes through here, so failures are logged with their cost as well.
  auto finish = [&](errors::Result<std::string> r) {
    const auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const auto starttime = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    logger_.Info("eth_getLogs end ",
                 {"starttime", static_cast<int64_t>(starttime), "cost", static_cast<int64_t>(cost), "params", params});
    return r;
  };
  // The outside server's answer is final: its error is returned and the backend is not tried.
  if (ext_log_server_) return finish(ext_log_server_->Call("eth_getLogs", "[" + params + "]"));
  auto logs = RunQuery(ctx, crit);
  if (logs.err) return finish(logs.err);
  return finish(LogsJSON(logs.value));
}

// Erases the record under the lock and unsubscribes after releasing it. A repeated call returns
// false, as the id is gone.
bool PublicFilterAPI::UninstallFilter(const std::string& id) {
  SubscriptionPtr s;
  {
    std::lock_guard<std::mutex> lk(state_->filtersMu);
    auto it = state_->filters.find(id);
    if (it == state_->filters.end()) return false;
    s = it->second.s;
    state_->filters.erase(it);
  }
  state_->Unsubscribe(s);
  return true;
}

// Runs the stored criteria against the backend again. The logs gathered for polling and the expiry
// time are left as they are.
errors::Result<std::string> PublicFilterAPI::GetFilterLogs(const sync::Context& ctx, const std::string& id) {
  LogCriteria crit;
  {
    std::lock_guard<std::mutex> lk(state_->filtersMu);
    auto it = state_->filters.find(id);
    if (it == state_->filters.end()) return format::Errorf("filter %s not found", id);
    if (it->second.typ != SubscriptionKind::kLogs) {
      return format::Errorf(
          "filter %s doesn't have a LogsSubscription type: got %d", id, static_cast<int>(it->second.typ));
    }
    // Copied so that the query, which may be slow, runs without filtersMu.
    crit = it->second.crit;
  }
  auto logs = RunQuery(ctx, crit);
  if (logs.err) return logs.err;
  return LogsJSON(logs.value);
}

errors::Result<std::string> PublicFilterAPI::GetFilterChanges(const std::string& id) {
  std::lock_guard<std::mutex> lk(state_->filtersMu);
  auto it = state_->filters.find(id);
  if (it == state_->filters.end()) return format::Errorf("filter %s not found", id);
  FilterRec& f = it->second;
  // Polling is what keeps a filter alive: each call grants a full deadline from now.
  f.expires = state_->now() + options_.deadline;
  switch (f.typ) {
    case SubscriptionKind::kLogs:
    // Takes the gathered logs and leaves an empty list, so a second poll with no event between
    // returns [].
    case SubscriptionKind::kMinedAndPendingLogs: return LogsJSON(std::exchange(f.logs, {}));
    case SubscriptionKind::kPendingTransactions:
    case SubscriptionKind::kBlocks: return HashesJSON(std::exchange(f.hashes, {}));
    default: return format::Errorf("invalid filter %s type %d", id, static_cast<int>(f.typ));
  }
}

// Files the subscription, then subscribes with a handler that formats each event by kind and
// notifies. The caller gets the id made here, not the event system's, because the handler and the
// table need it first.
errors::Result<std::string> PublicFilterAPI::StartNotifications(CallContext& call, SubscriptionKind kind,
                                                                const LogCriteria& crit) {
  auto notifier = call.GetNotifier();
  if (notifier.err) return notifier.err;
  auto ns = std::make_shared<NotifSub>();
  ns->id = NewID();
  ns->notifier = notifier.value;
  ns->typ = kind;
  ns->crit = crit;
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<NotifSub> weak_ns = ns;
  pubsub::Handler h;
  h.on_event = [weak, weak_ns](const pubsub::EventPtr& ev) {
    auto st = weak.lock();
    auto n = weak_ns.lock();
    if (!st || !n) return;
    std::vector<std::string> results;
    switch (n->typ) {
      case SubscriptionKind::kPendingTransactions:
        if (auto h = TxHashOf(*ev, st->logger)) results.push_back(hexutil::HashJSON(*h));
        break;
      case SubscriptionKind::kBlocks:
        if (auto hd = HeaderOf(*ev, st->logger)) results.push_back(hd->MarshalJSON());
        break;
      default:
        for (const auto& log : MatchingLogs(*ev, n->crit, st->logger)) results.push_back(log->MarshalJSON());
        break;
    }
    bool failed = false;
    {
      // Held across Notify, so EndNotif waits for a send in progress; once it returns, this
      // subscription no longer uses the notifier.
      std::lock_guard<std::mutex> lk(n->mu);
      if (n->ended) return;
      for (const auto& r : results) {
        const std::string params = "{\"subscription\":" + json::Quote(n->id) + ",\"result\":" + r + "}";
        // Notify returns an error on failure; the remaining results are skipped and the
        // subscription ends.
        if (n->notifier->Notify("eth_subscription", params)) {
          failed = true;
          break;
        }
      }
    }
    // Only after the block above, because EndNotif locks the same mutex.
    if (failed) st->EndNotif(n);
  };
  h.on_close = [weak, weak_ns] {
    auto st = weak.lock();
    auto n = weak_ns.lock();
    if (st && n) st->EndNotif(n);
  };
  {
    std::lock_guard<std::mutex> lk(state_->notifMu);
    state_->notifs[ns->id] = ns;
  }
  // A placeholder, since each branch of the switch assigns the real result.
  errors::Result<SubscriptionPtr> sub = errors::Error::New("unreachable");
  {
    // Held until the subscription is set, so a first event's failure finds it.
    std::lock_guard<std::mutex> lk(ns->mu);
    switch (kind) {
      case SubscriptionKind::kPendingTransactions: sub = events_->SubscribePendingTxs(std::move(h)); break;
      case SubscriptionKind::kBlocks: sub = events_->SubscribeNewHeads(std::move(h)); break;
      default: sub = events_->SubscribeLogs(crit, std::move(h)); break;
    }
    // On failure `es` stays null and the entry is taken out of the table below.
    if (!sub.err) ns->es = sub.value;
  }
  if (sub.err) {
    std::lock_guard<std::mutex> lk(state_->notifMu);
    state_->notifs.erase(ns->id);
    return sub.err;
  }
  return json::Quote(ns->id);
}

errors::Result<std::string> PublicFilterAPI::NewPendingTransactions(CallContext& call) {
  return StartNotifications(call, SubscriptionKind::kPendingTransactions, {});
}

errors::Result<std::string> PublicFilterAPI::NewHeads(CallContext& call) {
  return StartNotifications(call, SubscriptionKind::kBlocks, {});
}

errors::Result<std::string> PublicFilterAPI::Logs(CallContext& call, const LogCriteria& crit) {
  return StartNotifications(call, SubscriptionKind::kLogs, crit);
}

bool PublicFilterAPI::UnsubscribeNotification(const std::string& id) {
  std::shared_ptr<NotifSub> ns;
  {
    std::lock_guard<std::mutex> lk(state_->notifMu);
    auto it = state_->notifs.find(id);
    if (it == state_->notifs.end()) return false;
    ns = it->second;
  }
  // Called after notifMu is released, because EndNotif takes it to erase the entry.
  state_->EndNotif(ns);
  return true;
}

void PublicFilterAPI::EndNotifications(const Notifier* notifier) {
  // Gathered under the lock and ended outside it, for the same reason. Subscriptions of other
  // connections are left alone.
  std::vector<std::shared_ptr<NotifSub>> mine;
  {
    std::lock_guard<std::mutex> lk(state_->notifMu);
    for (auto& [id, ns] : state_->notifs) {
      if (ns->notifier == notifier) mine.push_back(ns);
    }
  }
  for (auto& ns : mine) state_->EndNotif(ns);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
