#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/methods_test.h"
#include "libs/bytes/bytes.h"
#include "libs/strings/ascii.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

using types::Context;

// ---------------------------------------------------------------- raw HTTP

int Dial(const std::string& addr) {
  if (addr.find(':') == std::string::npos) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", addr.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  const size_t colon = addr.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.substr(colon + 1).c_str())));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    const std::string lower_head = strings::ToLowerAscii(head);
    std::string key = "\r\n" + strings::ToLowerAscii(name);
    key += ": ";
    size_t p = lower_head.find(key);
    if (p == std::string::npos) return "<none>";
    size_t start = p + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Answer Parse(const std::string& raw) {
  Answer a;
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::atoi(raw.substr(9, 3).c_str());
  a.head = raw.substr(0, end);
  a.body = raw.substr(end + 4);
  return a;
}

Answer Raw(const std::string& addr, const std::string& method, const std::string& target, const std::string& body,
           const std::string& host = "node.local") {
  int fd = Dial(addr);
  if (fd < 0) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  SendAll(fd, req);
  Answer a = Parse(ReadAll(fd));
  ::close(fd);
  return a;
}

// An answer's head without its Date line and its X-Server-Time second,
// which may tick between two answers.
std::string HeadWithoutDate(const Answer& a) {
  std::string head = a.head;
  const size_t at = head.find("\r\nDate: ");
  if (at != std::string::npos) head.erase(at, head.find("\r\n", at + 2) - at);
  // The stamp stays in its place.
  constexpr std::string_view kStamp = "\r\nX-Server-Time: ";
  if (const size_t t = head.find(kStamp); t != std::string::npos) {
    const size_t from = t + kStamp.size();
    head.replace(from, head.find("\r\n", from) - from, "<second>");
  }
  return head;
}

// ---------------------------------------------------------------- routes

using testing_support::Echo;
errors::Result<std::string> Block(const Context&, std::optional<int64_t> height) {
  return height ? std::to_string(*height) : std::string("absent");
}
errors::Result<std::string> Tx(const Context&, bytes::HexBytes hash, bool prove) {
  return hash.String() + (prove ? "+proof" : "");
}
errors::Result<std::string> Path(const Context&, std::string path) { return path; }
errors::Result<int64_t> Bytes(const Context&, std::vector<uint8_t> data) { return static_cast<int64_t>(data.size()); }
errors::Result<std::string> Health(const Context& ctx) {
  return std::string(ctx.RemoteAddr().empty() ? "no remote" : "ok");
}
using testing_support::Boom;
using testing_support::Fail;
errors::Result<std::string> Subscribe(const Context&, std::string query) { return query; }
errors::Result<std::string> Page(const Context&, int page) { return std::to_string(page); }
// Counts its calls, so a test sees which calls of a batch ran.
std::atomic<int> counted_calls{0};
errors::Result<std::string> Counted(const Context&, int64_t size) {
  counted_calls++;
  return std::string(static_cast<size_t>(size), 'x');
}

FuncMap Routes() {
  FuncMap m;
  m.emplace("echo", NewRPCFunc(&Echo, "v"));
  m.emplace("block", NewRPCFunc(&Block, "height"));
  m.emplace("tx", NewRPCFunc(&Tx, "hash,prove"));
  m.emplace("path", NewRPCFunc(&Path, "path"));
  m.emplace("bytes", NewRPCFunc(&Bytes, "data"));
  m.emplace("health", NewRPCFunc(&Health, ""));
  m.emplace("fail", NewRPCFunc(&Fail, ""));
  m.emplace("boom", NewRPCFunc(&Boom, ""));
  m.emplace("subscribe", NewWSRPCFunc(&Subscribe, "query"));
  m.emplace("page", NewRPCFunc(&Page, "page"));
  return m;
}

class Server {
 public:
  explicit Server(const std::string& listen = "tcp://127.0.0.1:0", Config cfg = DefaultConfig(),
                  BatchLimits limits = {}, FuncMap funcs = Routes())
      : funcs_(std::move(funcs)) {
    auto ln = Listen(listen, cfg);
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    RegisterRPCFuncs(mux_, funcs_, cdc_, log::Logger(), limits);
    thread_ = std::thread([this, cfg] { (void)StartHTTPServer(*listener_, mux_.AsHandler(), log::Logger(), cfg); });
  }
  ~Server() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  FuncMap funcs_;
  amino::Codec cdc_;
  ServeMux mux_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// ---------------------------------------------------------------- tests

TEST(JSONRPCHandler, AnswersByCase) {
  Server s;
  struct Case {
    std::string body;
    int status;
    std::string want;  // compact form of the expected JSON ("" = empty body)
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":"5"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["7"]})", 200, R"({"jsonrpc":"2.0","id":1,"result":"7"})"},
      {R"({"jsonrpc":"2.0","id":"","method":"echo","params":{"v":"1","x":9}})", 200,
       R"({"jsonrpc":"2.0","id":"","result":"1"})"},
      {R"([{"jsonrpc":"2.0","id":2,"method":"echo","params":{"v":"3"}}])", 200,
       R"({"jsonrpc":"2.0","id":2,"result":"3"})"},
      {R"([{"method":"echo","params":{"v":"1"}},{"id":4,"method":"echo","params":{"v":"2"}},{"id":null,"method":"echo"}])",
       200, R"({"jsonrpc":"2.0","id":4,"result":"2"})"},
      {R"([{"id":1,"method":"block","params":{}},{"id":2,"method":"block","params":null}])", 200,
       R"([{"jsonrpc":"2.0","id":1,"result":"absent"},{"jsonrpc":"2.0","id":2,"result":"absent"}])"},
      {R"([{"method":"echo"},{"method":"echo"}])", 200, ""},
      {R"({"jsonrpc":"2.0","method":"echo","params":{"v":"1"}})", 200, ""},  // one notification: no answer
      // Ids read as numbers of the float reading, past its exact range too.
      {R"({"id":-12,"method":"echo","params":{"v":"2"}})", 200, R"({"jsonrpc":"2.0","id":-12,"result":"2"})"},
      {R"({"id":1234567890123456789,"method":"echo","params":{"v":"2"}})", 200,
       R"({"jsonrpc":"2.0","id":1234567890123456768,"result":"2"})"},
      {"[]", 200, ""},
      {" \r\n\t[{\"id\":7,\"method\":\"echo\",\"params\":{\"v\":\"9\"}}] ", 200,
       R"({"jsonrpc":"2.0","id":7,"result":"9"})"},
      {"not json", 200, ""},  // checked below: parse error
      {R"({"id":true,"method":"echo"})", 200,
       R"J({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"error unmarshalling request: json-rpc ID (true) is of unknown type (bool)"}})J"},
      {R"({"id":1,"method":"nope"})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"id":1,"method":"subscribe","params":{"query":"x"}})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"id":1,"method":"echo","params":"x"})", 200, ""},  // checked below: -32602
      {R"({"id":1,"method":"block","params":[]})", 200,
       R"J({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":"error converting json params to arguments: expected 1 parameters ([height]), got 0 ([])"}})J"},
      {R"({"id":1,"method":"tx","params":["\"1\"", true]})", 200, ""},  // checked below: -32602
      {R"({"id":1,"method":"fail"})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error","data":"outer: inner"}})"},
      {R"({"id":1,"method":"boom"})", 500,
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"kaboom"}})"},
      {R"({"id":1,"method":"echo"})", 500, ""},  // params missing: the call lacks its argument
      // Parameter names escaped or repeated (the last counts), keys in another case.
      {R"({"id":1,"method":"echo","params":{"\u0076":"4"}})", 200, R"({"jsonrpc":"2.0","id":1,"result":"4"})"},
      {R"({"id":1,"method":"echo","params":{"v":"1","w":"0","v":"2"}})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":"2"})"},
      {R"({"ID":"a","Method":"echo","PARAMS":{"v":"6"}})", 200, R"({"jsonrpc":"2.0","id":"a","result":"6"})"},
      // A call whose binding fails part way leaves nothing to the next one.
      {R"([{"id":1,"method":"tx","params":{"hash":"ABCD","prove":5}},{"id":2,"method":"echo","params":{"v":"3"}}])",
       200,
       R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":"error converting json params to arguments: json: cannot unmarshal number into value of type bool"}},{"jsonrpc":"2.0","id":2,"result":"3"}])"},
  };
  for (const auto& c : cases) {
    Answer a = Raw(s.Addr(), "POST", "/", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_NE(a.Header("X-Server-Time"), "<none>") << c.body;
    if (c.want.empty()) {
      if (c.status == 200 && c.body.find("\"params\":\"x\"") == std::string::npos && c.body != "not json" &&
          c.body.find("tx") == std::string::npos) {
        EXPECT_EQ(a.body, "") << c.body;
      }
      continue;
    }
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.body;
    auto compact = json::Compact(a.body);
    ASSERT_FALSE(compact.err) << a.body;
    EXPECT_EQ(compact.value, c.want) << c.body;
  }

  Answer parse = Raw(s.Addr(), "POST", "/", "not json");
  EXPECT_NE(parse.body.find("\"code\": -32700"), std::string::npos) << parse.body;
  EXPECT_NE(parse.body.find("\"data\": \"error unmarshalling request: "), std::string::npos);
  EXPECT_EQ(parse.body.find("\"id\""), std::string::npos);

  // An array that is no batch answers with the error of reading it as one
  // request, not the error of its elements.
  Answer bad_batch = Raw(s.Addr(), "POST", "/", "[1]");
  EXPECT_NE(bad_batch.body.find("\"code\": -32700"), std::string::npos) << bad_batch.body;
  EXPECT_NE(bad_batch.body.find("cannot unmarshal array into"), std::string::npos) << bad_batch.body;

  Answer bad_params = Raw(s.Addr(), "POST", "/", R"({"id":1,"method":"echo","params":"x"})");
  EXPECT_NE(bad_params.body.find("\"code\": -32602"), std::string::npos);
  EXPECT_NE(bad_params.body.find("unknown type for JSON params: "), std::string::npos);
  EXPECT_NE(bad_params.body.find("Expected map or array"), std::string::npos);
}

