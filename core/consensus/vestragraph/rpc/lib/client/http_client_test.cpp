/*
 * Tests the JSON-RPC client mostly against live local servers, so requests cross a real socket and
 * the libcurl transport. Node runs such a server on its own thread, either with the real echo
 * function or with a script that composes the raw answer and records the request. Single calls,
 * batches, address parsing and answer decoding are covered, the last without any transport.
 * Several tests depend on request ids starting at 0 for a new client and rising by one with each
 * call, queued batch calls included.
 */
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/methods_test.h"
#include "libs/strings/ascii.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::rpc::lib::client {
namespace {

namespace srv = server;
using types::Param;

// A real server on 127.0.0.1 (or a unix socket): the function table at "/",
// or a scripted answer that also records what arrived.
class Node {
 public:
  using Script = std::function<std::string(const std::string& body)>;

  // With port 0 the system picks a free port, which Addr then reports. The handlers are registered
  // before the thread starts, so no request can meet an empty table, and they capture this, so a
  // Node must stay where it was built.
  explicit Node(std::string listen = "tcp://127.0.0.1:0", Script script = nullptr) : script_(std::move(script)) {
    funcs_.emplace("echo", srv::NewRPCFunc(&srv::testing_support::Echo, "v"));
    auto ln = srv::Listen(listen, srv::DefaultConfig());
    // A constructor cannot return the error, so it is thrown and fails the test that builds the
    // Node.
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    if (script_) {
      mux_.Handle("/", [this](srv::ResponseWriter& w, types::HTTPRequest& r) {
        // The body is read before the lock is taken, so a slow sender does not hold up Seen or
        // Bodies.
        auto body = r.ReadBody();
        {
          std::lock_guard lock(mu_);
          seen_.push_back(r);
          bodies_.push_back(body.value);
        }
        w.SetHeader("Content-Type", "application/json");
        w.WriteHeader(status_);
        (void)w.Write(script_(body.value));
      });
    } else {
      srv::RegisterRPCFuncs(mux_, funcs_, cdc_, log::Logger());
    }
    thread_ = std::thread([this] {
      (void)srv::StartHTTPServer(*listener_, mux_.AsHandler(), log::Logger(), srv::DefaultConfig());
    });
  }
  // Closing the listener is what ends the serving loop; joining first would wait forever. The join
  // also comes before the members the thread uses are destroyed.
  ~Node() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr(); }
  // Returns a copy made under the lock, since the server thread may append at the same time.
  std::vector<types::HTTPRequest> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // Takes no lock, so it is to be called before the first request is sent.
  void SetStatus(int s) { status_ = s; }

 private:
  Script script_;
  srv::FuncMap funcs_;
  amino::Codec cdc_;
  srv::ServeMux mux_;
  std::unique_ptr<srv::Listener> listener_;
  std::thread thread_;
  // Guards seen_ and bodies_, which the server writes and the test thread reads.
  std::mutex mu_;
  std::vector<types::HTTPRequest> seen_;
  std::vector<std::string> bodies_;
  int status_ = 200;
};

