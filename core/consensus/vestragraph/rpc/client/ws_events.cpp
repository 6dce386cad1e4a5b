/*
 * Keeps a table from query text to output queue and feeds it from one websocket client to the
 * node. Subscribing hands the request to the client and then records the queue; the listener
 * thread reads the client's responses, decodes the results into events and routes them by query
 * text. Reconnects and error answers both lead to sending the recorded queries again. ws_mu_
 * guards the client and the listener thread, mtx_ the table, and neither is held while the
 * listener is joined.
 */
#include "core/consensus/vestragraph/rpc/client/ws_events.h"

#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::rpc::client {

namespace lc = ::zyx::vestragraph::rpc::lib::client;

namespace {
// The publish/subscribe server's answer to a query subscribed twice; such an
// answer is expected after a redial and needs no resubscription.
constexpr std::string_view kAlreadySubscribed = "already subscribed";
}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr, because OnStart takes weak_from_this().
std::shared_ptr<WSEvents> NewWSEvents(std::shared_ptr<amino::Codec> cdc, std::string remote, std::string endpoint) {
  return std::shared_ptr<WSEvents>(new WSEvents(std::move(cdc), std::move(remote), std::move(endpoint)));
}

WSEvents::WSEvents(std::shared_ptr<amino::Codec> cdc, std::string remote, std::string endpoint)
    : BaseService(log::Logger(), "WSEvents"),
      cdc_(std::move(cdc)),
      remote_(std::move(remote)),
      endpoint_(std::move(endpoint)) {}

WSEvents::~WSEvents() {
  if (IsRunning()) (void)Stop();
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(ws_mu_);
    if (ws_) (void)ws_->Stop();
    t = std::move(listener_);
  }
  // On the listener itself a join would wait for its own end, so that case detaches; a std::thread
  // still joinable at destruction would call std::terminate.
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  if (t.joinable()) t.detach();
}

std::shared_ptr<lc::WSClient> WSEvents::Client() const {
  std::lock_guard<std::mutex> lk(ws_mu_);
  return ws_;
}

errors::Error WSEvents::OnStart() {
  // The client keeps the callback and this object owns the client, so a strong reference would
  // form a cycle that frees neither.
  std::weak_ptr<WSEvents> weak = weak_from_this();
  const sync::Signal quit = Quit();
  auto made = lc::NewWSClient(remote_, endpoint_, {lc::OnReconnect([weak, quit] {
                                if (auto self = weak.lock()) self->RedoSubscriptionsAfter({}, quit);
                              })});
  if (made.err) return made.err;
  std::shared_ptr<lc::WSClient> ws = made.value;
  ws->SetCodec(cdc_);
  ws->SetLogger(Logger);
  if (auto err = ws->Start()) return err;
  // Stored only after a successful start: if the first start fails, ws_ stays null and Subscribe
  // keeps returning ErrEventsNotStarted.
  std::lock_guard<std::mutex> lk(ws_mu_);
  ws_ = ws;
  listener_ = std::thread([this, ws, quit] { EventListener(ws, quit); });
  return {};
}