// A batch of n calls of "counted", each answering `size` bytes.
std::string CountedBatch(int n, int size) {
  std::string body = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"counted","params":{"size":")" +
            std::to_string(size) + "\"}}";
  }
  return body + "]";
}

// One request may ask for bounded work only: a batch over the call cap runs
// none of its calls, and one whose answer grows past the byte cap stops
// there; each is answered with one error that says which cap it passed.
TEST(JSONRPCHandler, BatchLimits) {
  auto counting = [] {
    FuncMap m;
    m.emplace("counted", NewRPCFunc(&Counted, "size"));
    return m;
  };
  Server defaults("tcp://127.0.0.1:0", DefaultConfig(), BatchLimits{}, counting());
  Server small("tcp://127.0.0.1:0", DefaultConfig(), BatchLimits{10, 2000}, counting());
  Server none("tcp://127.0.0.1:0", DefaultConfig(), BatchLimits{0, 0}, counting());
  struct Case {
    const Server* server;
    int calls, size;
    std::string error;  // "" = every call answered
    int ran;            // calls run
  };
  const Case cases[] = {
      {&defaults, 2000, 1, "batch of 2000 calls is over the limit of 1000 calls", 0}, {&defaults, 1000, 1, "", 1000},
      {&small, 11, 1, "batch of 11 calls is over the limit of 10 calls", 0},          {&small, 10, 100, "", 10},
      {&small, 10, 1000, "batch answer is over the limit of 2000 bytes", 2},          {&none, 1500, 1, "", 1500},
  };
  for (const auto& c : cases) {
    counted_calls = 0;
    Answer a = Raw(c.server->Addr(), "POST", "/", CountedBatch(c.calls, c.size));
    EXPECT_EQ(a.status, 200) << c.calls;
    EXPECT_EQ(counted_calls.load(), c.ran) << c.calls << " " << c.size;
    if (c.error.empty()) {
      auto answers = types::UnmarshalResponses(a.body);
      ASSERT_FALSE(answers.err) << answers.err;
      ASSERT_EQ(answers.value.size(), static_cast<size_t>(c.calls));
      for (const auto& r : answers.value) EXPECT_FALSE(r.Error) << r.String();
      continue;
    }
    auto compact = json::Compact(a.body);
    ASSERT_FALSE(compact.err) << a.body;
    EXPECT_EQ(compact.value,
              R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":")" + c.error + "\"}}");
  }
  // One call is no batch: its answer is never refused.
  counted_calls = 0;
  Answer one =
      Raw(small.Addr(), "POST", "/", R"({"jsonrpc":"2.0","id":1,"method":"counted","params":{"size":"5000"}})");
  EXPECT_EQ(counted_calls.load(), 1);
  EXPECT_NE(one.body.find(std::string(5000, 'x')), std::string::npos);
}

// An int parameter takes the quoted decimal the node client sends for it (a
// 64-bit integer in the route's signature) and a bare number; URI queries
// give the quoted form.
TEST(JSONRPCHandler, NarrowIntegersTakeTheQuotedForm) {
  Server s;
  const std::string bad =
      "error converting json params to arguments: json: cannot unmarshal number 4294967296 "
      "into value of type int32";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"method":"page","params":{"page":"3"}})", R"({"jsonrpc":"2.0","id":1,"result":"3"})"},
      {R"({"id":1,"method":"page","params":{"page":-2}})", R"({"jsonrpc":"2.0","id":1,"result":"-2"})"},
      {R"({"id":1,"method":"page","params":{"page":"4294967296"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":")" + bad + R"("}})"},
  };
  for (const auto& [body, want] : cases) {
    auto compact = json::Compact(Raw(s.Addr(), "POST", "/", body).body);
    ASSERT_FALSE(compact.err) << body;
    EXPECT_EQ(compact.value, want) << body;
  }
  auto uri = json::Compact(Raw(s.Addr(), "GET", "/page?page=7", "").body);
  ASSERT_FALSE(uri.err);
  EXPECT_EQ(uri.value, R"({"jsonrpc":"2.0","id":-1,"result":"7"})");
}

