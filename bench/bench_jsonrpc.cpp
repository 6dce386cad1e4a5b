// JSON-RPC requests per second over loopback with several client threads:
// the whole stack (client, server, handlers, a trivial method) beside a raw
// Beast server that answers a fixed body to the same client transport, so
// the framework's own cost shows as the gap between the two. The server
// alone: 8 keep-alive connections of a bare socket client, against ours and
// the raw server in alternating rounds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "libs/ethereum/hexutil.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"

namespace {

using namespace zyx::vestragraph::rpc::lib;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

zyx::errors::Result<int64_t> Echo(const types::Context&, int64_t v) { return v; }

struct RPCNode {
  server::FuncMap funcs;
  zyx::amino::Codec cdc;
  server::ServeMux mux;
  std::unique_ptr<server::Listener> listener;
  std::thread thread;
  std::shared_ptr<client::JSONRPCClient> client;

  std::shared_ptr<server::WebsocketManager> wm;

  RPCNode() {
    funcs.emplace("echo", server::NewRPCFunc(&Echo, "v"));
    server::RegisterRPCFuncs(mux, funcs, cdc, zyx::log::Logger());
    wm = server::NewWebsocketManager(funcs, cdc);
    mux.Handle("/websocket", wm->AsHandler());
    listener = zyx::errors::Must(server::Listen("tcp://127.0.0.1:0", server::DefaultConfig()));
    thread = std::thread([this] {
      (void)server::StartHTTPServer(*listener, mux.AsHandler(), zyx::log::Logger(), server::DefaultConfig());
    });
    client = zyx::errors::Must(client::NewJSONRPCClient("tcp://" + listener->Addr()));
  }
};

RPCNode& Node() {
  static RPCNode* node = new RPCNode();  // lives for the whole run
  return *node;
}

// A raw Beast server: one thread per connection, a fixed JSON answer.
struct RawEcho {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  std::shared_ptr<client::HTTPClient> transport;
  std::string url;

