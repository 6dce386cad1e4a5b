/*
 * Serves JSON-RPC calls over one websocket per HTTP request. WebsocketHandler upgrades the
 * request, builds a WSConnection and starts it; Start stays inside the write loop until the
 * connection ends. The read loop, on its own thread, decodes a message, calls the function from
 * the shared table and queues the answer; the write loop takes answers, pongs and ping ticks and
 * alone writes them to the socket. Either loop can end the connection: a failed read stops the
 * service, a failed write makes Start return. After that the socket must be closed before the read
 * thread is joined.
 */
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"

#include <memory>
#include <optional>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/stack_text.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_upgrade.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/log/debug_enabled.h"
#include "libs/service/service.h"
#include "libs/sync/sync.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

namespace ws = websocket;
using types::RPCResponse;
using Clock = std::chrono::steady_clock;

constexpr size_t kWriteChanCapacity = 1000;

// The call stack, made into text only when a log line is written.
using detail::StackText;

class WSConnection final
    : public service::BaseService,
      public types::WSRPCConnection,
      public std::enable_shared_from_this<WSConnection> {
 public:
  WSConnection(std::string remote, std::shared_ptr<ws::Conn> conn, const FuncMap& funcs, const amino::Codec& cdc,
               WSConnSettings settings, WSTimings timings)
      : BaseService(log::Logger(), "wsConnection"),
        remote_addr_(std::move(remote)),
        conn_(std::move(conn)),
        write_chan_(kWriteChanCapacity),
        funcs_(&funcs),
        cdc_(&cdc),
        timings_(timings),
        settings_(std::move(settings)),
        // Made with the connection: OnStop may cancel it while the read
        // loop uses it.
        ctx_(sync::Context::Background().WithCancel()) {}

  const amino::Codec& Codec() const override { return *cdc_; }
  sync::Context Context() const override { return ctx_; }
  std::string GetRemoteAddr() const override { return remote_addr_; }

  // Returns false when the connection has stopped or the queue is full, so callers can push
  // without waiting. True means queued, not sent: the write loop may still end before it reaches
  // the response.
  bool TryWriteRPCResponse(const RPCResponse& resp) override {
    if (Quit().IsClosed()) return false;
    return write_chan_.TrySend(resp);
  }

  // Waits for a free slot while the queue is full. Waiting on Quit in the same Select is what
  // frees the caller once the connection stops; the response is then dropped without a sign to the
  // caller.
  void WriteRPCResponse(const RPCResponse& resp) override {
    sync::Select sel;
    sel.Send(write_chan_, resp);
    sel.Wait(Quit());
    sel.Run();
  }

  errors::Error OnStart() override {
    // Installed before the read loop runs: the peer's pings are answered by
    // the write loop alone, one pending pong at most.
    conn_->SetPingHandler([pongs = pongs_](const std::string& payload) { (void)pongs.TrySend(payload); });
    // A pong moves the deadline of the read in progress, so a peer that sends no requests can keep
    // the connection by answering pings. With a ping every 27 s and a wait of 30 s, a pong has
    // about 3 s to arrive.
    conn_->SetPongHandler([this](const std::string&) { conn_->SetReadDeadline(Clock::now() + timings_.read_wait); });
    reader_ = std::thread([self = shared_from_this()] { self->ReadRoutine(); });
    WriteRoutine();
    return {};
  }

  // Runs on whichever thread stops the connection, the read loop's or the HTTP handler's.
  // Functions waiting on the context wake only after the callback has returned.
  void OnStop() override {
    if (settings_.on_disconnect) settings_.on_disconnect(remote_addr_);
    ctx_.Cancel();
  }

  // After the websocket was closed: the read loop ends, and is waited for.
  void JoinReader() {
    if (reader_.joinable()) reader_.join();
  }

 private:
  // Messages are handled one at a time on this thread: a function that blocks also holds up the
  // requests and pongs behind it.
  void ReadRoutine() {
    sync::NameThread("zyx-ws-read");
    while (!Quit().IsClosed()) {
      conn_->SetReadDeadline(Clock::now() + timings_.read_wait);
      ws::ReadResult msg = conn_->ReadMessage();
      if (msg.err) {
        if (msg.close_code == ws::kCloseNormalClosure) {
          Logger.Info("Client closed the connection");
        } else {
          Logger.Error("Failed to read request", {"err", msg.err});
        }
        (void)Stop();
        read_routine_quit_.Close();
        return;
      }
      try {
        Handle(msg.data);
      } catch (const errors::Panic& p) {
        // A panic that carries an error passes it on unchanged; one with just a message gets the
        // prefix, so "kaboom" is reported as "WSJSONRPC: kaboom".
        Recovered(p.Err() ? p.Err() : format::Errorf("WSJSONRPC: %v", p.Message()));
      } catch (const errors::Error& e) {
        Recovered(e);
      } catch (const std::exception& e) {
        Recovered(format::Errorf("WSJSONRPC: %v", std::string(e.what())));
      } catch (...) {
        Recovered(errors::Error::New("WSJSONRPC: unknown failure"));
      }
    }
  }

  // A failure while one message was handled does not end the connection.
  void Recovered(const errors::Error& err) {
    Logger.Error("Panic in WSJSONRPC handler", {"err", err, "stack", StackText{errors::Error::NewWithStack("stack")}});
    // The request was a local of Handle and is gone by now, so the answer carries the ID -1
    // instead of the caller's.
    WriteRPCResponse(types::RPCInternalError(types::JSONRPCIntID(-1), err));
  }

  void Handle(const std::string& data) {
    types::RPCRequest req;
    if (auto err = req.UnmarshalJSON(data)) {
      WriteRPCResponse(types::RPCParseError(errors::WrapPrefix("error unmarshaling request", err)));
      return;
    }
    if (!req.ID) {
      if (log::DebugEnabled(Logger)) {
        Logger.Debug(
            "WSJSONRPC received a notification, skipping... (please send a non-empty ID if you want to call a method)",
            {"req", req.String()});
      }
      return;
    }
    auto it = funcs_->find(req.Method);
    if (it == funcs_->end()) {
      WriteRPCResponse(types::RPCMethodNotFoundError(req.ID));
      return;
    }
    const RPCFunc& rf = it->second;
    types::Context ctx;
    // Points at a local: a function that answers later must copy the ID before it returns. The
    // connection, by contrast, is shared and may be kept.
    ctx.JSONReq = &req;
    ctx.WSConn = shared_from_this();
    std::vector<std::any> args;
    // Missing params leave args empty and go to the call as they are; too few arguments then
    // surface as a failure of the call, not as a conversion error.
    if (!req.Params.empty()) {
      auto bound = JSONParamsToArgs(rf, *cdc_, req.Params);
      if (bound.err) {
        WriteRPCResponse(types::RPCInternalError(
            req.ID, errors::WrapPrefix("error converting json params to arguments", bound.err)));
        return;
      }
      args = std::move(bound.value);
    }
    CallOutcome out = rf.call(ctx, args, *cdc_, /*laid_out=*/false);
    Logger.Info("WSJSONRPC", {"method", req.Method});
    if (out.err) {
      WriteRPCResponse(types::RPCInternalError(req.ID, out.err));
      return;
    }
    WriteRPCResponse(types::NewRPCSuccessResponseEncoded(req.ID, std::move(out.encoded)));
  }

  void WriteRoutine() {
    sync::Ticker ticker(timings_.ping_period);
    auto deadline = [&] { return Clock::now() + timings_.write_wait; };
    while (true) {
      sync::Select sel;
      std::optional<std::string> pong;
      std::optional<Clock::time_point> tick;
      std::optional<RPCResponse> resp;
      const int quit = sel.Wait(Quit());
      const int read_quit = sel.Wait(read_routine_quit_);
      const int got_pong = sel.Receive(pongs_, pong);
      const int got_tick = sel.Receive(ticker.C(), tick);
      const int got_resp = sel.Receive(write_chan_, resp);
      const int fired = sel.Run();
      if (fired == quit || fired == read_quit) break;
      if (fired == got_pong && pong) {
        // A pong that cannot be written is only logged, whereas a failed ping or response write
        // ends the loop.
        if (auto err = conn_->WriteControl(ws::kPongMessage, *pong, deadline())) {
          Logger.Info("Failed to write pong (client may disconnect)", {"err", err});
        }
      } else if (fired == got_tick) {
        if (auto err = conn_->WriteControl(ws::kPingMessage, "", deadline())) {
          Logger.Error("Failed to write ping", {"err", err});
          break;
        }
      } else if (fired == got_resp && resp) {
        auto compact = resp->MarshalJSON();
        // A failed marshal passes through as the error; that response is then skipped and the loop
        // goes on with the next one.
        errors::Result<std::string> text = compact.err ? compact : json::Indent(compact.value, "", "  ");
        if (text.err) {
          Logger.Error("Failed to marshal RPCResponse to JSON", {"err", text.err});
          continue;
        }
        if (auto err = conn_->WriteMessage(ws::kTextMessage, text.value, deadline())) {
          Logger.Error("Failed to write response", {"msg", resp->String(), "err", err});
          break;
        }
      }
    }
    ticker.Stop();
  }

  const std::string remote_addr_;
  std::shared_ptr<ws::Conn> conn_;
  sync::Queue<RPCResponse> write_chan_;
  sync::Queue<std::string> pongs_{1};
  sync::Signal read_routine_quit_;
  const FuncMap* funcs_;
  const amino::Codec* cdc_;
  const WSTimings timings_;
  const WSConnSettings settings_;
  sync::Context ctx_;
  // Must be joined before the object is destroyed: destroying a joinable std::thread ends the
  // process.
  std::thread reader_;
};

}  // namespace

