/*
 * Shares one node websocket among many filter subscriptions. Each query has at most one topic
 * here: the first subscriber creates it and asks the node for the events, later ones join it, and
 * the last to leave ends both. One thread takes events from the client and hands them to the
 * topic's queue, from which the bus serves the subscribers; a second thread uninstalls, and a
 * third subscribes again after a reconnect. A query's install lock is taken before the index lock,
 * and node requests run with the first held but not the second, so events keep flowing meanwhile.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"

#include <array>
#include <utility>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/pubsub/query/query.h"
#include "libs/rand/random.h"
#include "libs/sync/thread_name.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace lc = ::zyx::vestragraph::rpc::lib::client;
namespace cvtypes = ::zyx::vestragraph::types;

// Never destroyed (the event threads may still read them while the exit
// handlers run).
const std::string& TxEvents() {
  static const auto* const text = new std::string(cvtypes::QueryForEvent(cvtypes::kEventTx)->String());
  return *text;
}

// Gives cv.event='Tx' AND message.module='evm'. ConsumeEvents finds the topic by comparing this
// text with the query in the node's event, so the two must agree to the letter.
const std::string& EvmEvents() {
  static const auto* const text =
      new std::string(::zyx::pubsub::query::MustParse(format::Sprintf("%s='%s' AND %s.%s='%s'", cvtypes::kEventTypeKey,
                                                                      cvtypes::kEventTx, "message", "module", "evm"))
                          ->String());
  return *text;
}

const std::string& HeaderEvents() {
  static const auto* const text = new std::string(cvtypes::QueryForEvent(cvtypes::kEventNewBlockHeader)->String());
  return *text;
}

// Writes 16 random bytes as hex without leading zeros: bytes starting 00 1f give an id starting
// "0x1f", and if every byte were zero the id would be "0x0". Throws when the system gives no
// random bytes.
std::string NewID() {
  std::array<uint8_t, 16> b{};
  if (auto err = rand::ReadSystemRandom(b)) throw errors::Panic("reading the system random source: " + err.Text());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t v : b) {
    hex += kDigits[v >> 4];
    hex += kDigits[v & 15];
  }
  const size_t first = hex.find_first_not_of('0');
  return "0x" + (first == std::string::npos ? std::string("0") : hex.substr(first));
}

void Subscription::Unsubscribe(EventSystem& es) {
  // Only the first call queues a request, so a subscription is not counted down twice.
  if (unsubscribed_.exchange(true)) return;
  // The uninstall loop's queue has room for every request: this never
  // waits. A stopped event system uninstalls nothing more.
  if (!es.uninstall_.Send(shared_from_this())) done_.Close();
}

std::shared_ptr<EventSystem> EventSystem::New(log::Logger logger, std::shared_ptr<lc::WSClient> client,
                                              EventSystemOptions options) {
  return std::shared_ptr<EventSystem>(new EventSystem(std::move(logger), std::move(client), options));
}

EventSystem::EventSystem(log::Logger logger, std::shared_ptr<lc::WSClient> client, EventSystemOptions options)
    : logger_(std::move(logger)),
      options_(options),
      client_(std::move(client)),
      executor_(std::make_shared<pubsub::Executor>(options.workers)),
      bus_(pubsub::NewEventBus(executor_)) {
  // The codec must know the node's result types before the consumer thread starts to decode with
  // it.
  vestragraph::rpc::core::types::RegisterAmino(cdc_);
  // The map is filled before the threads start and gets no entries later, so it can be looked up
  // without a lock. The `live` counts inside it do need the index lock.
  for (const auto* q : {&TxEvents(), &EvmEvents(), &HeaderEvents()}) queries_[*q] = std::make_shared<QueryState>();
  loop_ = std::thread([this] { UninstallLoop(); });
  consumer_ = std::thread([this] { ConsumeEvents(); });
  resubscriber_ = std::thread([this] { ResubscribeLoop(); });
  // The queue is a shared handle: the client may call this after the event
  // system is gone, and nothing reads it then.
  client_->AddReconnectListener([redialled = redialled_] { static_cast<void>(redialled.TrySend(true)); });
}

EventSystem::~EventSystem() {
  // Closing `quit_` wakes the consumer and the resubscriber, and closing the queue ends the
  // uninstall loop. All three use members of this object, so they are joined before it goes. An
  // uninstall under way may hold this up for as long as its node request takes.
  quit_.Close();
  uninstall_.Close();
  loop_.join();
  consumer_.join();
  resubscriber_.join();
  // Subscriptions still waiting for their uninstall end here.
  while (auto sub = uninstall_.TryReceive()) (*sub)->done_.Close();
}

void EventSystem::WithContext(sync::Context /*ctx*/) {}