// Pins the exact request a node receives: path, headers, credentials, id and body bytes.
TEST(JSONRPCClient, RequestWireShape) {
  // A proxy in the environment must not be used.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  Node node("tcp://127.0.0.1:0", [](const std::string& body) {
    // Cuts the id out of the raw text so the answer can echo it. In {"jsonrpc":"2.0","id":1, the
    // key starts at 17, the value at 22 and the comma is at 23, giving length 23 - 17 - 5 = 1.
    auto pos = body.find("\"id\":");
    std::string id = body.substr(pos + 5, body.find(',', pos) - pos - 5);
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"42"})";
  });
  struct Case {
    std::string userinfo;
    std::string auth;
  };
  // A user name without a password and one with an empty password give the same header; without
  // user info no Authorization header is sent at all.
  const Case cases[] = {
      {"", "<none>"},
      {"user:pass@", "Basic dXNlcjpwYXNz"},
      {"user@", "Basic dXNlcjo="},
      {"user:@", "Basic dXNlcjo="},
  };
  // Counts requests across all cases, as the one node records them all: four cases of two calls
  // end at eight.
  size_t seen = 0;
  for (const auto& c : cases) {
    // A new client for each case restarts the ids, so each case expects 0 and then 1.
    auto cl = NewJSONRPCClient("tcp://" + c.userinfo + node.Addr());
    ASSERT_FALSE(cl.err) << cl.err;
    // The credentials must not show up in the address the client reports.
    EXPECT_EQ(cl.value->Address(), "http://" + node.Addr());
    for (int64_t want_id : {0, 1}) {
      int64_t out = 0;
      types::NamedParams params;
      params.emplace("per_page", Param::Of(int64_t{5}));
      // An empty optional is sent as null rather than left out of the params.
      params.emplace("height", Param::Of(std::optional<int64_t>{}));
      params.emplace("q", Param::Of(std::string("<a&b>")));
      ASSERT_FALSE(cl.value->Call("tx_search", params, Into(&out)));
      EXPECT_EQ(out, 42);
      auto reqs = node.Seen();
      // Exactly one new request per call, so a silent retry would fail here.
      ASSERT_EQ(reqs.size(), ++seen);
      const auto& r = reqs.back();
      EXPECT_EQ(r.Method, "POST");
      EXPECT_EQ(r.Target, "/");
      EXPECT_EQ(r.Header("Content-Type"), "text/json");
      EXPECT_EQ(r.Header("Authorization").empty() ? "<none>" : r.Header("Authorization"), c.auth);
      // Any header beyond these four fails the test, which covers the defaults that libcurl would
      // otherwise add, such as Accept.
      for (const auto& [k, v] : r.Headers) {
        const std::string lk = strings::ToLowerAscii(k);
        EXPECT_TRUE(lk == "host" || lk == "content-length" || lk == "content-type" || lk == "authorization")
            << "unexpected header " << k;
      }
      EXPECT_EQ(node.Bodies().back(),
                R"({"jsonrpc":"2.0","id":)" + std::to_string(want_id) +
                    R"(,"method":"tx_search","params":{"height":null,"per_page":"5","q":"\u003ca\u0026b\u003e"}})");
    }
  }
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
}

// Runs the same calls over both transports against the real function table, so the results and
// error texts must not depend on the socket type.
TEST(JSONRPCClient, RealServerOverTCPAndUnix) {
  const testsupport::TempDir dir;
  const std::string sock = dir / "node.sock";
  {
    Node tcp;
    // Declared inside the inner scope, so the server stops while the directory holding its socket
    // still exists.
    Node unix_node("unix://" + sock);
    for (const std::string& remote : {"tcp://" + tcp.Addr(), "unix://" + sock}) {
      auto cl = NewJSONRPCClient(remote);
      ASSERT_FALSE(cl.err) << cl.err;
      int64_t out = 0;
      ASSERT_FALSE(cl.value->Call("echo", {{"v", Param::Of(int64_t{-7})}}, Into(&out))) << remote;
      EXPECT_EQ(out, -7);
      // The server answers an unknown method with an RPC error, which reaches the caller as the
      // error's text.
      errors::Error err = cl.value->Call("nope", {}, Into(&out));
      EXPECT_EQ(err.Text(), "RPC error -32601 - Method not found") << remote;
      // echo takes an integer, so a string argument fails on the server. Only the start of the
      // text is compared, because the conversion detail follows it.
      err = cl.value->Call("echo", {{"v", Param::Of(std::string("x"))}}, Into(&out));
      EXPECT_EQ(
          err.Text().rfind("RPC error -32602 - Invalid params: error converting json params to arguments: ", 0), 0u)
          << err.Text();
    }
    auto cl = NewJSONRPCClient("unix://" + sock);
    // The socket path serves as the host part of the URL, where slashes cannot stand, so each one
    // becomes a dot.
    std::string trimmed = sock;
    for (auto& ch : trimmed) ch = ch == '/' ? '.' : ch;
    EXPECT_EQ(cl.value->Address(), "http://" + trimmed);
  }
}