TEST(JSONRPCHandler, ExactLayout) {
  Server s;
  Answer a = Raw(s.Addr(), "POST", "/", R"([{"id":1,"method":"echo","params":{"v":"5"}},{"id":2,"method":"nope"}])");
  EXPECT_EQ(
      a.body,
      "[\n  {\n    \"jsonrpc\": \"2.0\",\n    \"id\": 1,\n    \"result\": \"5\"\n  },\n  {\n    \"jsonrpc\": \"2.0\",\n"
      "    \"id\": 2,\n    \"error\": {\n      \"code\": -32601,\n      \"message\": \"Method not found\"\n    }\n  }\n]");
  Answer path = Raw(s.Addr(), "POST", "/", R"({"id":1,"method":"path","params":{"path":"<&>"}})");
  EXPECT_NE(path.body.find(R"("result": "\u003c\u0026\u003e")"), std::string::npos) << path.body;
}

// The table's functions made to answer later, each call on a thread of
// its own (joined when this goes).
struct AnsweredLater {
  std::mutex mu;
  std::vector<std::thread> threads;
  FuncMap Routes() {
    FuncMap m = server::Routes();
    for (auto& [name, rf] : m) {
      if (name == "boom") continue;  // a call that throws gives no outcome to answer later with
      rf.call_later = [this, call = rf.call](const Context&, std::vector<std::any>& args, const amino::Codec& cdc,
                                             bool laid_out, RPCFunc::Done done) {
        std::lock_guard lock(mu);
        threads.emplace_back([call, args, &cdc, laid_out, done]() mutable {
          done(call(Context{}, args, cdc, laid_out));
        });
      };
    }
    return m;
  }
  ~AnsweredLater() {
    for (auto& t : threads) t.join();
  }
};

// A call answered later is answered with the same bytes as one answered at
// once, in the JSON-RPC form and the URI form: results, the call's error,
// broken or missing params, an unknown method, a notification and batches
// (answered at once either way).
TEST(JSONRPCHandler, CallsAnsweredLaterGiveTheSameAnswers) {
  AnsweredLater later;
  Server now;
  Server then("tcp://127.0.0.1:0", DefaultConfig(), {}, later.Routes());
  const std::string bodies[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})",
      R"({"jsonrpc":"2.0","id":"s","method":"echo","params":["7"]})",
      R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"x"}})",
      R"({"jsonrpc":"2.0","id":1,"method":"echo"})",
      R"({"jsonrpc":"2.0","id":1,"method":"fail"})",
      R"({"jsonrpc":"2.0","id":1,"method":"block","params":{"height":"12"}})",
      R"({"jsonrpc":"2.0","id":1,"method":"path","params":{"path":"<&>"}})",
      R"({"jsonrpc":"2.0","id":1,"method":"nope"})",
      R"({"jsonrpc":"2.0","method":"echo","params":{"v":"5"}})",
      R"([{"id":1,"method":"echo","params":{"v":"5"}},{"id":2,"method":"fail"}])",
  };
  auto without_stamps = [](const Answer& a) {
    std::string head = HeadWithoutDate(a);
    const size_t at = head.find("\r\nX-Server-Time: ");
    if (at != std::string::npos) head.erase(at, head.find("\r\n", at + 2) - at);
    return head;
  };
  auto same = [&](const std::string& method, const std::string& target, const std::string& body) {
    const Answer a = Raw(now.Addr(), method, target, body);
    const Answer b = Raw(then.Addr(), method, target, body);
    EXPECT_EQ(b.status, a.status) << target << " " << body;
    EXPECT_EQ(without_stamps(b), without_stamps(a)) << target << " " << body;
    EXPECT_EQ(b.body, a.body) << target << " " << body;
    EXPECT_NE(b.Header("X-Server-Time"), "<none>") << target << " " << body;
  };
  for (const auto& body : bodies) same("POST", "/", body);
  // The URI form: results, params that do not convert, the call's error, a
  // websocket-only method.
  const std::string targets[] = {
      "/echo?v=%225%22",
      "/block?height=5",
      "/block",
      "/block?height=0x10",
      "/tx?hash=0xABcd&prove=true",
      "/path?path=%22%3C%26%3E%22",
      "/path?path=/a",
      "/fail",
      "/subscribe?query=x",
  };
  const size_t before = [&] {
    std::lock_guard lock(later.mu);
    return later.threads.size();
  }();
  for (const auto& target : targets) same("GET", target, "");
  {
    std::lock_guard lock(later.mu);
    EXPECT_GT(later.threads.size(), before) << "no URI call was answered later";
  }
  std::lock_guard lock(later.mu);
  EXPECT_FALSE(later.threads.empty()) << "no call was answered later";
}

TEST(URIHandler, ConvertsArguments) {
  Server s;
  struct Case {
    std::string target;
    std::string want;  // compact body
  };
  const std::string pre = R"({"jsonrpc":"2.0","id":-1,)";
  const Case cases[] = {
      {"/block?height=5", pre + R"("result":"5"})"},
      {"/block?height=", pre + R"("result":"absent"})"},
      {"/block", pre + R"("result":"absent"})"},
      {"/block?height=-3", pre + R"("result":"-3"})"},
      {"/block?height=0x10",
       pre +
           R"("error":{"code":-32602,"message":"Invalid params","data":"error converting http params to arguments: got a hex string arg, but expected 'int64'"}})"},
      {"/tx?hash=0xABcd", pre + R"("result":"ABCD"})"},
      {"/tx?hash=0XABCD&prove=true", pre + R"("result":"ABCD+proof"})"},
      {"/bytes?data=%22abc%22", pre + R"("result":"3"})"},
      {"/path?path=%22%2Fa%22", pre + R"("result":"/a"})"},
      {"/path?path=0x2f61", pre + R"("result":"/a"})"},
      {"/health", pre + R"("result":"ok"})"},
      {"/fail", pre + R"("error":{"code":-32603,"message":"Internal error","data":"outer: inner"}})"},
      {"/subscribe?query=x", pre + R"("error":{"code":-32601,"message":"Method not found"}})"},
  };
  for (const auto& c : cases) {
    Answer a = Raw(s.Addr(), "GET", c.target, "");
    EXPECT_EQ(a.status, 200) << c.target;
    auto compact = json::Compact(a.body);
    ASSERT_FALSE(compact.err) << c.target << ": " << a.body;
    EXPECT_EQ(compact.value, c.want) << c.target;
  }
  // An unquoted text is not JSON: the conversion fails (the codec's text follows).
  Answer unquoted = Raw(s.Addr(), "GET", "/path?path=/a", "");
  EXPECT_NE(unquoted.body.find("error converting http params to arguments: "), std::string::npos) << unquoted.body;
  // Form bodies are read when the query has no value.
  int fd = Dial(s.Addr());
  SendAll(fd,
          "POST /block HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 8\r\n\r\nheight=9");
  Answer form = Parse(ReadAll(fd));
  ::close(fd);
  EXPECT_NE(form.body.find("\"result\": \"9\""), std::string::npos) << form.body;
}

