// JSON-RPC requests per second over loopback with several client threads:
// the whole stack (client, server, handlers, a trivial method) beside a raw
// Beast server that answers a fixed body to the same client transport, so
// the framework's own cost shows as the gap between the two.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <thread>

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

}  // namespace