void WSEvents::OnStop() {
  std::thread t;
  std::shared_ptr<lc::WSClient> ws;
  {
    std::lock_guard<std::mutex> lk(ws_mu_);
    ws = ws_;
    // Taken out under the lock but joined after its release, since the listener may need ws_mu_
    // through Client() in RedoSubscriptionsAfter. ws_ stays set, so a later Subscribe gets the
    // stopped client's own error.
    t = std::move(listener_);
  }
  if (ws) (void)ws->Stop();
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

errors::Result<sync::Queue<ResultEvent>> WSEvents::Subscribe(
    const sync::Context& ctx, const std::string& /*subscriber*/, const std::string& query,
    std::optional<size_t> capacity) {
  auto ws = Client();
  if (!ws) return ErrEventsNotStarted();
  if (auto err = ws->Subscribe(ctx, query)) return err;
  sync::Queue<ResultEvent> out(capacity.value_or(1));
  // Route holds the read lock while it hands an event to a capacity-0 queue, so this waits until
  // that event is taken or the service stops.
  std::unique_lock<std::shared_mutex> lk(mtx_);
  subscriptions_.insert_or_assign(query, out);
  return out;
}

errors::Error WSEvents::Unsubscribe(const sync::Context& ctx, const std::string& /*subscriber*/,
                                    const std::string& query) {
  auto ws = Client();
  if (!ws) return ErrEventsNotStarted();
  if (auto err = ws->Unsubscribe(ctx, query)) return err;
  std::unique_lock<std::shared_mutex> lk(mtx_);
  subscriptions_.erase(query);
  return {};
}

errors::Error WSEvents::UnsubscribeAll(const sync::Context& ctx, const std::string& /*subscriber*/) {
  auto ws = Client();
  if (!ws) return ErrEventsNotStarted();
  if (auto err = ws->UnsubscribeAll(ctx)) return err;
  std::unique_lock<std::shared_mutex> lk(mtx_);
  subscriptions_.clear();
  return {};
}

void WSEvents::EventListener(std::shared_ptr<lc::WSClient> ws, sync::Signal quit) {
  for (;;) {
    std::optional<lib::types::RPCResponse> resp;
    sync::Select sel;
    const int got = sel.Receive(ws->ResponsesCh(), resp);
    sel.Wait(quit);
    // Ends on quit, on a closed response channel and on an empty response.
    if (sel.Run() != got || !sel.Ok() || !resp) return;

    if (resp->Error) {
      const std::string text = resp->Error->Error();
      Logger.Error("WS error", {"err", text});
      // The error is not tied to a query, so all are sent again. With one query refused and
      // another live, the live one is answered "already subscribed"; without this exception that
      // answer would start another round, and so on without end.
      if (text.find(kAlreadySubscribed) == std::string::npos) {
        RedoSubscriptionsAfter(error_resubscribe_delay_, quit);
      }
      continue;
    }
    ResultEvent event;
    if (auto err = amino::json::UnmarshalJSON(*cdc_, resp->Result, &event)) {
      Logger.Error("failed to unmarshal response", {"err", err.Text()});
      continue;
    }
    // The node's {} answer to a request carries no query text, so Route finds no queue for it.
    Route(std::move(event), quit);
  }
}

void WSEvents::Route(ResultEvent event, const sync::Signal& quit) {
  std::shared_lock<std::shared_mutex> lk(mtx_);
  auto it = subscriptions_.find(event.Query);
  if (it == subscriptions_.end()) return;
  const sync::Queue<ResultEvent>& out = it->second;
  if (out.Capacity() == 0) {
    // Hand over and wait for the subscriber, read lock held; only stopping
    // the service ends the wait.
    sync::Select sel;
    sel.Send(out, std::move(event));
    sel.Wait(quit);
    sel.Run();
    return;
  }
  const std::string query = event.Query;
  if (!out.TrySend(std::move(event))) {
    Logger.Error("wanted to publish ResultEvent, but out channel is full", {"result", "ResultEvent", "query", query});
  }
}

void WSEvents::RedoSubscriptionsAfter(std::chrono::nanoseconds delay, const sync::Signal& quit) {
  if (delay > std::chrono::nanoseconds::zero()) {
    sync::Select sel;
    sel.Wait(quit);
    sel.Timeout(delay);
    if (sel.Run() != sync::Select::kTimedOut) return;
  }
  // Null when a reconnect comes before OnStart has stored the client.
  auto ws = Client();
  if (!ws) return;
  std::shared_lock<std::shared_mutex> lk(mtx_);
  for (const auto& [query, out] : subscriptions_) {
    if (auto err = ws->Subscribe(sync::Context::Background(), query)) {
      Logger.Error("Failed to resubscribe", {"err", err.Text()});
    }
  }
}

}  // namespace zyx::vestragraph::rpc::client