// Feeds answer bodies straight to the decoder, with 5 as the expected id.
TEST(JSONRPCClient, DecodingOneAnswer) {
  amino::Codec cdc;
  struct Case {
    std::string body;
    std::string err;  // "" = success, "prefix*" = starts with
  };
  // The row with id 3 shows the order of checks: an error in the answer is reported before the id
  // is compared, so the mismatch goes unmentioned. A result with id 4 does fail on its id.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":5,"result":"9"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})",
       "RPC error -32601 - Method not found"},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"Internal error","data":"boom"}})",
       "RPC error -32603 - Internal error: boom"},
      {R"({"jsonrpc":"2.0","id":"5","result":{}})",
       "wrong ID: expected JSONRPCIntID, but got: rpctypes.JSONRPCStringID"},
      {R"({"jsonrpc":"2.0","result":"9"})", "wrong ID: no ID"},
      {R"({"jsonrpc":"2.0","id":4,"result":"9"})", "wrong ID: response ID (4) does not match request ID (5)"},
      {R"({"jsonrpc":"2.0","id":5})", "error unmarshalling result: UnmarshalJSON cannot decode empty bytes"},
      {R"({"jsonrpc":"2.0","id":5,"result":true})", "error unmarshalling result: *"},
      {"<html>", "error unmarshalling: *"},
  };
  for (const auto& c : cases) {
    int64_t out = 0;
    errors::Error err = UnmarshalResponseBytes(cdc, c.body, 5, Into(&out));
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err;
      EXPECT_EQ(out, 9);
    } else if (c.err.back() == '*') {
      // Drops the trailing star and compares only the start, since the rest comes from the JSON
      // decoder.
      EXPECT_EQ(err.Text().rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.err) << c.body;
    }
  }
}

// An answer with status 500 is still decoded, so the caller sees the node's RPC error and not an
// HTTP failure. Its id of -1 does not match the request either, which an error answer is allowed.
TEST(JSONRPCClient, AnswersReadWhateverTheStatus) {
  Node node("tcp://127.0.0.1:0", [](const std::string&) {
    return R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"x"}})";
  });
  node.SetStatus(500);
  auto cl = NewJSONRPCClient("tcp://" + node.Addr());
  int64_t out;
  EXPECT_EQ(cl.value->Call("m", {}, Into(&out)).Text(), "RPC error -32603 - Internal error: x");
}

TEST(JSONRPCClient, BadAddresses) {
  // Stands in for a transport that must not be reached: the address is refused while the client is
  // being made.
  struct NoTransport : HTTPClient {
    errors::Result<HTTPAnswer> Post(const HTTPPost&) override { return errors::Error::New("unused"); }
  };
  auto none = NewJSONRPCClientWithHTTPClient("127.0.0.1:26657", std::make_shared<NoTransport>());
  EXPECT_EQ(
      none.err.Text(),
      R"(invalid remote 127.0.0.1:26657: parse "127.0.0.1:26657": first path segment in URL cannot contain colon)");
  // The dialer and the default transport give the bare parse error; only the client constructor
  // puts "invalid remote" before it.
  EXPECT_EQ(MakeHTTPDialer("127.0.0.1:26657").err.Text(),
            R"(parse "127.0.0.1:26657": first path segment in URL cannot contain colon)");
  EXPECT_EQ(DefaultHTTPClient("127.0.0.1:26657").err.Text(),
            R"(parse "127.0.0.1:26657": first path segment in URL cannot contain colon)");

  Node node;
  int64_t out;
  // Both addresses parse, so the failure shows up only at the call. The ws scheme is kept in the
  // URL, and Post accepts just http and https; with "/rpc" the path becomes part of the dial
  // address, whose port is then not a number.
  for (const std::string& remote : {"ws://" + node.Addr(), "tcp://" + node.Addr() + "/rpc"}) {
    auto cl = NewJSONRPCClient(remote);
    ASSERT_FALSE(cl.err) << remote;
    errors::Error err = cl.value->Call("echo", {{"v", Param::Of(int64_t{1})}}, Into(&out));
    EXPECT_EQ(err.Text().rfind("Post failed: ", 0), 0u) << remote << ": " << err.Text();
  }
  auto ws = NewJSONRPCClient("ws://" + node.Addr());
  EXPECT_EQ(ws.value->Address(), "ws://" + node.Addr());
  // A null transport is treated as a programming error and thrown, not returned.
  EXPECT_THROW((void)NewJSONRPCClientWithHTTPClient("tcp://127.0.0.1:1", nullptr), errors::Panic);
}

