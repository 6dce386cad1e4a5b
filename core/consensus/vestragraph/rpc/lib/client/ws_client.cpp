/*
 * Keeps a JSON-RPC client running over a websocket and redials when the connection breaks. Each
 * connection has a reader thread, which passes answers to responses_, and a writer thread, which
 * takes requests from send_ and sends pings. Either one reports a break through reconnect_after_
 * to a third thread, which joins both, dials again with growing waits, resends a request held in
 * backlog_ and starts a new pair. Closing quit_ ends all three, and responses_ is closed only
 * after they are joined.
 */
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"

#include <limits>
#include <optional>

#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::rpc::lib::client {

namespace {

namespace ws = server::websocket;
using Clock = std::chrono::steady_clock;

// The opening handshake is bounded even where the waits are not, so that a
// node that accepts but never answers cannot hold a redial (and Stop) for ever.

// Waits longer than this are waited for as "until stopped" (no time point
// overflows).
constexpr auto kForever = std::chrono::hours(24 * 365 * 100);

std::string Upper(std::string_view s) {
  return encoding::HexEncodeUpper(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

// Counts the redials allowed after the first: with max 2 a break leads to at most three dials, and
// with 0 to one.
WSClientOption MaxReconnectAttempts(int max) {
  return [max](WSClient& c) { c.max_reconnect_attempts_ = max; };
}
WSClientOption ReadWait(std::chrono::nanoseconds d) {
  return [d](WSClient& c) { c.read_wait_ = d; };
}
WSClientOption WriteWait(std::chrono::nanoseconds d) {
  return [d](WSClient& c) { c.write_wait_ = d; };
}
WSClientOption PingPeriod(std::chrono::nanoseconds d) {
  return [d](WSClient& c) { c.ping_period_ = d; };
}
WSClientOption OnReconnect(std::function<void()> cb) {
  return [cb = std::move(cb)](WSClient& c) { c.on_reconnect_ = cb; };
}

errors::Result<std::shared_ptr<WSClient>> NewWSClient(std::string_view remote, std::string_view endpoint,
                                                      std::vector<WSClientOption> options) {
  auto parsed = NewParsedURL(remote);
  if (parsed.err) return parsed.err;
  std::string protocol = parsed.value.scheme == "wss" ? "wss" : "ws";
  auto dialer = MakeHTTPDialer(remote);
  if (dialer.err) return dialer.err;
  std::shared_ptr<WSClient> c(new WSClient(
      parsed.value.GetTrimmedHostWithPath(), std::string(endpoint), std::move(dialer.value), std::move(protocol)));
  // Options write the fields without a lock, which works because no thread of the client runs yet.
  for (const auto& opt : options) opt(*c);
  return c;
}

WSClient::WSClient(std::string address, std::string endpoint, Dialer d, std::string protocol)
    : BaseService(log::Logger(), "WSClient"),
      Address(std::move(address)),
      Endpoint(std::move(endpoint)),
      dialer(std::move(d)),
      cdc_(std::make_shared<amino::Codec>()),
      protocol_(std::move(protocol)) {}

// The threads hold a bare this pointer, so they must be joined before the members go away.
WSClient::~WSClient() {
  if (on_started_) Shutdown(false);
}

std::string WSClient::String() const { return format::Sprintf("WSClient{%s (%s)}", Address, Endpoint); }

// A wait of zero or less switches the deadline off.
Clock::time_point WSClient::Deadline(std::chrono::nanoseconds wait) const {
  return wait.count() > 0 ? Clock::now() + wait : ws::kNoDeadline;
}

// Doubles the wait with each attempt and adds up to a second of jitter: attempt 3 with r 0.5 gives
// 8 s + 0.5 s = 8.5 s.
std::chrono::nanoseconds WSClient::BackoffDuration(int attempt, double r) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kSecond = 1000000000;
  const int64_t jitter = static_cast<int64_t>(r * 1e9);
  if (attempt < 0) attempt = 0;
  // 2^attempt seconds fit up to attempt 33; beyond, the wait saturates.
  if (attempt >= 62 || (int64_t{1} << attempt) > kMax / kSecond) return std::chrono::nanoseconds(kMax);
  const int64_t base = (int64_t{1} << attempt) * kSecond;
  if (base > kMax - jitter) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(base + jitter);
}

// Both limits count from the same start, so connecting uses up handshake time: with a call limit
// of 200 ms and 50 ms spent connecting, 150 ms remain.
errors::Result<std::shared_ptr<ws::Conn>> WSClient::Dial() {
  const CallTimeouts limits = DefaultCallTimeouts();
  const auto start = Clock::now();
  auto net = ws::Dial(dialer.network, dialer.address, start + limits.connect);
  if (net.err) return net.err;
  // The URL is protocol "://" Address Endpoint; its host names the node in
  // the handshake while the stream goes to the dialler's fixed address.
  const std::string rest = Address + Endpoint;
  const size_t slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto buffered = ws::ClientHandshake(*net.value, host, path, start + limits.call);
  if (buffered.err) return buffered.err;
  return std::make_shared<ws::Conn>(std::move(net.value), ws::Role::kClient, std::move(buffered.value));
}

// on_started_ is set only after a successful dial, so a failed start may be tried again.
errors::Error WSClient::OnStart() {
  if (quit_.IsClosed()) return service::ErrAlreadyStopped();
  if (on_started_) return service::ErrAlreadyStarted();
  auto conn = Dial();
  if (conn.err) return conn.err;
  // Two callers may both pass the check above and dial. The exchange lets one win, and the other
  // closes the connection it opened.
  if (on_started_.exchange(true)) {
    conn.value->Close();
    return service::ErrAlreadyStarted();
  }
  conn_ = std::move(conn.value);
  // Copies conn_ into both threads, so conn_ has to be set first. It also takes threads_mu_
  // itself, so it runs before the lock below.
  StartReadWrite();
  std::lock_guard lock(threads_mu_);
  reconnector_ = std::thread([this] { ReconnectRoutine(); });
  return {};
}

// Treats a failed first dial like a broken connection: the error is queued for the reconnect
// thread, which goes on dialling. The error is still returned, so a caller must not take it to
// mean that the client has given up.
errors::Error WSClient::OnStartRetrying() {
  errors::Error err = OnStart();
  if (!err || err.Is(service::ErrAlreadyStopped()) || err.Is(service::ErrAlreadyStarted())) return err;
  if (on_started_.exchange(true)) return err;
  // No reader or writer runs yet: the reconnect thread finds none to join.
  (void)reconnect_after_.TrySend(err);
  std::lock_guard lock(threads_mu_);
  reconnector_ = std::thread([this] { ReconnectRoutine(); });
  return err;
}

void WSClient::StartReadWrite() {
  // A new signal for each connection: the one closed by an earlier reader would end the new writer
  // at once.
  sync::Signal read_quit;
  std::lock_guard lock(threads_mu_);
  reader_ = std::thread([this, c = conn_, read_quit] { ReadRoutine(c, read_quit); });
  writer_ = std::thread([this, c = conn_, read_quit] { WriteRoutine(c, read_quit); });
}

// Moves the handles out under the lock and joins without it, so a second caller finds nothing to
// join. Must not be called from the reader or the writer, which would wait for itself.
void WSClient::JoinReadWrite() {
  std::thread r, w;
  {
    std::lock_guard lock(threads_mu_);
    r = std::move(reader_);
    w = std::move(writer_);
  }
  if (r.joinable()) r.join();
  if (w.joinable()) w.join();
}

// Covers both ways of starting. If the service was never started but OnStart ran, stop_called_
// decides whether this is the first stop or a repeated one.
errors::Error WSClient::Stop() {
  errors::Error err = BaseService::Stop();
  if (err && err.Is(service::ErrNotStarted())) {
    // Started through OnStart alone: the service never ran, the client did.
    if (!on_started_) return err;
    err = stop_called_.exchange(true) ? service::ErrAlreadyStopped() : errors::Error();
  }
  if (on_started_) Shutdown(false);
  return err;
}

void WSClient::Shutdown(bool from_reconnect_thread) {
  quit_.Close();
  // The reconnect thread cannot join itself. When it shuts down after giving up, its handle stays
  // in reconnector_ until Stop or the destructor joins it.
  if (!from_reconnect_thread) {
    std::thread r;
    {
      std::lock_guard lock(threads_mu_);
      r = std::move(reconnector_);
    }
    if (r.joinable()) r.join();
  }
  // Comes after the reconnect thread has ended, as that thread could otherwise start a new reader
  // and writer behind this join.
  JoinReadWrite();
  // Only now: no reader is left to hand a response over.
  responses_.Close();
}

// Listeners run on the reconnect thread with listeners_mu_ held and before the new writer starts.
// A listener must not add another one or wait for an answer from the node.
void WSClient::AddReconnectListener(std::function<void()> cb) {
  std::lock_guard lock(listeners_mu_);
  reconnect_listeners_.push_back(std::move(cb));
}

bool WSClient::IsReconnecting() const {
  std::shared_lock lock(mtx_);
  return reconnecting_;
}

bool WSClient::IsActive() const {
  const bool running = IsRunning() || (on_started_ && !quit_.IsClosed());
  return running && !IsReconnecting();
}

// Success means the request was handed to send_, not that it was written or answered. The wait
// ends early when ctx is done or the client stops.
errors::Error WSClient::Send(const sync::Context& ctx, const types::RPCRequest& req) {
  if (!on_started_) return ErrWSClientNotRunning();
  sync::Select sel;
  const int sent = sel.Send(send_, req);
  const int done = sel.Wait(ctx.Done());
  sel.Wait(quit_);
  const int fired = sel.Run();
  if (fired == sent && sel.Ok()) {
    Logger.Info("sent a request", {"req", req.String()});
    return {};
  }
  if (fired == done) return ctx.Err();
  return ErrWSClientNotRunning();
}

errors::Error WSClient::Call(const sync::Context& ctx, const std::string& method, const types::NamedParams& params) {
  // The lock covers only the counter, because Send may block and the reader and the reconnect
  // thread need mtx_ as well.
  int64_t id;
  {
    std::unique_lock lock(mtx_);
    id = next_req_id_++;
  }
  auto req = types::MapToRequest(*cdc_, types::JSONRPCIntID(id), method, params);
  if (req.err) return req.err;
  return Send(ctx, req.value);
}

errors::Error WSClient::CallWithArrayParams(const sync::Context& ctx, const std::string& method,
                                            const std::vector<types::Param>& params) {
  int64_t id;
  {
    std::unique_lock lock(mtx_);
    id = next_req_id_++;
  }
  auto req = types::ArrayToRequest(*cdc_, types::JSONRPCIntID(id), method, params);
  if (req.err) return req.err;
  return Send(ctx, req.value);
}

errors::Error WSClient::Subscribe(const sync::Context& ctx, const std::string& query) {
  return Call(ctx, "subscribe", {{"query", types::Param::Of(query)}});
}
errors::Error WSClient::Unsubscribe(const sync::Context& ctx, const std::string& query) {
  return Call(ctx, "unsubscribe", {{"query", types::Param::Of(query)}});
}
errors::Error WSClient::UnsubscribeAll(const sync::Context& ctx) { return Call(ctx, "unsubscribe_all", {}); }

void WSClient::WriteRoutine(std::shared_ptr<ws::Conn> conn, sync::Signal read_quit) {
  std::optional<sync::Ticker> ticker;
  if (ping_period_.count() > 0) ticker.emplace(ping_period_);
  // Also waits on quit_, so a writer whose report is not taken can still end when the client
  // stops.
  auto broke = [&](const errors::Error& err) {
    sync::Select sel;
    sel.Send(reconnect_after_, err);
    sel.Wait(quit_);
    sel.Run();
  };
  while (true) {
    sync::Select sel;
    std::optional<types::RPCRequest> req;
    std::optional<Clock::time_point> tick;
    const int got_req = sel.Receive(send_, req);
    // Without pings there is no ticker case to register, and -100 stands in as an index that
    // should match no fired case.
    const int got_tick = ticker ? sel.Receive(ticker->C(), tick) : -100;
    const int read_ended = sel.Wait(read_quit);
    const int quit = sel.Wait(quit_);
    const int fired = sel.Run();
    if (fired == got_req && req) {
      auto text = req->MarshalJSON();
      errors::Error err = text.err ? text.err : conn->WriteMessage(ws::kTextMessage, text.value, Deadline(write_wait_));
      if (err) {
        // The request goes into the backlog before the break is reported, so the reconnect thread
        // can find it once it has redialled.
        Logger.Error("failed to send request", {"err", err});
        (void)backlog_.TrySend(*req);
        broke(err);
        break;
      }
    } else if (fired == got_tick) {
      if (auto err = conn->WriteControl(ws::kPingMessage, "", Deadline(write_wait_))) {
        Logger.Error("failed to write ping", {"err", err});
        broke(err);
        break;
      }
      {
        std::unique_lock lock(mtx_);
        sent_last_ping_at_ = Clock::now();
      }
      Logger.Debug("sent ping");
    } else if (fired == read_ended) {
      break;
    } else if (fired == quit) {
      if (auto err = conn->WriteControl(
              ws::kCloseMessage, ws::FormatCloseMessage(ws::kCloseNormalClosure, ""), Deadline(write_wait_))) {
        Logger.Error("failed to write message", {"err", err});
      }
      break;
    }
  }
  if (ticker) ticker->Stop();
  // Closing also wakes a reader blocked in ReadMessage; without it JoinReadWrite could wait on
  // that reader without end.
  conn->Close();
}

void WSClient::ReadRoutine(std::shared_ptr<ws::Conn> conn, sync::Signal read_quit) {
  conn->SetPongHandler([this](const std::string&) {
    Clock::time_point sent;
    {
      std::shared_lock lock(mtx_);
      sent = sent_last_ping_at_;
    }
    ping_pong_latency_.Observe(std::chrono::duration<double>(Clock::now() - sent).count());
    Logger.Debug("got pong");
  });
  ws::ReadResult msg;
  while (true) {
    // Renewed for each message, so read_wait_ limits the silence between messages and not the life
    // of the connection.
    conn->SetReadDeadline(Deadline(read_wait_));
    msg = conn->ReadMessage();
    if (msg.err) break;
    types::RPCResponse resp;
    if (auto err = resp.UnmarshalJSON(msg.data)) {
      Logger.Error("failed to parse response", {"err", err, "data", msg.data});
      // A message that cannot be used is logged and skipped; the connection stays up.
      continue;
    }
    if (!resp.ID || !resp.ID->IsInt()) {
      errors::Error err = !resp.ID ? errors::Error::New("no ID")
                                   : format::Errorf("expected JSONRPCIntID, but got: %s", resp.ID->TypeName());
      Logger.Error("error in response ID", {"id", resp.ID ? resp.ID->String() : std::string(), "err", err});
      continue;
    }
    Logger.Info("got response", {"id", resp.ID->IntValue(), "result", Upper(resp.Result)});
    // Waiting on quit_ too keeps a consumer that has stopped reading responses_ from blocking
    // Shutdown.
    sync::Select sel;
    sel.Send(responses_, std::move(resp));
    sel.Wait(quit_);
    sel.Run();  // stopped first: the response is dropped
  }
  // Without a close code, or with a normal one, the reader reports nothing and only closes the
  // connection. The break then comes to light when the writer next fails to send a request or a
  // ping.
  if (msg.close_code != 0 && msg.close_code != ws::kCloseNormalClosure) {
    Logger.Error("failed to read response", {"err", msg.err});
    // Ends the writer, which JoinReadWrite waits for before the redial.
    read_quit.Close();
    sync::Select sel;
    sel.Send(reconnect_after_, msg.err);
    sel.Wait(quit_);
    sel.Run();
  }
  conn->Close();
}

void WSClient::ReconnectRoutine() {
  while (true) {
    std::optional<errors::Error> original;
    sync::Select sel;
    const int broke = sel.Receive(reconnect_after_, original);
    sel.Wait(quit_);
    if (sel.Run() != broke || !original) return;
    // The old pair must be gone before Reconnect replaces conn_ and new handles are stored:
    // assigning to a std::thread that is still joinable terminates the program.
    JoinReadWrite();
    if (auto err = Reconnect()) {
      Logger.Error("failed to reconnect", {"err", err, "original_err", *original});
      Shutdown(true);
      (void)BaseService::Stop();
      return;
    }
    // Reader and writer may both have reported the same break, and a leftover report would tear
    // down the new connection. This has to come before ProcessBacklog, whose own report must
    // survive.
    while (reconnect_after_.TryReceive()) {
    }
    // The held request goes out before a new writer starts, so it precedes newer ones and nothing
    // else writes to conn_ meanwhile. On failure no pair is started and the loop takes up the
    // queued error.
    if (!ProcessBacklog()) {
      if (quit_.IsClosed()) return;
      StartReadWrite();
    }
  }
}

errors::Error WSClient::Reconnect() {
  {
    std::unique_lock lock(mtx_);
    reconnecting_ = true;
  }
  auto done = [this](errors::Error err) {
    std::unique_lock lock(mtx_);
    reconnecting_ = false;
    return err;
  };
  // Waits before each dial, the first included: about 1, 2 and 4 s plus jitter for the first
  // three.
  for (int attempt = 0;; ++attempt) {
    const auto wait = BackoffDuration(attempt, rand::Float64());
    Logger.Info("reconnecting", {"attempt", attempt + 1, "backoff_duration", time::Duration(wait.count()).String()});
    // A stopped client stops waiting: nothing may run after ResponsesCh is closed.
    const bool stopped = wait >= kForever ? (quit_.Wait(), true) : quit_.WaitFor(wait);
    if (stopped) return done(errors::Error::New("client stopped while reconnecting"));
    auto conn = Dial();
    if (!conn.err) {
      conn_ = std::move(conn.value);
      Logger.Info("reconnected");
      // This callback gets a detached thread that nothing waits for, unlike the listeners below,
      // which hold up the restart until they return.
      if (on_reconnect_) std::thread(on_reconnect_).detach();
      {
        std::lock_guard lock(listeners_mu_);
        for (const auto& cb : reconnect_listeners_) cb();
      }
      return done({});
    }
    Logger.Error("failed to redial", {"err", conn.err});
    // Checked after the dial: with a maximum of 2, attempts 0 and 1 go round again and a failure
    // of attempt 2 ends the loop.
    if (attempt + 1 > max_reconnect_attempts_) {
      return done(errors::WrapPrefix("reached maximum reconnect attempts", conn.err));
    }
  }
}

// Resends at most one request and reports success when none is held. If it fails, the error and
// the request are both offered back to their queues for the next round.
errors::Error WSClient::ProcessBacklog() {
  auto req = backlog_.TryReceive();
  if (!req) return {};
  auto text = req->MarshalJSON();
  errors::Error err = text.err ? text.err : conn_->WriteMessage(ws::kTextMessage, text.value, Deadline(write_wait_));
  if (err) {
    Logger.Error("failed to resend request", {"err", err});
    (void)reconnect_after_.TrySend(err);
    (void)backlog_.TrySend(*req);
    return err;
  }
  Logger.Info("resend a request", {"req", req->String()});
  return {};
}

}  // namespace zyx::vestragraph::rpc::lib::client