TEST(Routes, NotFoundAndListPage) {
  Server s;
  for (const char* target : {"/no_such_route", "/x/y"}) {
    Answer a = Raw(s.Addr(), "POST", target, "{}");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
    EXPECT_NE(a.Header("X-Server-Time"), "<none>");
    EXPECT_EQ(a.Header("X-Server-Time").find_first_not_of("0123456789"), std::string::npos);
  }
  Answer page = Raw(s.Addr(), "POST", "/", "", "node:1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_EQ(
      page.body,
      "<html><body><br>Available endpoints:<br>"
      "<a href=\"//node:1/boom\">//node:1/boom</a></br>"
      "<a href=\"//node:1/fail\">//node:1/fail</a></br>"
      "<a href=\"//node:1/health\">//node:1/health</a></br>"
      "<br>Endpoints that require arguments:<br>"
      "<a href=\"//node:1/block?height=_\">//node:1/block?height=_</a></br>"
      "<a href=\"//node:1/bytes?data=_\">//node:1/bytes?data=_</a></br>"
      "<a href=\"//node:1/echo?v=_\">//node:1/echo?v=_</a></br>"
      "<a href=\"//node:1/page?page=_\">//node:1/page?page=_</a></br>"
      "<a href=\"//node:1/path?path=_\">//node:1/path?path=_</a></br>"
      "<a href=\"//node:1/subscribe?query=_\">//node:1/subscribe?query=_</a></br>"
      "<a href=\"//node:1/tx?hash=_&prove=_\">//node:1/tx?hash=_&prove=_</a></br>"
      "</body></html>");
  Answer hostile = Raw(s.Addr(), "POST", "/", "", "x\"><script>alert(1)</script>");
  EXPECT_EQ(hostile.body.find("<script>"), std::string::npos);
  EXPECT_NE(hostile.body.find("//x&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;/health"), std::string::npos);
}

TEST(HTTPServer, BodyLimit) {
  const std::string body = R"({"id":1,"method":"echo","params":{"v":"5"}})";
  struct Case {
    int64_t limit;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {static_cast<int64_t>(body.size()), body, false},
      {static_cast<int64_t>(body.size()) - 1, body, true},
      {0, "", false},  // the route page
      {0, "x", true},
  };
  for (const auto& c : cases) {
    Config cfg = DefaultConfig();
    cfg.MaxBodyBytes = c.limit;
    Server s("tcp://127.0.0.1:0", cfg);
    Answer a = Raw(s.Addr(), "POST", "/", c.body);
    EXPECT_EQ(a.status, 200);
    if (c.refused) {
      auto compact = json::Compact(a.body);
      ASSERT_FALSE(compact.err) << a.body;
      EXPECT_EQ(
          compact.value,
          R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":"error reading request body: http: request body too large"}})");
    } else {
      EXPECT_EQ(a.body.find("-32600"), std::string::npos) << a.body;
    }
  }
  // A chunked body over the limit is refused as well.
  Config cfg = DefaultConfig();
  cfg.MaxBodyBytes = 10;
  Server s("tcp://127.0.0.1:0", cfg);
  int fd = Dial(s.Addr());
  SendAll(fd,
          "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
          "b\r\n{\"id\":1,\"me\r\n0\r\n\r\n");
  Answer chunked = Parse(ReadAll(fd));
  ::close(fd);
  EXPECT_NE(chunked.body.find("http: request body too large"), std::string::npos) << chunked.body;
}

TEST(Listen, AddressesAndErrors) {
  auto none = Listen("127.0.0.1:26657", DefaultConfig());
  EXPECT_EQ(
      none.err.Text(),
      "invalid listening address 127.0.0.1:26657 (use fully formed addresses, including the tcp:// or unix:// prefix)");
  auto first = Listen("tcp://127.0.0.1:0", DefaultConfig());
  ASSERT_FALSE(first.err);
  const std::string taken = first.value->Addr();
  auto again = Listen("tcp://" + taken, DefaultConfig());
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.err.Text().rfind("failed to listen on " + taken + ": ", 0), 0u) << again.err.Text();
  auto bad = Listen("unix:///nonexistent-dir/x.sock", DefaultConfig());
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text().rfind("failed to listen on /nonexistent-dir/x.sock: ", 0), 0u) << bad.err.Text();
}

TEST(HTTPServer, UnixSocket) {
  const testsupport::TempDir dir;
  const std::string path = dir / "rpc.sock";
  {
    Server s("unix://" + path);
    EXPECT_EQ(s.Addr(), path);
    Answer a = Raw(path, "POST", "/", R"({"id":1,"method":"echo","params":["9"]})");
    EXPECT_NE(a.body.find("\"result\": \"9\""), std::string::npos) << a.body;
    Answer h = Raw(path, "GET", "/health", "");
    EXPECT_NE(h.body.find("\"result\": \"ok\""), std::string::npos) << h.body;
  }
}