TEST(ParsedURL, Forms) {
  struct Case {
    std::string remote;
    std::string trimmed;  // after SetDefaultSchemeHTTP
    std::string network, address;
  };
  // tcp, unix and a missing scheme turn into http in the URL, while https and wss are kept. The
  // dialer maps http and https to tcp, keeps unix and passes wss through. User info is dropped
  // from both forms.
  const Case cases[] = {
      {"tcp://127.0.0.1:26657", "http://127.0.0.1:26657", "tcp", "127.0.0.1:26657"},
      {"unix:///var/run/node.sock", "http://.var.run.node.sock", "unix", "/var/run/node.sock"},
      {"HTTPS://u:p@host:1/a/b", "https://host:1.a.b", "tcp", "host:1/a/b"},
      {"wss://h:2", "wss://h:2", "wss", "h:2"},
      {"localhost", "http://localhost", "tcp", "localhost"},
  };
  for (const auto& c : cases) {
    auto u = NewParsedURL(c.remote);
    ASSERT_FALSE(u.err) << c.remote;
    u.value.SetDefaultSchemeHTTP();
    EXPECT_EQ(u.value.GetTrimmedURL(), c.trimmed);
    // Parses the original text again, so the scheme change made to u above has no effect on it.
    auto d = MakeHTTPDialer(c.remote);
    EXPECT_EQ(d.value.network, c.network);
    EXPECT_EQ(d.value.address, c.address);
  }
}

// Checks that a batch pairs answers with calls by id and that its queue can be used again after
// Send.
TEST(RequestBatch, MatchesAnswersByID) {
  // Answers come back reversed; each must still land in its own result.
  Node reversed("tcp://127.0.0.1:0", [](const std::string& body) {
    auto reqs = types::UnmarshalRequests(body);
    std::string out = "[";
    // Testing before the decrement walks the unsigned index down to 0 without wrapping: three
    // requests give 2, 1, 0, and an empty batch skips the loop and answers [].
    for (size_t i = reqs.value.size(); i-- > 0;) {
      if (out.size() > 1) out += ',';
      // Each result is ten times its id, so a value delivered to the wrong call would show.
      out += R"({"jsonrpc":"2.0","id":)" + reqs.value[i].ID->String() + R"(,"result":")" +
             std::to_string(reqs.value[i].ID->IntValue() * 10) + "\"}";
    }
    return out + "]";
  });
  auto cl = NewJSONRPCClient("tcp://" + reversed.Addr());
  // Takes id 0, which leaves 1, 2 and 3 for the batch.
  EXPECT_EQ(cl.value->NextRequestID(), 0);  // ids are shared with single calls
  auto batch = cl.value->NewRequestBatch();
  int64_t a = 0, b = 0, c = 0;
  ASSERT_FALSE(batch->Call("m", {}, Into(&a)));
  ASSERT_FALSE(batch->Call("m", {}, Into(&b)));
  ASSERT_FALSE(batch->Call("m", {}, Into(&c)));
  EXPECT_EQ(batch->Count(), 3u);
  ASSERT_FALSE(batch->Send());
  // Ids 1, 2, 3.
  EXPECT_EQ(a, 10);
  // Matching by position would leave b right even with the answers reversed, so a and c are the
  // telling checks.
  EXPECT_EQ(b, 20);
  EXPECT_EQ(c, 30);
  EXPECT_EQ(batch->Count(), 0u);
  ASSERT_FALSE(batch->Send());  // an empty batch posts []
  EXPECT_EQ(reversed.Bodies().back(), "[]");
  // Queues one more call without sending it, so Clear has something to drop and reports 1.
  EXPECT_FALSE(batch->Call("m", {}, Into(&a)));
  EXPECT_EQ(batch->Clear(), 1u);
}

