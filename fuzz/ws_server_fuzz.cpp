// The whole websocket server of rest-server, as a client reaches it on
// 127.0.0.1: `eth_subscribe` and `eth_unsubscribe` answered by the server,
// events from the fake node's websocket, every other message forwarded to a
// JSON-RPC endpoint of the gateway's server ("eth_chainId", and
// "eth_echo" that answers its argument). An input is a run of steps, each
// led by a byte k:
//   k < 0x80: a message (text, binary when k is odd) of the length in the
//             next two bytes (little-endian, at most 4095), then its bytes;
//   k >= 0x80: a frame written as given: its first header byte next (FIN,
//             the reserved bits and the opcode), then its payload's length
//             (one byte) and bytes; masked unless k & 0x40, its length in
//             the 16-bit form when k & 0x20 (or the 64-bit form when
//             k & 0x10), however short.
// Properties: every message from the server is one JSON-RPC answer (JSON
// and a line feed); while only messages were sent, each gets exactly one
// answer, in order, and a probe sent last gets the next one; after frames,
// the probe is answered or the server closed with a close frame. Once the
// client has gone, no subscription or notifier is left.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "fuzz/check.h"
#include "libs/json/json.h"

namespace {

using namespace std::chrono_literals;
namespace gw = zyx::chain::gateway::ethereum::rpc;
namespace ws = zyx::vestragraph::rpc::lib::server::websocket;
namespace lc = zyx::vestragraph::rpc::lib::client;
namespace lserver = zyx::vestragraph::rpc::lib::server;
using zyx::vestragraph::rpc::client::testnode::FakeNode;

// How long an answer may take on a loaded machine (a finding past it is a
// missing answer).
constexpr auto kAnswerWait = 5s;
constexpr std::string_view kProbe = R"({"jsonrpc":"2.0","id":"probe","method":"eth_unsubscribe","params":["0x0"]})";
constexpr std::string_view kProbeAnswer = "{\"jsonrpc\":\"2.0\",\"result\":false,\"id\":\"probe\"}\n";

struct Servers {
  std::unique_ptr<FakeNode> node;
  std::shared_ptr<lc::WSClient> events;
  gw::Server endpoint;
  std::unique_ptr<lserver::Listener> listener;
  std::thread serving;
  std::shared_ptr<gw::websockets::WebsocketsServer> server;
  std::string addr;
};

Servers* Start() {
  // The server logs to stdout; libFuzzer reports on stderr.
  ZYX_FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
  auto* s = new Servers;
  s->node = FakeNode::Start();
  auto events = lc::NewWSClient(s->node->Remote(), "/websocket", {});
  ZYX_FUZZ_CHECK(!events.err);
  s->events = events.value;
  ZYX_FUZZ_CHECK(!s->events->OnStart());

  gw::Service eth;
  eth.push_back({"chainId", 0, 0, [](gw::CallContext&, const gw::Args&) -> zyx::errors::Result<std::string> {
                   return std::string("\"0x8\"");
                 }});
  eth.push_back({"echo", 0, 1, [](gw::CallContext&, const gw::Args& a) -> zyx::errors::Result<std::string> {
                   return a.size() == 0 ? std::string("null") : std::string(a.Raw(0));
                 }});
  ZYX_FUZZ_CHECK(!s->endpoint.RegisterName("eth", eth));
  const auto cfg = lserver::DefaultConfig();
  auto ln = lserver::Listen("tcp://127.0.0.1:0", cfg);
  ZYX_FUZZ_CHECK(!ln.err);
  s->listener = std::move(ln.value);
  s->serving = std::thread([s, cfg] {
    static_cast<void>(lserver::StartHTTPServer(*s->listener, s->endpoint.HTTPHandler(), zyx::log::Logger(), cfg));
  });
  const std::string endpoint_addr = "tcp://" + s->listener->Addr();
  s->server = gw::websockets::NewWebsocketsServer(zyx::sdk::client::context::CLIContext{}, "tcp://127.0.0.1:0",
                                                  s->events, [endpoint_addr] { return endpoint_addr; });
  s->server->Start();
  s->addr = s->server->Addr();
  ZYX_FUZZ_CHECK(!s->addr.empty());
  return s;
}

// Ends what Start began, in the reverse order: the websocket server (its
// listener, connections, subscriptions and threads), the endpoint's server
// (it returns once every connection it served has ended), the event
// client, then the fake node. Run at exit, before the leak check: with
// the servers still running, a serving thread could be ending then (a
// spare ends after a few idle seconds), and the check took its per-thread
// room (header lists, JSON member splits) for leaks.
void Stop(Servers* s) {
  s->server->Stop();
  s->server.reset();
  s->listener->Close();
  s->serving.join();
  static_cast<void>(s->events->Stop());
  s->events.reset();
  s->node.reset();
  delete s;
}

// The servers for the whole run: made by the first input, stopped when the
// process exits.
class Running {
 public:
  Running() : s_(Start()) {}
  ~Running() { Stop(s_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Servers* operator->() const { return s_; }

 private:
  Servers* s_;
};

// The client's side: what the server sent, read on a thread of its own.
class Inbox {
 public:
  explicit Inbox(ws::Conn& conn) : conn_(conn), reader_([this] { Read(); }) {}
  ~Inbox() {
    conn_.Close();
    reader_.join();
  }
  // The next message, or nothing once the server closed or after the wait.
  std::optional<std::string> Next() {
    std::unique_lock l(mu_);
    cv_.wait_for(l, kAnswerWait, [this] { return !messages_.empty() || ended_; });
    if (messages_.empty()) return std::nullopt;
    std::string m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }
  // Whether reading ended, and the code of the server's close frame (0:
  // none came).
  bool Ended() {
    std::lock_guard l(mu_);
    return ended_;
  }
  int CloseCode() {
    std::lock_guard l(mu_);
    return close_code_;
  }
  // Why reading ended, for a broken property.
  std::string Why() {
    std::lock_guard l(mu_);
    return ended_ ? why_ : "no answer within the wait";
  }

 private:
  void Read() {
    for (;;) {
      auto m = conn_.ReadMessage();
      std::lock_guard l(mu_);
      if (m.err) {
        ended_ = true;
        close_code_ = m.close_code;
        why_ = m.err.Text();
        cv_.notify_all();
        return;
      }
      messages_.push_back(std::move(m.data));
      cv_.notify_all();
    }
  }

  ws::Conn& conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  bool ended_ = false;
  int close_code_ = 0;
  std::string why_;
  std::thread reader_;
};

// The server ended the connection with a close frame. After frames, a
// reset counts as well: frames written past the one the server failed the
// connection at are never read, and its kernel answers them with a reset
// that may overtake its close frame.
bool ClosedCleanly(Inbox& inbox, bool frames) {
  return inbox.CloseCode() != 0 || (frames && inbox.Why().find("connection reset") != std::string::npos);
}

// One JSON-RPC answer as the server writes it.
void CheckAnswer(std::string_view m) {
  ZYX_FUZZ_CHECK(!m.empty() && m.back() == '\n');
  m.remove_suffix(1);
  auto members = zyx::json::ObjectMembers(m);
  ZYX_FUZZ_CHECK(!members.err);
  bool version = false, result = false, error = false, id = false;
  for (const auto& f : members.value) {
    version = version || (f.key == "jsonrpc" && f.raw == "\"2.0\"");
    result = result || f.key == "result";
    error = error || f.key == "error";
    id = id || f.key == "id";
  }
  ZYX_FUZZ_CHECK(version && id && result != error);
}

// A client frame: the header byte as given, the length in the form asked,
// the payload masked unless told not to.
std::string Frame(uint8_t k, uint8_t head, std::string_view payload) {
  std::string f(1, static_cast<char>(head));
  const bool masked = (k & 0x40) == 0;
  const uint8_t mask_bit = masked ? 0x80 : 0;
  const size_t n = payload.size();
  if (k & 0x10) {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  } else if ((k & 0x20) || n > 125) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(mask_bit | n);
  }
  const uint8_t key[4] = {0x1f, 0x2e, static_cast<uint8_t>(k), 0x4c};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) {
    f += masked ? static_cast<char>(static_cast<uint8_t>(payload[i]) ^ key[i % 4]) : payload[i];
  }
  return f;
}

}  // namespace

