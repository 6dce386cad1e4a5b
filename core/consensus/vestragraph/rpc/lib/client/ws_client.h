// The node's JSON-RPC client over one websocket connection. Calls are fire
// and forget: `Call` hands the request to the writer thread and returns;
// every answer and every pushed event arrives on `ResponsesCh()`, which the
// owner must keep reading (it holds nothing).
//
//   auto c = NewWSClient("tcp://127.0.0.1:26657", "/websocket", {PingPeriod(std::chrono::seconds(50))});
//   c.value->OnStart();                      // or Start()
//   c.value->Subscribe(ctx, "tm.event = 'NewBlock'");
//   while (auto resp = c.value->ResponsesCh().Receive()) { ... }   // ends after Stop or giving up
//   c.value->Stop();
//
// A breakdown is redialled with an exponential back-off (1-2 s, 2-3 s, 4-5 s,
// ... saturating), at most maxReconnectAttempts + 1 dials; the one request
// whose write failed is written again after the redial. On giving up and on
// Stop, however the client was started, its threads end and ResponsesCh is
// closed; nothing is handed over afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/metrics/metrics.h"
#include "libs/service/service.h"
#include "libs/sync/sync.h"

namespace zyx::vestragraph::rpc::lib::server::websocket {
class Conn;
}

namespace zyx::vestragraph::rpc::lib::client {

ZYX_SENTINEL(ErrWSClientNotRunning, "WSClient is not running")

class WSClient;
using WSClientOption = std::function<void(WSClient&)>;

WSClientOption MaxReconnectAttempts(int max);
WSClientOption ReadWait(std::chrono::nanoseconds d);
WSClientOption WriteWait(std::chrono::nanoseconds d);
WSClientOption PingPeriod(std::chrono::nanoseconds d);
WSClientOption OnReconnect(std::function<void()> cb);

class WSClient : public service::BaseService {
 public:
  ~WSClient() override;

  const std::string Address;   // host and path, "/" as "."
  const std::string Endpoint;  // the websocket route, e.g. "/websocket"
  const Dialer dialer;         // where every connection goes

  // Dials and starts the reader, writer and reconnect threads. Start calls
  // it; owners may call it directly.
  errors::Error OnStart() override;
  // OnStart, except that a failed first dial is treated as a breakdown: the
  // reconnect thread redials with its back-off, as after any later one. The
  // first dial's error is still returned.
  errors::Error OnStartRetrying();
  // Stops the threads and closes ResponsesCh, also for a client started
  // through OnStart alone. Not started: ErrNotStarted; again: ErrAlreadyStopped.
  errors::Error Stop() override;

  bool IsReconnecting() const;
  bool IsActive() const;

  // Runs `cb` on the reconnect thread after every successful redial, before
  // any request is written on the new connection (the node holds none of
  // the old connection's subscriptions). It must not wait: a request it
  // sends itself would wait for the writer, which starts after it.
  void AddReconnectListener(std::function<void()> cb);

  // Waits until the writer takes the request. The context's failure when
  // it is cancelled first; ErrWSClientNotRunning when no writer will come
  // (not started, stopped, given up).
  errors::Error Send(const sync::Context& ctx, const types::RPCRequest& req);
  errors::Error Call(const sync::Context& ctx, const std::string& method, const types::NamedParams& params);
  errors::Error CallWithArrayParams(const sync::Context& ctx, const std::string& method,
                                    const std::vector<types::Param>& params);
  errors::Error Subscribe(const sync::Context& ctx, const std::string& query);
  errors::Error Unsubscribe(const sync::Context& ctx, const std::string& query);
  errors::Error UnsubscribeAll(const sync::Context& ctx);

  // Every response read, one at a time; closed after Stop or giving up.
  const sync::Queue<types::RPCResponse>& ResponsesCh() const { return responses_; }

  const amino::Codec& Codec() const { return *cdc_; }
  void SetCodec(std::shared_ptr<amino::Codec> cdc) { cdc_ = std::move(cdc); }
  std::string String() const override;
  // "ws" or "wss".
  const std::string& Protocol() const { return protocol_; }
  // Seconds from the last ping to each pong.
  metrics::Histogram& PingPongLatencyTimer() { return ping_pong_latency_; }

  // The wait before redial `attempt` (from 0): 2^attempt s plus a jitter
  // below 1 s drawn from r in [0, 1), saturating at the largest duration.
  static std::chrono::nanoseconds BackoffDuration(int attempt, double r);

 private:
  friend errors::Result<std::shared_ptr<WSClient>> NewWSClient(std::string_view, std::string_view,
                                                               std::vector<WSClientOption>);
  friend WSClientOption MaxReconnectAttempts(int);
  friend WSClientOption ReadWait(std::chrono::nanoseconds);
  friend WSClientOption WriteWait(std::chrono::nanoseconds);
  friend WSClientOption PingPeriod(std::chrono::nanoseconds);
  friend WSClientOption OnReconnect(std::function<void()>);

  WSClient(std::string address, std::string endpoint, Dialer dialer, std::string protocol);

  errors::Result<std::shared_ptr<server::websocket::Conn>> Dial();
  void StartReadWrite();
  void JoinReadWrite();
  void ReadRoutine(std::shared_ptr<server::websocket::Conn> conn, sync::Signal read_quit);
  void WriteRoutine(std::shared_ptr<server::websocket::Conn> conn, sync::Signal read_quit);
  void ReconnectRoutine();
  errors::Error Reconnect();
  errors::Error ProcessBacklog();
  // Ends everything once: threads, then ResponsesCh.
  void Shutdown(bool from_reconnect_thread);
  std::chrono::steady_clock::time_point Deadline(std::chrono::nanoseconds wait) const;

  std::shared_ptr<server::websocket::Conn> conn_;
  std::shared_ptr<amino::Codec> cdc_;
  sync::Queue<types::RPCResponse> responses_{0};
  std::function<void()> on_reconnect_;
  std::mutex listeners_mu_;
  std::vector<std::function<void()>> reconnect_listeners_;
  sync::Queue<types::RPCRequest> send_{0};
  sync::Queue<types::RPCRequest> backlog_{1};
  sync::Queue<errors::Error> reconnect_after_{1};
  int max_reconnect_attempts_ = 25;
  std::string protocol_;

  mutable std::shared_mutex mtx_;  // sent_last_ping_at_, reconnecting_, next_req_id_
  std::chrono::steady_clock::time_point sent_last_ping_at_{};
  bool reconnecting_ = false;
  int64_t next_req_id_ = 0;

  std::chrono::nanoseconds write_wait_{0};
  std::chrono::nanoseconds read_wait_{0};
  std::chrono::nanoseconds ping_period_{0};
  metrics::Histogram ping_pong_latency_{metrics::DefBuckets()};

  // The client's own end: closed by Stop and by giving up, whether or not
  // the service was started through Start.
  sync::Signal quit_;
  std::atomic<bool> on_started_{false};
  std::atomic<bool> stop_called_{false};
  std::mutex threads_mu_;
  std::thread reader_;
  std::thread writer_;
  std::thread reconnector_;
};

// Nothing is dialled. Address failures come from NewParsedURL and
// MakeHTTPDialer unchanged.
errors::Result<std::shared_ptr<WSClient>> NewWSClient(std::string_view remote, std::string_view endpoint,
                                                      std::vector<WSClientOption> options = {});

}  // namespace zyx::vestragraph::rpc::lib::client