// Each connection gets a copy of the callback, but connections stop on threads of their own, so
// state the callback shares must bear concurrent calls.
WSConnOption OnDisconnect(std::function<void(const std::string&)> cb) {
  return [cb = std::move(cb)](WSConnSettings& s) { s.on_disconnect = cb; };
}

WSConnOption ReadLimit(int64_t bytes) {
  return [bytes](WSConnSettings& s) { s.read_limit = bytes; };
}

WebsocketManager::WebsocketManager(const FuncMap& funcs, const amino::Codec& cdc, std::vector<WSConnOption> options)
    : funcs_(&funcs), cdc_(&cdc), options_(std::move(options)) {}

std::shared_ptr<WebsocketManager> NewWebsocketManager(const FuncMap& funcs, const amino::Codec& cdc,
                                                      std::vector<WSConnOption> options) {
  return std::make_shared<WebsocketManager>(funcs, cdc, std::move(options));
}

Handler WebsocketManager::AsHandler() const {
  return [this](ResponseWriter& w, types::HTTPRequest& r) { WebsocketHandler(w, r); };
}

void WebsocketManager::WebsocketHandler(ResponseWriter& w, types::HTTPRequest& r) const {
  // 1. The upgrade.
  auto upgraded = UpgradeWebsocket(w, r, Clock::now() + timings_.write_wait);
  if (upgraded.err) {
    logger_.Error("Failed to upgrade connection", {"err", upgraded.err});
    return;
  }
  std::shared_ptr<ws::Conn> conn = std::move(upgraded.value);

  // 2. The connection, with its options.
  WSConnSettings settings;
  // Options run in order for every new connection, so a later one overrides an earlier:
  // ReadLimit(10), ReadLimit(20) gives 20.
  for (const auto& opt : options_) opt(settings);
  conn->SetReadLimit(settings.read_limit);
  auto c = std::make_shared<WSConnection>(r.RemoteAddr, conn, *funcs_, *cdc_, std::move(settings), timings_);
  c->SetLogger(logger_.With({"remote", r.RemoteAddr}));
  logger_.Info("New websocket connection", {"remote", r.RemoteAddr});

  // 3. Start runs the write loop on this thread.
  if (auto err = c->Start()) {
    logger_.Error("Failed to start connection", {"err", err});
  } else {
    (void)c->Stop();
  }
  // Closing makes a pending ReadMessage fail; joining first could wait until the read deadline. A
  // function still running on the read thread delays the return until it is done.
  conn->Close();
  c->JoinReader();
}

}  // namespace zyx::vestragraph::rpc::lib::server
