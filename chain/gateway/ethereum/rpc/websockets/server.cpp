/*
 * Accepts websocket connections, answers subscription calls through a PubSubAPI and relays other
 * JSON objects to an HTTP endpoint. Start opens the listener and a serving thread; each upgraded
 * connection then runs readLoop, where handleMessage picks between a local answer and forward.
 * Forwarding uses a cached HTTP client that follows the address callback. mu_ guards the listener
 * and the set of open connections, which Stop closes to end their read loops, while endpoint_mu_
 * guards only the cached client. Stop has to close the connections before it joins the serving
 * thread, and it ends the remaining subscriptions last.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "chain/gateway/ethereum/rpc/websockets/pubsub_api.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_upgrade.h"
#include "framework/chain-app/client/router/router.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/sync/thread_name.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets {

namespace {

using namespace std::chrono_literals;
namespace server = ::zyx::vestragraph::rpc::lib::server;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
namespace router = ::zyx::sdk::client::router;
using detail::PubSubAPI;
using detail::WsConn;

// The upgrade request, and each write, must finish within this.
constexpr auto kIOWait = 10s;
// The endpoint's own bodies stop at 1000000 bytes.
constexpr int64_t kReadLimit = 1 << 20;

// The message is quoted here because it can carry text from the client, such as the method name in
// "unsupported method syncing". The id is null whatever the request sent.
std::string ErrorAnswer(std::string_view message) {
  return R"({"jsonrpc":"2.0","error":{"code":-32600,"message":)" + json::Quote(message) + R"(},"id":null})";
}

// Both arguments are spliced in as they are, so each must already be valid JSON: a string result
// goes through json::Quote first, and a missing id arrives as the text null.
std::string ResultAnswer(std::string_view result_json, std::string_view raw_id) {
  return R"({"jsonrpc":"2.0","result":)" + std::string(result_json) + R"(,"id":)" + std::string(raw_id) + "}";
}

class websocketsServer final : public WebsocketsServer {
 public:
  // api_ is built from logger_, so logger_ must stay declared before it. The event system over the
  // node client is created here, before Start is called.
  websocketsServer(std::string ws_addr, std::function<std::string()> rpc_addr, std::shared_ptr<lc::WSClient> client)
      : wsAddr_(std::move(ws_addr)),
        rpcAddr_(std::move(rpc_addr)),
        logger_(log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"api", "websocket-server"})),
        api_(std::make_shared<PubSubAPI>(
            logger_.With({"module", "websocket-client"}),
            namespaces::eth::filters::EventSystem::New(logger_.With({"module", "websocket-client"}), client))) {}
  // Joins the serving thread before the members go; a std::thread destroyed while joinable would
  // terminate the process. After an earlier Stop nothing is left to join.
  ~websocketsServer() override { Stop(); }

  void Start() override {
    std::lock_guard g(mu_);
    // A second call does nothing once a listener exists. After a failed listen listener_ is still
    // null, so Start can be tried again.
    if (listener_) return;
    server::Config cfg = server::DefaultConfig();
    cfg.MaxOpenConnections = 0;
    cfg.ReadTimeout = kIOWait;
    cfg.WriteTimeout = kIOWait;
    auto ln = server::Listen("tcp://" + TrimedAddr(wsAddr_), cfg);
    if (ln.err) {
      logger_.Error("failed to start HTTP server for WS", {"error", ln.err.Text(), "addr is ", wsAddr_});
      return;
    }
    listener_ = std::move(ln.value);
    auto mux = std::make_shared<router::Router>();
    // Stop waits for every connection thread, so `this` outlives them.
    mux->HandleFunc("/", [this](router::ResponseWriter& w, router::Request& r) { ServeHTTP(w, r.Http()); });
    // The thread keeps its own copies of mux and cfg, but uses the listener through `this`. Stop
    // closes listener_ without resetting it, so the reference stays valid until the join.
    serving_ = std::thread([this, mux, cfg] {
      sync::NameThread("zyx-ws-accept");
      auto err = server::StartHTTPServer(*listener_, mux->AsHandler(), logger_, cfg);
      // Closing the listener in Stop also ends this call; stopping_ is set before that close, so
      // an orderly stop is not logged as a failure.
      if (err && !stopping_) {
        logger_.Error("failed to start HTTP server for WS", {"error", err.Text(), "addr is ", wsAddr_});
      }
    });
  }

  std::string Addr() const override {
    std::lock_guard g(mu_);
    return listener_ ? listener_->Addr() : std::string();
  }

  void Stop() override {
    {
      std::lock_guard g(mu_);
      // Set under the same lock that ServeHTTP takes to register a connection. A connection racing
      // with Stop is therefore either in conns_ and closed below, or it sees the flag and leaves.
      stopping_ = true;
      if (listener_) listener_->Close();
      for (auto* c : conns_) c->Close();
    }
    // Joined without mu_, because connection threads take mu_ to leave conns_ and would otherwise
    // deadlock with this wait.
    if (serving_.joinable()) serving_.join();
    // Comes after the join, when no connection thread is left to add another subscription.
    api_->EndAll();
  }

  Counts Live() const override { return api_->Live(); }
  bool WaitIdle(std::chrono::nanoseconds limit) const override { return api_->WaitIdle(limit); }

 private:
  void ServeHTTP(server::ResponseWriter& w, vestragraph::rpc::lib::types::HTTPRequest& r) {
    auto upgraded = server::UpgradeWebsocket(w, r, server::websocket::Clock::now() + kIOWait);
    if (upgraded.err) {
      logger_.Debug("websocket upgrade failed", {"error", upgraded.err.Text()});
      return;
    }
    // 1 << 20 is 1048576, a little above the endpoint's 1000000, so a message between the two
    // sizes is still read here and its refusal is left to the endpoint.
    upgraded.value->SetReadLimit(kReadLimit);
    auto conn = std::make_shared<WsConn>(std::move(upgraded.value), kIOWait);
    {
      std::lock_guard g(mu_);
      if (stopping_) return;
      // The set holds plain pointers, which stay valid because `conn` lives until after the erase
      // below.
      conns_.insert(conn.get());
    }
    readLoop(conn);
    {
      std::lock_guard g(mu_);
      conns_.erase(conn.get());
    }
  }

  // Handles one message fully before reading the next, so answers to a connection's requests go
  // out in request order. Any read error ends the loop, including the close caused by Stop.
  void readLoop(const std::shared_ptr<WsConn>& conn) {
    for (;;) {
      auto m = conn->Raw().ReadMessage();
      if (m.err) break;
      handleMessage(conn, m.data);
    }
    // The connection's subscriptions end with it.
    api_->DropConnection(conn.get());
    conn->Close();
  }

  void sendErrResponse(WsConn& conn, std::string_view message) {
    static_cast<void>(conn.WriteJSON(ErrorAnswer(message)));  // a peer that is gone ends at the next read
  }

  // The members are views into `msg`, which the caller keeps alive for the whole call. When a key
  // is repeated the last one wins, as each match overwrites the one before.
  void handleMessage(const std::shared_ptr<WsConn>& conn, std::string_view msg) {
    auto members = json::ObjectMembers(msg);
    if (members.err) return sendErrResponse(*conn, "invalid request");
    std::optional<std::string_view> method, params, id;
    for (const auto& m : members.value) {
      if (m.key == "method") method = m.raw;
      if (m.key == "params") params = m.raw;
      if (m.key == "id") id = m.raw;
    }
    // Only an object whose method is a string can be a subscription call; the rest goes to the
    // endpoint, which words its own refusal.
    if (!method || json::KindOf(*method) != json::Kind::kString) return forward(*conn, msg);
    const std::string name = errors::Must(json::ParseString(*method));
    if (name != "eth_subscribe" && name != "eth_unsubscribe") return forward(*conn, msg);

    std::vector<std::string_view> elements;
    // Params that are absent or not an array leave `elements` empty, which both branches below
    // answer with "invalid parameters".
    if (params && json::KindOf(*params) == json::Kind::kArray) elements = errors::Must(json::ArrayElements(*params));
    // The id goes back as it was sent: a number's digits are never rounded.
    const std::string raw_id = id ? errors::Must(json::Compact(*id, false)) : std::string("null");
    if (name == "eth_subscribe") {
      if (elements.empty()) return sendErrResponse(*conn, "invalid parameters");
      auto sub = api_->subscribe(conn, elements);
      if (sub.err) return sendErrResponse(*conn, sub.err.Text());
      static_cast<void>(conn->WriteJSON(ResultAnswer(json::Quote(sub.value), raw_id)));  // see sendErrResponse
      return;
    }
    if (elements.empty() || json::KindOf(elements[0]) != json::Kind::kString) {
      return sendErrResponse(*conn, "invalid parameters");
    }
    // An unknown id is an ordinary false result, not an error, so unsubscribing twice gives true
    // and then false.
    const bool removed = api_->unsubscribe(errors::Must(json::ParseString(elements[0])));
    static_cast<void>(conn->WriteJSON(ResultAnswer(removed ? "true" : "false", raw_id)));  // see sendErrResponse
  }

  void forward(WsConn& conn, std::string_view msg) {
    if (auto err = tcpGetAndSendResponse(conn, msg)) sendErrResponse(conn, err.Text());
  }

  // Sends the endpoint's answer itself and returns an error only for the caller to turn into an
  // error answer. The POST blocks this connection's reading until it finishes.
  errors::Error tcpGetAndSendResponse(WsConn& conn, std::string_view msg) {
    // A copy, so endpoint_mu_ is not held during the POST, and the shared client stays alive even
    // if another connection replaces the cached one meanwhile.
    const Endpoint to = endpoint();
    if (!to.http) return format::Errorf("Could not build request: %s", to.err.Text());
    lc::HTTPPost post;
    post.url = to.url;
    post.body = std::string(msg);
    post.headers = {{"Content-Type", "application/json"}};
    auto answer = to.http->Post(post);
    if (answer.err) return format::Errorf("Could not perform request: %s", answer.err.Text());
    // One JSON value, members sorted, number texts as the endpoint wrote them.
    auto sorted = json::SortedCompact(answer.value.body);
    if (sorted.err) return format::Errorf("failed to unmarshal rest-server response: %s", sorted.err.Text());
    return conn.WriteJSON(sorted.value);
  }

  // The gateway's own endpoint at one address: its URL and client, or why
  // no client could be made.
  struct Endpoint {
    std::string addr;
    std::string url;
    std::shared_ptr<lc::HTTPClient> http;
    errors::Error err;
  };
  // The endpoint at the address given now; its client is made again only
  // when the address changed (a REST listener on port 0 has its port once
  // it listens, after this server started).
  Endpoint endpoint() {
    // The callback runs before the lock is taken, so a slow or locking callback does not hold up
    // endpoint_mu_.
    const std::string addr = rpcAddr_();
    std::lock_guard g(endpoint_mu_);
    if (!endpoint_ || endpoint_->addr != addr) {
      Endpoint e;
      e.addr = addr;
      // A TCP address, or a socket path.
      const std::string rpc = TrimedAddr(addr);
      const bool unix_socket = rpc.rfind("unix://", 0) == 0;
      e.url = "http://" + (unix_socket ? std::string("localhost") : rpc) + "/";
      auto http = lc::DefaultHTTPClient(unix_socket ? rpc : "tcp://" + rpc);
      if (http.err) {
        e.err = http.err;
      } else {
        e.http = http.value;
      }
      endpoint_ = std::move(e);
    }
    return *endpoint_;
  }

  const std::string wsAddr_;
  const std::function<std::string()> rpcAddr_;
  log::Logger logger_;
  std::shared_ptr<PubSubAPI> api_;
  std::mutex endpoint_mu_;
  std::optional<Endpoint> endpoint_;

  mutable std::mutex mu_;
  // Atomic because the serving thread reads it without mu_.
  std::atomic<bool> stopping_{false};
  std::unique_ptr<server::Listener> listener_;
  std::set<WsConn*> conns_;
  std::thread serving_;
};

}  // namespace

std::string TrimedAddr(std::string_view addr) {
  if (addr.size() > 5 && addr.substr(0, 6) == "tcp://") return std::string(addr.substr(6));
  if (addr.size() > 6 && addr.substr(0, 7) == "http://") return std::string(addr.substr(7));
  return std::string(addr);
}

// The setting is copied into the callback when this runs, so later changes to "laddr" do not reach
// this server.
std::shared_ptr<WebsocketsServer> NewWebsocketsServer(sdk::client::context::CLIContext ctx, std::string ws_addr,
                                                      std::shared_ptr<lc::WSClient> client) {
  return NewWebsocketsServer(std::move(ctx), std::move(ws_addr), std::move(client),
                             [laddr = cli::Config().GetString("laddr")] { return laddr; });
}

std::shared_ptr<WebsocketsServer> NewWebsocketsServer(sdk::client::context::CLIContext /*ctx*/, std::string ws_addr,
                                                      std::shared_ptr<lc::WSClient> client,
                                                      std::function<std::string()> rpc_addr) {
  return std::make_shared<websocketsServer>(std::move(ws_addr), std::move(rpc_addr), std::move(client));
}

}  // namespace zyx::chain::gateway::ethereum::rpc::websockets