// Each case sends a batch of two calls and gets a prepared faulty answer.
TEST(RequestBatch, Failures) {
  std::string answer;
  // Guards answer, which the test thread sets and the server thread reads.
  std::mutex mu;
  Node node("tcp://127.0.0.1:0", [&](const std::string&) {
    std::lock_guard lock(mu);
    return answer;
  });
  // Shared by all cases, so the ids keep rising and each row relies on its position: row k,
  // counted from 0, uses 2k and 2k + 1. Adding or moving a row means renumbering the ids after it.
  auto cl = NewJSONRPCClient("tcp://" + node.Addr());
  struct Case {
    std::string answer;  // ids of the two requests are 2k and 2k+1
    std::string err;
  };
  // In the row with 6 twice, the first use consumes the id and the second counts as unsolicited.
  // In the row with 13 and 12 the bad value comes second but belongs to id 12, the first call
  // queued, so #0 in the error is the call's place and not the answer's.
  const Case cases[] = {
      {R"([{"id":0,"result":"1"},{"id":1,"result":"2"},{"id":1,"result":"2"}])",
       "expected 3 result objects into which to inject responses, but got 2"},
      {R"([{"id":2,"result":"1"},{"id":"3","result":"2"}])", "expected JSONRPCIntID, got rpctypes.JSONRPCStringID"},
      {R"([{"id":4,"result":"1"},{"result":"2"}])", "expected JSONRPCIntID, got <nil>"},
      {R"([{"id":6,"result":"1"},{"id":6,"result":"2"}])", "wrong IDs: unsolicited ID #1: 6"},
      {R"([{"id":9,"result":"1"},{"id":99,"result":"2"}])", "wrong IDs: unsolicited ID #1: 99"},
      {R"([{"id":10,"result":"1"},{"id":11,"error":{"code":-32603,"message":"Internal error","data":"bad"}}])",
       "RPC error -32603 - Internal error: bad"},
      {R"([{"id":13,"result":"1"},{"id":12,"result":true}])", "error unmarshalling #0 result: *"},
      {R"({"id":14})", "error unmarshalling: *"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      answer = c.answer;
    }
    auto batch = cl.value->NewRequestBatch();
    int64_t x = 0, y = 0;
    ASSERT_FALSE(batch->Call("m", {}, Into(&x)));
    ASSERT_FALSE(batch->Call("m", {}, Into(&y)));
    errors::Error err = batch->Send();
    if (c.err.back() == '*') {
      EXPECT_EQ(err.Text().rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.err) << c.answer;
    }
    // The queue is emptied after a failure too, so the failed calls are not sent again by a later
    // Send.
    EXPECT_EQ(batch->Count(), 0u);
  }
}

// Four threads share one client, which exercises the id counter and the handle pool together.
TEST(JSONRPCClient, ConcurrentCallsGetDistinctIDs) {
  Node node;
  auto cl = NewJSONRPCClient("tcp://" + node.Addr());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        int64_t out = 0;
        // The value differs for every call, from 0 to 324, so an answer that reached the wrong
        // thread would be counted as a failure.
        if (cl.value->Call("echo", {{"v", Param::Of(int64_t{t * 100 + i})}}, Into(&out)) || out != t * 100 + i) {
          ++failures;
        }
      }
    });
  }
  // All threads must finish before the counter is read and before cl and node are destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads of 25 calls use ids 0 to 99, so the next is 100; a lost or doubled increment
  // would give another number.
  EXPECT_EQ(cl.value->NextRequestID(), 100);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::client