// Each forward is a connection to the endpoint, served on a thread of its
// own that may still be ending when the input is done.
ZYX_FUZZ_NO_LEAK_CHECK_BETWEEN_INPUTS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function's static ends at exit before the leak check, which the
  // sanitizer's run-time set up first.
  static const Running s;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto net = ws::Dial("tcp", s->addr, ws::Clock::now() + kAnswerWait);
  ZYX_FUZZ_CHECK(!net.err);
  auto buffered = ws::ClientHandshake(*net.value, s->addr, "/", ws::Clock::now() + kAnswerWait);
  ZYX_FUZZ_CHECK(!buffered.err);
  ws::NetConn* raw = net.value.get();  // frames as given go straight to the socket
  {
    ws::Conn conn(std::move(net.value), ws::Role::kClient, std::move(buffered.value));
    Inbox inbox(conn);
    size_t asked = 0;
    bool frames = false;
    bool written = true;
    while (!in.empty() && written) {
      const auto k = static_cast<uint8_t>(in[0]);
      in.remove_prefix(1);
      if (k < 0x80) {
        size_t n = in.size() >= 2 ? (static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8) & 0x0fff : 0;
        in.remove_prefix(std::min<size_t>(2, in.size()));
        n = std::min(n, in.size());
        written = !conn.WriteMessage(
            k & 1 ? ws::kBinaryMessage : ws::kTextMessage, in.substr(0, n), ws::Clock::now() + kAnswerWait);
        in.remove_prefix(n);
        ++asked;
      } else {
        const uint8_t head = in.empty() ? 0x81 : static_cast<uint8_t>(in[0]);
        in.remove_prefix(std::min<size_t>(1, in.size()));
        size_t n = in.empty() ? 0 : static_cast<uint8_t>(in[0]);
        in.remove_prefix(std::min<size_t>(1, in.size()));
        n = std::min(n, in.size());
        written = !raw->WriteAll(Frame(k, head, in.substr(0, n)), ws::Clock::now() + kAnswerWait);
        in.remove_prefix(n);
        frames = true;
      }
    }
    if (!frames) {
      // One answer per message, in order, then the probe's.
      for (size_t i = 0; i < asked; ++i) {
        auto m = inbox.Next();
        if (!m) {
          // Only a close from the server ends the answers early.
          if (!inbox.Ended() || inbox.CloseCode() == 0) std::fprintf(stderr, "client: %s\n", inbox.Why().c_str());
          ZYX_FUZZ_CHECK(inbox.Ended() && inbox.CloseCode() != 0);
          break;
        }
        CheckAnswer(*m);
      }
    }
    if (!inbox.Ended() && !conn.WriteMessage(ws::kTextMessage, kProbe, ws::Clock::now() + kAnswerWait)) {
      for (;;) {
        auto m = inbox.Next();
        if (!m) {
          if (!inbox.Ended() || !ClosedCleanly(inbox, frames))
            std::fprintf(stderr, "client: %s\n", inbox.Why().c_str());
          ZYX_FUZZ_CHECK(inbox.Ended() && ClosedCleanly(inbox, frames));
          break;
        }
        CheckAnswer(*m);
        if (*m == kProbeAnswer) break;
        // Answers past the ones asked for come only after frames.
        ZYX_FUZZ_CHECK(frames);
      }
    } else if (inbox.Ended()) {
      ZYX_FUZZ_CHECK(ClosedCleanly(inbox, frames));
    }
  }
  // The server ends the connection's subscriptions once it sees it go.
  ZYX_FUZZ_CHECK(s->server->WaitIdle(kAnswerWait));
  return 0;
}