// The result is not attached to anything yet; `subscribe` sets its handle. `event_` is the query
// text and must be a key of `queries_`.
SubscriptionPtr EventSystem::NewSubscription(SubscriptionKind kind, const std::string& query) const {
  auto sub = std::make_shared<Subscription>();
  sub->id_ = NewID();
  sub->typ_ = kind;
  sub->event_ = query;
  return sub;
}

// A missing bound counts as latest, -1. Allowed are latest to latest, 0 or more up to latest, and
// an ordered pair such as 3 to 5; 5 to 3 and every range with pending are refused. The criteria
// are only checked here: the subscriber gets every EVM event and must pick out the matching logs
// itself.
errors::Result<SubscriptionPtr> EventSystem::SubscribeLogs(const LogCriteria& crit,
                                                           std::optional<pubsub::Handler> handler) {
  const int64_t from = crit.FromBlock.value_or(-1);
  const int64_t to = crit.ToBlock.value_or(-1);
  const bool ok = (from == -1 && to == -1) || (from >= 0 && to >= 0 && to >= from) || (from >= 0 && to == -1);
  if (!ok) return format::Errorf("invalid from and to block combination: from > to (%d > %d)", from, to);
  return subscribe(NewSubscription(SubscriptionKind::kLogs, EvmEvents()), std::move(handler));
}

errors::Result<SubscriptionPtr> EventSystem::SubscribeNewHeads(std::optional<pubsub::Handler> handler) {
  return subscribe(NewSubscription(SubscriptionKind::kBlocks, HeaderEvents()), std::move(handler));
}

errors::Result<SubscriptionPtr> EventSystem::SubscribePendingTxs(std::optional<pubsub::Handler> handler) {
  return subscribe(NewSubscription(SubscriptionKind::kPendingTransactions, TxEvents()), std::move(handler));
}

// Number of subscribers to the query at this moment, or 0 for a query that is not one of the known
// three.
int EventSystem::Live(const std::string& query) const {
  std::shared_lock<std::shared_mutex> lk(index_mux_);
  auto it = queries_.find(query);
  return it == queries_.end() ? 0 : it->second->live;
}

errors::Result<pubsub::SubscriberHandle> EventSystem::Attach(const std::string& query,
                                                             const std::optional<pubsub::Handler>& handler) {
  return handler ? bus_->SubscribeFunc(query, *handler) : bus_->Subscribe(query);
}

errors::Error EventSystem::NodeRequest(const std::string& method, const std::string& query) {
  // Bounds the request, since callers hold the query's install lock and would otherwise keep other
  // subscribers of that query waiting.
  const auto ctx = sync::Context::Background().WithTimeout(options_.node_timeout);
  auto err = client_->Call(ctx, method, {{"query", vestragraph::rpc::lib::types::Param::Of(query)}});
  ctx.Cancel();
  return err;
}