TEST(HTTPServer, ConnectionCap) {
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = 1;
  Server s("tcp://127.0.0.1:0", cfg);
  const std::string req = "GET /health HTTP/1.1\r\nHost: h\r\n\r\n";  // keep-alive
  int a = Dial(s.Addr());
  SendAll(a, req);
  char buf[4096];
  ASSERT_GT(::recv(a, buf, sizeof buf, 0), 0);  // first answered, still open
  int b = Dial(s.Addr());                       // queued by the kernel, not accepted
  ASSERT_GE(b, 0);
  SendAll(b, req);
  pollfd p{b, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "second connection served while the first is open";
  ::close(a);
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_GT(::recv(b, buf, sizeof buf, 0), 0);
  ::close(b);
}

// Closing a capped listener while its accept waits for a connection (its
// place taken already) ends the server: the place is given back without
// taking the listener's lock a second time.
TEST(HTTPServer, CloseWhileCappedAcceptWaits) {
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = 1;
  for (int round = 0; round < 20; ++round) {
    auto ln = Listen("tcp://127.0.0.1:0", cfg);
    ASSERT_FALSE(ln.err);
    auto* listener = ln.value.release();  // leaked on failure: the server thread may still use it
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread t([listener, cfg, done] {
      (void)StartHTTPServer(*listener, [](ResponseWriter&, types::HTTPRequest&) {}, log::Logger(), cfg);
      done->set_value();
    });
    if (round % 2 == 1) {  // also once the accept is surely polling
      int fd = Dial(listener->Addr());
      SendAll(fd, "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      (void)ReadAll(fd);
      ::close(fd);
    }
    listener->Close();
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      t.detach();
      FAIL() << "server did not stop after Close (round " << round << ")";
    }
    t.join();
    delete listener;
  }
}

TEST(HTTPServer, ReadTimeoutDropsSilentClient) {
  Config cfg = DefaultConfig();
  cfg.ReadTimeout = std::chrono::milliseconds(50);
  Server s("tcp://127.0.0.1:0", cfg);
  int fd = Dial(s.Addr());
  SendAll(fd, "POST / HTTP/1.1\r\nHost: h\r\n");  // the rest never comes
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char buf[64];
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without an answer
  ::close(fd);
}

// The read time-out holds between the requests of a kept-alive connection
// (an answered client that then stays silent is let go) and bounds the whole
// of a request, not the gap between its pieces (a client that trickles its
// header lines in, each well within the time-out, is cut off once the
// time-out has passed since the request began). Neither gets an answer.
TEST(HTTPServer, ReadTimeoutHoldsBetweenAndWithinRequests) {
  Config cfg = DefaultConfig();
  cfg.ReadTimeout = std::chrono::milliseconds(150);
  Server s("tcp://127.0.0.1:0", cfg);
  char buf[4096];

  int idle = Dial(s.Addr());
  ASSERT_GE(idle, 0);
  for (int i = 0; i < 3; ++i) {  // kept alive while requests come in time
    SendAll(idle, "GET /health HTTP/1.1\r\nHost: h\r\n\r\n");
    const ssize_t n = ::recv(idle, buf, sizeof buf, 0);
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
  }
  pollfd p{idle, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "an idle kept-alive connection outlived its read time-out";
  EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0);
  ::close(idle);

  int slow = Dial(s.Addr());
  ASSERT_GE(slow, 0);
  SendAll(slow, "GET /health HTTP/1.1\r\nHost: h\r\n");
  p = pollfd{slow, POLLIN, 0};
  int ready = 0;
  for (int i = 0; i < 20 && ready == 0; ++i) {  // 20 lines, 50 ms apart: a second in all
    SendAll(slow, "X-Slow-" + std::to_string(i) + ": 1\r\n");
    ready = ::poll(&p, 1, 50);
  }
  ASSERT_EQ(ready, 1) << "still open a second into a request with a 150 ms time-out";
  EXPECT_LE(::recv(slow, buf, sizeof buf, 0), 0);  // closed (or reset)
  ::close(slow);
}

TEST(HTTPServer, RandomBodiesNeverCrash) {
  Server s;
  std::mt19937 rng(7);
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tx","params":{"hash":"ABCD","prove":true}})",
      R"([{"id":1,"method":"block","params":["5"]},{"id":"x","method":"echo","params":{"v":"1"}}])",
      R"({"id":[1,{"a":null}],"method":"bytes","params":{"data":"AAEC"}})",
  };
  const std::string alphabet = "{}[]\":,0123456789-.eE truefalsnul\\u\x01\xff";
  for (int i = 0; i < 300; ++i) {
    std::string body = seeds[i % 3];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      size_t pos = rng() % body.size();
      switch (rng() % 3) {
        case 0: body[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: body.erase(pos, 1 + rng() % 4); break;
        default: body.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    Answer a = Raw(s.Addr(), "POST", "/", body);
    EXPECT_TRUE(a.status == 200 || a.status == 500) << body;
  }
  // Deep nesting is refused, not recursed into.
  Answer deep = Raw(s.Addr(), "POST", "/", std::string(100000, '['));
  EXPECT_EQ(deep.status, 200);
  EXPECT_NE(deep.body.find("-32700"), std::string::npos);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server

namespace zyx::vestragraph::rpc::lib::server {
namespace {

// HEAD gets the headers of the GET answer and no body: on a kept-alive
// connection the next answer starts right after them.
TEST(HTTPServer, HeadAnswersCarryNoBody) {
  Server s;
  const Answer get = Raw(s.Addr(), "GET", "/health", "");
  ASSERT_EQ(get.status, 200);
  ASSERT_FALSE(get.body.empty());
  int fd = Dial(s.Addr());
  ASSERT_GE(fd, 0);
  SendAll(fd, "HEAD /health HTTP/1.1\r\nHost: h\r\n\r\nGET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string raw = ReadAll(fd);
  ::close(fd);
  const size_t end = raw.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << raw;
  const Answer head = Parse(raw.substr(0, end + 4));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  const Answer next = Parse(raw.substr(end + 4));
  EXPECT_EQ(next.status, 200) << raw;
  EXPECT_EQ(next.body, get.body);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server

namespace zyx::vestragraph::rpc::lib::server {
namespace {

// A server of one raw handler on loopback, for the transport's own tests.
class HandlerServer {
 public:
  explicit HandlerServer(Handler h, Config cfg = DefaultConfig()) : handler_(std::move(h)) {
    auto ln = Listen("tcp://127.0.0.1:0", cfg);
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    thread_ = std::thread([this, cfg] { (void)StartHTTPServer(*listener_, handler_, log::Logger(), cfg); });
  }
  ~HandlerServer() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  Handler handler_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

int ThreadCount() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

// The next answer (with a Content-Length body) on a kept-alive connection;
// bytes past it stay in `pending`. Nothing once `timeout_ms` passes with
// no byte or the peer closes.
std::optional<Answer> ReadOne(int fd, std::string& pending, int timeout_ms = 10000) {
  while (true) {
    const size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      Answer head = Parse(pending.substr(0, end + 4));
      const std::string length = head.Header("Content-Length");
      const size_t n = length == "<none>" ? 0 : static_cast<size_t>(std::atoll(length.c_str()));
      if (pending.size() >= end + 4 + n) {
        Answer a = Parse(pending.substr(0, end + 4 + n));
        pending.erase(0, end + 4 + n);
        return a;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    char buf[4096];
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return std::nullopt;
    pending.append(buf, static_cast<size_t>(got));
  }
}

void EchoHandler(ResponseWriter& w, types::HTTPRequest& r) {
  auto body = r.ReadBody();
  (void)w.Write(body.err ? "error: " + body.err.Text() : r.Path + ":" + body.value);
}

// Idle kept-alive connections up to the cap cost no thread each: 64 of them,
// each answered once and left open, add a few threads at most (the spares
// a loaded machine may leave), where a thread per connection adds 64; and
// every one of them is still served.
TEST(EventTransport, IdleKeptAliveConnectionsHoldNoThread) {
  constexpr int kConns = 64;
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = kConns;
  HandlerServer s(&EchoHandler, cfg);
  ASSERT_EQ(Raw(s.Addr(), "GET", "/warm", "").status, 200);  // the server's own threads all started
  const int before = ThreadCount();
  std::vector<int> fds;
  std::vector<std::string> pending(kConns);
  for (int i = 0; i < kConns; ++i) {
    fds.push_back(Dial(s.Addr()));
    ASSERT_GE(fds.back(), 0);
    SendAll(fds.back(), "GET /one HTTP/1.1\r\nHost: h\r\n\r\n");
    auto a = ReadOne(fds.back(), pending[i]);
    ASSERT_TRUE(a.has_value()) << "connection " << i;
    EXPECT_EQ(a->body, "/one:");
  }
  const int after = ThreadCount();
  EXPECT_LT(after - before, 16) << kConns << " idle kept-alive connections took " << after - before << " threads";
  for (int i = 0; i < kConns; ++i) {
    SendAll(fds[i], "GET /two HTTP/1.1\r\nHost: h\r\n\r\n");
    auto a = ReadOne(fds[i], pending[i]);
    ASSERT_TRUE(a.has_value()) << "connection " << i;
    EXPECT_EQ(a->body, "/two:");
    ::close(fds[i]);
  }
}

// Handlers that wait hold their own threads, never their loop: with 24
// handlers waiting at once (every loop has several), each of 16 kept-alive
// connections (two or more on every loop) and a new one still get their
// answers; then every waiting handler answers too. Also with no read
// deadline, where nothing but a handler's start wakes an idle monitor: twice,
// each time from a server idle since its last answer. With `busy`, 8 more
// connections ask on and on meanwhile, so the monitor is never idle: the
// waiting handlers start among short ones and are handed on all the same.
void WaitersStarveNoOtherConnection(const Config& cfg, bool busy = false) {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool gate = false;
  HandlerServer s(
      [&](ResponseWriter& w, types::HTTPRequest& r) {
        if (r.Path == "/wait") {
          std::unique_lock lock(mu);
          ++waiting;
          cv.notify_all();
          cv.wait(lock, [&] { return gate; });
          (void)w.Write("waited");
          return;
        }
        (void)w.Write("ok");
      },
      cfg);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      std::lock_guard lock(mu);
      waiting = 0;
      gate = false;
    }
    std::atomic<bool> stop_busy{false};
    std::atomic<int> busy_wrong{0};
    std::vector<std::thread> busy_clients;
    for (int i = 0; busy && i < 8; ++i) {
      busy_clients.emplace_back([&] {
        const int fd = Dial(s.Addr());
        std::string pending;
        while (!stop_busy) {
          SendAll(fd, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
          auto a = ReadOne(fd, pending);
          if (!a || a->body != "ok") {
            ++busy_wrong;
            break;
          }
        }
        ::close(fd);
      });
    }
    constexpr int kKept = 16;
    constexpr int kWaiters = 24;
    std::vector<int> kept;
    std::vector<std::string> pending(kKept);
    for (int i = 0; i < kKept; ++i) {
      kept.push_back(Dial(s.Addr()));
      SendAll(kept.back(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_TRUE(ReadOne(kept.back(), pending[i]).has_value());
    }
    std::vector<int> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.push_back(Dial(s.Addr()));
      SendAll(waiters.back(), "GET /wait HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    }
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == kWaiters; }))
          << waiting << " of " << kWaiters << " handlers run at once";
    }
    for (int i = 0; i < kKept; ++i) {
      SendAll(kept[i], "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
      auto a = ReadOne(kept[i], pending[i]);
      ASSERT_TRUE(a.has_value()) << "kept-alive connection " << i << " starved";
      EXPECT_EQ(a->body, "ok");
    }
    EXPECT_EQ(Raw(s.Addr(), "GET", "/x", "").body, "ok");
    stop_busy = true;
    for (auto& t : busy_clients) t.join();
    EXPECT_EQ(busy_wrong.load(), 0) << "a busy connection starved";
    {
      std::lock_guard lock(mu);
      gate = true;
    }
    cv.notify_all();
    for (int fd : waiters) {
      EXPECT_EQ(Parse(ReadAll(fd)).body, "waited");
      ::close(fd);
    }
    for (int fd : kept) ::close(fd);
  }
}

TEST(EventTransport, WaitingHandlersStarveNoOtherConnection) {
  WaitersStarveNoOtherConnection(DefaultConfig());
  Config no_deadline = DefaultConfig();
  no_deadline.ReadTimeout = std::chrono::nanoseconds(0);
  WaitersStarveNoOtherConnection(no_deadline);
}

TEST(EventTransport, HandlersThatWaitAmongShortOnesStarveNoOtherConnection) {
  Config no_deadline = DefaultConfig();
  no_deadline.ReadTimeout = std::chrono::nanoseconds(0);
  WaitersStarveNoOtherConnection(no_deadline, true);
}

// However a connection's bytes are cut (requests pipelined in one write, a
// header in single bytes, a body behind its header), every request gets its
// own answer, in order.
TEST(EventTransport, RequestsInAnyPiecesAnswerInOrder) {
  HandlerServer s(&EchoHandler);
  const std::vector<std::string> bodies = {"", "a", std::string(3000, 'b'), R"({"jsonrpc":"2.0"})"};
  std::string stream;
  for (size_t i = 0; i < bodies.size(); ++i) {
    stream += "POST /" + std::to_string(i) +
              " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i];
  }
  for (const size_t piece : {stream.size(), size_t{1}, size_t{7}, size_t{61}, size_t{1000}}) {
    int fd = Dial(s.Addr());
    ASSERT_GE(fd, 0);
    for (size_t off = 0; off < stream.size(); off += piece) SendAll(fd, stream.substr(off, piece));
    std::string pending;
    for (size_t i = 0; i < bodies.size(); ++i) {
      auto a = ReadOne(fd, pending);
      ASSERT_TRUE(a.has_value()) << "piece " << piece << ", request " << i;
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->body, "/" + std::to_string(i) + ":" + bodies[i]) << "piece " << piece;
    }
    ::close(fd);
  }
}

// Every field of the request as the handler sees it, then each changed (as
// a router's prefix stripping or a body limit does).
void DescribeAndSpoil(ResponseWriter& w, types::HTTPRequest& r) {
  std::string d = r.Method + "|" + r.Target + "|" + r.Path + "|" + r.RawQuery + "|" + r.Host + "|" +
                  std::to_string(r.MaxBodyBytes) + "|" + std::to_string(r.Headers.size()) + "|" +
                  (r.RemoteAddr.starts_with("127.0.0.1:") ? "local" : r.RemoteAddr) + "|";
  for (const auto& [k, v] : r.Headers) d += k + "=" + v + ";";
  const auto& body = r.ReadBody();
  d += "|" + (body.err ? "error: " + body.err.Text() : body.value);
  (void)w.Write(d);
  r.Method = r.Target = r.Path = r.RawQuery = r.Host = r.RemoteAddr = "spoilt";
  r.Headers.emplace_back("X-Spoilt", std::string(100, 's'));
  r.Headers.front().second = std::string(200, 'v');
  r.MaxBodyBytes = 3;
}

// One request object serves a connection's requests in turn: each request
// on a kept-alive connection is seen exactly as the same request alone on
// a new connection (the oracle), whatever the requests before it had or
// changed: more or fewer headers, long values, a query or none, an escaped
// path, a body or none, a longer body before it.
TEST(EventTransport, EachRequestOfAConnectionSeesOnlyItsOwn) {
  HandlerServer s(&DescribeAndSpoil);
  const std::string long_value(300, 'L');
  const std::vector<std::string> requests = {
      "POST /long HTTP/1.1\r\nHost: h\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'B'),
      "GET /a?x=1&y=%20 HTTP/1.1\r\nHost: one\r\nX-A: " + long_value + "\r\nX-B: b\r\nX-C: c\r\n\r\n",
      "GET /b HTTP/1.1\r\nHost: two\r\n\r\n",
      "POST /%41%2fc HTTP/1.1\r\nHost: three\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nhello",
      "GET / HTTP/1.1\r\n\r\n",
      "PUT /d?only HTTP/1.1\r\nHost: " + long_value + "\r\nContent-Length: 0\r\n\r\n",
      "GET /b HTTP/1.1\r\nHost: two\r\n\r\n",
  };
  std::vector<std::string> alone;
  for (const auto& req : requests) {
    const int fd = Dial(s.Addr());
    ASSERT_GE(fd, 0);
    SendAll(fd, req);
    std::string pending;
    auto a = ReadOne(fd, pending);
    ::close(fd);
    ASSERT_TRUE(a.has_value()) << req;
    alone.push_back(a->body);
  }
  for (int pass = 0; pass < 2; ++pass) {  // in order, then in the reverse order
    const int fd = Dial(s.Addr());
    ASSERT_GE(fd, 0);
    std::string pending;
    for (size_t k = 0; k < requests.size(); ++k) {
      const size_t i = pass == 0 ? k : requests.size() - 1 - k;
      SendAll(fd, requests[i]);
      auto a = ReadOne(fd, pending);
      ASSERT_TRUE(a.has_value()) << requests[i];
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->body, alone[i]) << "pass " << pass << ", request " << i;
    }
    ::close(fd);
  }
  EXPECT_NE(alone[3].find("|/A/c|"), std::string::npos) << alone[3];
  EXPECT_NE(alone[3].find("|hello"), std::string::npos) << alone[3];
}

// A peer that sends its request and ends its side gets the answer and then
// the end of the connection at once, not at the read time-out.
TEST(EventTransport, PeerThatEndsItsSideGetsItsAnswerAndTheEnd) {
  HandlerServer s(&EchoHandler);
  for (const std::string& body : std::vector<std::string>{"", "x", std::string(40000, 'y')}) {
    int fd = Dial(s.Addr());
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST /end HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ::shutdown(fd, SHUT_WR);
    std::string pending;
    auto a = ReadOne(fd, pending);
    ASSERT_TRUE(a.has_value()) << body.size();
    EXPECT_EQ(a->body, "/end:" + body);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "still open 5 s after the peer's end (read time-out 10 s)";
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
}

// Slow handlers among fast ones on the same loops (every tenth request
// sleeps 3 ms, so loops are handed on again and again while their
// connections are read): on 8 kept-alive connections at once, each of 100
// requests gets its own answer, in order. A tenth of a second.
TEST(EventTransport, HandOffsKeepEveryConnectionsOrder) {
  HandlerServer s([](ResponseWriter& w, types::HTTPRequest& r) {
    auto body = r.ReadBody();
    if (!body.err && !body.value.empty() && body.value[0] == 's')
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    (void)w.Write(body.err ? "error" : body.value);
  });
  constexpr int kConns = 8;
  constexpr int kRequests = 100;
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kConns; ++c) {
    clients.emplace_back([&, c] {
      int fd = Dial(s.Addr());
      std::string pending;
      for (int i = 0; i < kRequests; ++i) {
        const std::string body = (i % 10 == 3 ? "s" : "f") + std::to_string(c) + "-" + std::to_string(i);
        std::string req =
            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (i % 4 == 0) req += req;  // two at once now and then: answered in order
        SendAll(fd, req);
        for (int k = 0; k < (i % 4 == 0 ? 2 : 1); ++k) {
          auto a = ReadOne(fd, pending);
          if (!a || a->body != body) ++wrong;
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Threads given a loop away wait as spares for the next hand-off: 8
// kept-alive connections whose every request waits 3 ms (a hand-off each,
// about 320 in all), beside handlers that wait throughout and keep their
// threads, are served by a bounded set of threads (one per loop, one per
// waiting handler, one per connection and the spares), not a new thread
// for most hand-offs.
TEST(EventTransport, HandOffsReuseSpareThreads) {
  std::mutex mu;
  std::condition_variable cv;
  std::set<pid_t> served_by;
  int waiting = 0;
  bool gate = false;
  HandlerServer s([&](ResponseWriter& w, types::HTTPRequest& r) {
    std::unique_lock lock(mu);
    served_by.insert(::gettid());
    if (r.Path == "/wait") {
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [&] { return gate; });
    } else {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    (void)w.Write(r.Path);
  });
  ASSERT_EQ(Raw(s.Addr(), "GET", "/warm", "").status, 200);
  const int before = ThreadCount();
  constexpr int kHeld = 4;
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(Dial(s.Addr()));
    SendAll(held.back(), "GET /wait HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == kHeld; }));
  }
  constexpr int kConns = 8;
  constexpr int kRequests = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConns; ++c) {
    clients.emplace_back([&] {
      const int fd = Dial(s.Addr());
      std::string pending;
      for (int i = 0; i < kRequests; ++i) {
        SendAll(fd, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
        auto a = ReadOne(fd, pending);
        if (!a || a->body != "/slow") ++wrong;
      }
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const int loops = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  // Each client's thread is one of the process's too.
  const int bound = 2 * loops + kHeld + 2 * kConns;
  EXPECT_LE(ThreadCount() - before, bound);
  {
    std::lock_guard lock(mu);
    EXPECT_LE(static_cast<int>(served_by.size()), bound)
        << served_by.size() << " threads served " << kConns * kRequests << " waiting requests";
    gate = true;
  }
  cv.notify_all();
  for (int fd : held) {
    EXPECT_EQ(Parse(ReadAll(fd)).body, "/wait");
    ::close(fd);
  }
}

// Later answers, handed to a thread of the test's own: requests whose query
// is "later" are answered from there, in the order the test asks;
// "inline" takes the later writer and finishes it before the handler
// returns; "drop" takes it and drops it unfinished; any other is answered
// at once. Every answer is the echo of the path and body, with
// one header of its own.
class LaterAnswers {
 public:
  Handler AsHandler() {
    return [this](ResponseWriter& w, types::HTTPRequest& r) {
      auto body = r.ReadBody();
      const std::string text = r.Path + ":" + (body.err ? "error" : body.value);
      auto answer = [text](ResponseWriter& to) {
        to.SetHeader("X-Kind", "echo");
        to.WriteHeader(201);
        (void)to.Write(text);
      };
      const std::string how = r.RawQuery;
      if (how != "later" && how != "inline" && how != "drop") {
        answer(w);
        return;
      }
      LaterAnswerPtr later = w.Later();
      ASSERT_NE(later, nullptr);
      if (how == "drop") return;
      answer(*later);
      if (how == "inline") {
        later->Finish();
        return;
      }
      std::lock_guard lock(mu_);
      held_.push_back(std::move(later));
      cv_.notify_all();
    };
  }
  // Waits until `n` answers are held; gives them in the order they came.
  std::vector<LaterAnswerPtr> Take(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_.size() >= n; });
    std::vector<LaterAnswerPtr> out;
    for (size_t i = 0; i < n; ++i) out.push_back(std::move(held_[i]));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LaterAnswerPtr> held_;
};

// A later answer is the same bytes as the answer given at once (its
// status, headers and body, keep-alive or close); on one connection,
// pipelined requests in one write are answered in their order however the
// later ones among them are finished (the connection reads the next one
// only once the pending answer is sent); and the loop serves other
// connections meanwhile.
TEST(EventTransport, LaterAnswersAreTheSameBytesInOrder) {
  LaterAnswers answers;
  HandlerServer s(answers.AsHandler());
  for (const bool close : {false, true}) {
    const std::string conn = close ? "Connection: close\r\n" : "";
    const Answer now = Raw(s.Addr(), "POST", "/echo", "abc");
    std::thread finisher([&] {
      for (auto& l : answers.Take(1)) l->Finish();
    });
    const std::string req = "POST /echo?later HTTP/1.1\r\nHost: node.local\r\n" + conn + "Content-Length: 3\r\n\r\nabc";
    int fd = Dial(s.Addr());
    ASSERT_GE(fd, 0);
    SendAll(fd, req);
    std::string pending;
    auto later = ReadOne(fd, pending);
    finisher.join();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->status, 201);
    EXPECT_EQ(later->body, "/echo:abc");
    std::string expected = HeadWithoutDate(now);
    if (!close) expected.erase(expected.find("Connection: close\r\n"), std::string("Connection: close\r\n").size());
    const std::string got = HeadWithoutDate(*later);
    EXPECT_EQ(got, expected) << "close " << close;
    if (close) {
      char byte;
      EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection ends after its last answer";
    }
    ::close(fd);
  }

  // Pipelined: the later answers finished in reverse order while another
  // connection is answered at once.
  int fd = Dial(s.Addr());
  ASSERT_GE(fd, 0);
  std::string stream;
  const std::vector<std::string> paths = {"/1", "/2", "/3", "/4", "/5"};
  const std::vector<std::string> hows = {"later", "now", "inline", "later", "now"};
  for (size_t i = 0; i < paths.size(); ++i) {
    stream += "POST " + paths[i] + "?" + hows[i] + " HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
  }
  SendAll(fd, stream);
  std::string pending;
  auto first = answers.Take(1);
  EXPECT_FALSE(ReadOne(fd, pending, 50).has_value()) << "answered before the pending answer was sent";
  EXPECT_EQ(Raw(s.Addr(), "POST", "/other", "y").body, "/other:y") << "the loop waits with the connection";
  first[0]->Finish();
  for (size_t i = 0; i < 3; ++i) {
    auto a = ReadOne(fd, pending);
    ASSERT_TRUE(a.has_value()) << i;
    EXPECT_EQ(a->body, paths[i] + ":x");
  }
  answers.Take(1)[0]->Finish();
  for (size_t i = 3; i < paths.size(); ++i) {
    auto a = ReadOne(fd, pending);
    ASSERT_TRUE(a.has_value()) << i;
    EXPECT_EQ(a->body, paths[i] + ":x");
  }
  ::close(fd);
}

// Connections whose answers never come, or come to a peer already gone,
// are ended and give their place back: with a cap of one connection, each
// case below is followed by a connection that is served. A dropped later
// writer ends its connection unanswered. The server's stop ends a
// connection whose answer is still to come; finishing it afterwards sends
// nothing (and touches nothing of the server or its listener).
TEST(EventTransport, LaterAnswersToPeersGoneOrNeverFinishedLeakNothing) {
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = 1;
  LaterAnswers answers;
  LaterAnswerPtr after_stop;
  int waiting_fd = -1;
  {
    HandlerServer s(answers.AsHandler(), cfg);
    for (const std::string path : {"/gone", "/half-closed", "/dropped"}) {
      int fd = Dial(s.Addr());
      ASSERT_GE(fd, 0);
      const std::string how = path == "/dropped" ? "drop" : "later";
      SendAll(fd, "POST " + path + "?" + how + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
      if (how == "drop") {
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "a dropped answer ends the connection";
        ::close(fd);
      } else {
        auto held = answers.Take(1);
        if (path == "/gone") {
          ::close(fd);
        } else {
          ::shutdown(fd, SHUT_WR);
        }
        held[0]->Finish();
        if (path != "/gone") {
          std::string pending;
          auto a = ReadOne(fd, pending);
          ASSERT_TRUE(a.has_value());
          EXPECT_EQ(a->body, path + ":");
          ::close(fd);
        }
      }
      EXPECT_EQ(Raw(s.Addr(), "POST", "/next", "").body, "/next:") << "after " << path;
    }
    waiting_fd = Dial(s.Addr());
    ASSERT_GE(waiting_fd, 0);
    SendAll(waiting_fd, "POST /at-stop?later HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    after_stop = std::move(answers.Take(1)[0]);
  }
  char byte;
  EXPECT_EQ(::recv(waiting_fd, &byte, 1, 0), 0) << "the stop ends the waiting connection";
  ::close(waiting_fd);
  after_stop->Finish();
  after_stop.reset();
}

// A HEAD request is answered at once: Later gives nothing there, and the
// handler answers as always.
TEST(EventTransport, LaterIsRefusedWhereAnswersCannotWait) {
  std::atomic<int> refused{0};
  HandlerServer s([&](ResponseWriter& w, types::HTTPRequest&) {
    if (w.Later() == nullptr) ++refused;
    (void)w.Write("now");
  });
  const Answer a = Raw(s.Addr(), "HEAD", "/", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Length"), "3");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(refused.load(), 1);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