  RawEcho() {
    thread = std::thread([this] {
      while (true) {
        asio::ip::tcp::socket sock(io);
        beast::error_code ec;
        acceptor.accept(sock, ec);
        if (ec) return;
        std::thread([s = std::move(sock)]() mutable {
          beast::flat_buffer buf;
          while (true) {
            http::request<http::string_body> req;
            beast::error_code rec;
            http::read(s, buf, req, rec);
            if (rec) return;
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 0,\n  \"result\": \"5\"\n}";
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            http::write(s, res, rec);
            if (rec) return;
          }
        }).detach();
      }
    });
    const std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    transport = zyx::errors::Must(client::DefaultHTTPClient("tcp://" + addr));
    url = "http://" + addr;
  }
};

RawEcho& Raw() {
  static RawEcho* raw = new RawEcho();
  return *raw;
}

void BM_JSONRPCEcho(benchmark::State& state) {
  auto& node = Node();
  for (auto _ : state) {
    int64_t out = 0;
    auto err = node.client->Call("echo", {{"v", types::Param::Of(int64_t{5})}}, client::Into(&out));
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JSONRPCEcho)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// One websocket client, one call in flight: the round trip of a call and
// its answer through the writer, the server's read and write loops and the
// reader.
void BM_WebsocketEcho(benchmark::State& state) {
  auto& node = Node();
  auto c = zyx::errors::Must(client::NewWSClient("tcp://" + node.listener->Addr(), "/websocket"));
  if (auto err = c->Start()) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  const auto ctx = zyx::sync::Context::Background();
  for (auto _ : state) {
    if (auto err = c->Call(ctx, "echo", {{"v", types::Param::Of(int64_t{5})}})) state.SkipWithError(err.Text().c_str());
    auto resp = c->ResponsesCh().Receive();
    if (!resp) state.SkipWithError("responses closed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetItemsProcessed(state.iterations());
  (void)c->Stop();
}
BENCHMARK(BM_WebsocketEcho)->UseRealTime();

void BM_RawBeastEcho(benchmark::State& state) {
  auto& raw = Raw();
  client::HTTPPost post;
  post.url = raw.url;
  post.body = R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})";
  post.headers = {{"Content-Type", "text/json"}};
  for (auto _ : state) {
    auto a = raw.transport->Post(post);
    if (a.err) state.SkipWithError(a.err.Text().c_str());
    benchmark::DoNotOptimize(a.value.body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawBeastEcho)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// A keep-alive connection of a bare blocking socket client.
class BareConn {
 public:
  explicit BareConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~BareConn() { ::close(fd_); }

  // Sends the request and reads one answer (its head and Content-Length
  // bytes of body); false on any failure.
  bool RoundTrip(const std::string& req) {
    for (size_t off = 0; off < req.size();) {
      const ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    size_t len = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      const size_t at = buf_.find(name);
      if (at != std::string::npos && at < head_end) len = std::stoul(buf_.substr(at + std::strlen(name)));
    }
    const size_t total = head_end + 4 + len;
    while (buf_.size() < total) {
      if (!Fill()) return false;
    }
    buf_.erase(0, total);
    return true;
  }

 private:
  bool Fill() {
    char tmp[4096];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

uint16_t PortOf(const std::string& addr) { return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))); }

constexpr int kConns = 8;
constexpr int kPerConn = 250;

// kPerConn requests on each connection at once; false when one failed.
bool Drive(std::vector<std::unique_ptr<BareConn>>& conns, const std::string& req) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> ts;
  for (auto& c : conns) {
    ts.emplace_back([&c, &req, &ok] {
      for (int i = 0; i < kPerConn && ok; ++i) {
        if (!c->RoundTrip(req)) ok = false;
      }
    });
  }
  for (auto& t : ts) t.join();
  return ok;
}

void BM_JSONRPCServerVsRawEcho(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})";
  const std::string req = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<BareConn>> ours, raw;
  for (int i = 0; i < kConns; ++i) {
    ours.push_back(std::make_unique<BareConn>(PortOf(Node().listener->Addr())));
    raw.push_back(std::make_unique<BareConn>(PortOf(Raw().url)));
  }
  zyx::bench::AlternateRounds(
      state,
      [&] {
        if (!Drive(ours, req)) state.SkipWithError("a request to our server failed");
      },
      [&] {
        if (!Drive(raw, req)) state.SkipWithError("a request to the raw server failed");
      });
  const double per_round = kConns * kPerConn;
  state.counters["ours_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters["raw_req/s"] = per_round * 1e6 / state.counters["raw_us"];
}
BENCHMARK(BM_JSONRPCServerVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Ethereum JSON-RPC server answering "eth_chainId" (the target: at
// least 20k requests/s over the 8 connections), beside the raw echo.
struct EthNode {
  zyx::chain::gateway::ethereum::rpc::Server rpc;
  std::unique_ptr<server::Listener> listener;
  std::thread thread;

  EthNode() {
    namespace erpc = zyx::chain::gateway::ethereum::rpc;
    erpc::Service eth;
    eth.push_back({"chainId", 0, 0, [](erpc::CallContext&, const erpc::Args&) -> zyx::errors::Result<std::string> {
                     return zyx::ethereum::hexutil::Uint64JSON(8);
                   }});
    zyx::errors::Must(rpc.RegisterName("eth", eth));
    listener = zyx::errors::Must(server::Listen("tcp://127.0.0.1:0", server::DefaultConfig()));
    thread = std::thread([this] {
      (void)server::StartHTTPServer(*listener, rpc.HTTPHandler(), zyx::log::Logger(), server::DefaultConfig());
    });
  }
};

EthNode& Eth() {
  static EthNode* node = new EthNode();  // lives for the whole run
  return *node;
}

void BM_EthChainIdVsRawEcho(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";
  const std::string req = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<BareConn>> ours, raw;
  for (int i = 0; i < kConns; ++i) {
    ours.push_back(std::make_unique<BareConn>(PortOf(Eth().listener->Addr())));
    raw.push_back(std::make_unique<BareConn>(PortOf(Raw().url)));
  }
  zyx::bench::AlternateRounds(
      state,
      [&] {
        if (!Drive(ours, req)) state.SkipWithError("a request to the Ethereum server failed");
      },
      [&] {
        if (!Drive(raw, req)) state.SkipWithError("a request to the raw server failed");
      });
  const double per_round = kConns * kPerConn;
  state.counters["ours_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters["raw_req/s"] = per_round * 1e6 / state.counters["raw_us"];
}
BENCHMARK(BM_EthChainIdVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