errors::Result<SubscriptionPtr> EventSystem::subscribe(SubscriptionPtr sub, std::optional<pubsub::Handler> handler) {
  auto qs = queries_.at(sub->event_);
  // Held to the end. Of two first subscribers to a query, the second waits and then joins the
  // topic, or makes its own attempt if the first one failed. Other queries are not held up.
  std::lock_guard<std::mutex> install(qs->install_mu);
  {
    // Join the topic when it exists.
    std::unique_lock<std::shared_mutex> lk(index_mux_);
    // The node already sends these events, so joining needs no request, only a bus subscription
    // and a higher count.
    if (topic_chans_.count(sub->event_) != 0) {
      auto h = Attach(sub->event_, handler);
      if (h.err) return errors::WrapSuffix(h.err, format::Sprintf("failed to subscribe to topic: %s", sub->event_));
      sub->handle_ = std::move(h.value);
      ++qs->live;
      return sub;
    }
  }
  switch (sub->typ_) {
    case SubscriptionKind::kLogs:
    case SubscriptionKind::kPendingTransactions:
    case SubscriptionKind::kBlocks: break;
    default: return format::Errorf("invalid filter subscription type %d", static_cast<int>(sub->typ_));
  }
  // The topic and the subscriber come first, so events the node pushes
  // right after accepting the request find them; the node request runs
  // outside the index lock (the consumer and other queries go on) but under
  // the query's install lock.
  sync::Queue<pubsub::Event> source(0);
  {
    std::unique_lock<std::shared_mutex> lk(index_mux_);
    topic_chans_.emplace(sub->event_, source);
    if (auto err = bus_->AddTopic(sub->event_, source)) {
      logger_.Error("failed to add event topic to event bus", {"topic", sub->event_, "error", err.Text()});
    }
    auto h = Attach(sub->event_, handler);
    if (h.err) {
      // The node has not been asked yet, so taking the local topic down is all there is to undo.
      EndTopicLocked(sub->event_);
      return errors::WrapSuffix(
          h.err, format::Sprintf("failed to subscribe to topic after installed: %s", sub->event_));
    }
    sub->handle_ = std::move(h.value);
    index_[static_cast<int>(sub->typ_)][sub->id_] = sub;
    ++qs->live;
  }
  // On failure the steps above are undone. Nobody can have joined in the meantime, because the
  // install lock is still held, so the count returns to 0 and ending the topic cuts off no other
  // subscriber.
  if (auto err = NodeRequest("subscribe", sub->event_)) {
    std::unique_lock<std::shared_mutex> lk(index_mux_);
    index_[static_cast<int>(sub->typ_)].erase(sub->id_);
    --qs->live;
    EndTopicLocked(sub->event_);
    return err;
  }
  return sub;
}

// The caller must hold the index lock exclusively. Calling it for a query without a topic does
// nothing.
void EventSystem::EndTopicLocked(const std::string& query) {
  auto it = topic_chans_.find(query);
  if (it == topic_chans_.end()) return;
  bus_->RemoveTopic(query);
  it->second.Close();
  topic_chans_.erase(it);
}

// With two subscribers, the first to leave is only detached from the bus; the second brings the
// count to 0, which ends the topic and the node's subscription.
void EventSystem::Uninstall(const SubscriptionPtr& sub) {
  auto qs = queries_.at(sub->event_);
  std::lock_guard<std::mutex> install(qs->install_mu);
  bool last = false;
  {
    std::unique_lock<std::shared_mutex> lk(index_mux_);
    index_[static_cast<int>(sub->typ_)].erase(sub->id_);
    if (qs->live > 0) --qs->live;
    if (qs->live == 0) {
      last = true;
      EndTopicLocked(sub->event_);
    } else {
      bus_->Unsubscribe(sub->handle_);
    }
  }
  // Sent with the install lock still held. A new first subscriber therefore waits until this is
  // over; otherwise its subscribe could reach the node first and be cancelled by this unsubscribe.
  if (last) {
    if (auto err = NodeRequest("unsubscribe", sub->event_)) {
      logger_.Error("failed to unsubscribe from query", {"query", sub->event_, "error", err.Text()});
    }
  }
  // Closed even when the node request failed, so whoever waits for the end of the subscription is
  // released.
  sub->done_.Close();
}

void EventSystem::UninstallLoop() {
  sync::NameThread("zyx-filt-uninst");
  while (auto sub = uninstall_.Receive()) Uninstall(*sub);
}

// A new connection does not carry over the node's subscriptions, while the local topics and
// subscribers are still in place. So only the node requests are repeated, one for each query in
// use.
void EventSystem::ResubscribeLoop() {
  sync::NameThread("zyx-filt-resub");
  for (;;) {
    std::optional<bool> got;
    sync::Select sel;
    const int redial = sel.Receive(redialled_, got);
    sel.Wait(quit_);
    // Leaves when the event system stops or the redial queue is closed.
    if (sel.Run() != redial || !sel.Ok()) return;
    for (const auto& [query, qs] : queries_) {
      // Under the query's install lock: an install or the last uninstall
      // of the query runs wholly before or after.
      std::lock_guard<std::mutex> install(qs->install_mu);
      {
        std::shared_lock<std::shared_mutex> lk(index_mux_);
        // Without a topic nobody listens to this query, and subscribing would bring events that no
        // one takes.
        if (topic_chans_.count(query) == 0) continue;
      }
      if (auto err = NodeRequest("subscribe", query)) {
        // The link broke again: the next redial brings this back here.
        logger_.Error("failed to subscribe again after the node reconnected", {"query", query, "error", err.Text()});
      } else {
        logger_.Info("subscribed again after the node reconnected", {"query", query});
      }
    }
  }
}

// Sleeps for `d` and returns false if the event system stops meanwhile, which tells the caller to
// leave.
bool EventSystem::Pause(std::chrono::nanoseconds d) { return !quit_.WaitFor(d); }

// The inner loop reads one response channel until it closes. The outer loop then pauses and asks
// the client for its channel again, so the thread outlives a closed channel and ends only with the
// event system.
void EventSystem::ConsumeEvents() {
  sync::NameThread("zyx-filt-events");
  for (;;) {
    const auto& responses = client_->ResponsesCh();
    for (;;) {
      std::optional<vestragraph::rpc::lib::types::RPCResponse> resp;
      sync::Select sel;
      const int got = sel.Receive(responses, resp);
      sel.Wait(quit_);
      if (sel.Run() != got) return;
      if (!sel.Ok() || !resp) break;
      logger_.Info("got event from wsclient to consume");
      if (resp->Error) {
        // Without the pause, a run of error responses would keep this loop spinning.
        if (!Pause(options_.error_pause)) return;
        continue;
      }
      vestragraph::rpc::core::types::ResultEvent ev;
      if (auto err = amino::json::UnmarshalJSON(cdc_, resp->Result, &ev)) {
        logger_.Error("failed to JSON unmarshal ResponsesCh result event", {"error", err.Text()});
        continue;
      }
      if (ev.Query.empty()) continue;  // the replies to subscribe and unsubscribe
      std::optional<sync::Queue<pubsub::Event>> source;
      {
        std::shared_lock<std::shared_mutex> lk(index_mux_);
        auto it = topic_chans_.find(ev.Query);
        // The queue handle is copied so the index lock can be let go before the handover, which
        // may wait. Waiting with the lock held would stop subscribes and uninstalls.
        if (it != topic_chans_.end()) source = it->second;
      }
      if (!source) {
        logger_.Debug("channel for subscription not found", {"topic", ev.Query});
        std::string names;
        for (const auto& t : bus_->Topics()) names += (names.empty() ? "" : " ") + t;
        logger_.Debug("list of available channels", {"channels", "[" + names + "]"});
        continue;
      }
      // Copied because the event is moved into the send below, while the log line after it still
      // needs the query.
      const std::string query = ev.Query;
      sync::Select hand;
      const int sent = hand.Send(*source, std::move(ev));
      hand.Wait(quit_);
      // One thread serves all topics, so a subscriber that is not ready may hold up the others
      // only this long. After that its event is dropped and the loop goes on.
      hand.Timeout(options_.handover);
      const int fired = hand.Run();
      if (fired == sync::Select::kTimedOut) {
        logger_.Debug("dropped event during lagging subscription", {"topic", query});
      } else if (fired != sent) {
        return;
      }
    }
    if (!Pause(options_.restart_pause)) return;
  }
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
