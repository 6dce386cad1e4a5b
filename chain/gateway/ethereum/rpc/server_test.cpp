/*
 * Checks the JSON-RPC server both by direct calls to Handle and through a test HTTP server. A
 * small service with one method per kind of outcome is registered under "test", and answers are
 * mostly compared as exact text, so member order and spacing are part of what is checked. Further
 * tests cover batch limits, with a method that counts its runs, the HTTP method and content type
 * rules, and randomly damaged requests. Handle returns only after the methods have run, so their
 * effects can be read right after it.
 */
#include "chain/gateway/ethereum/rpc/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "framework/chain-app/client/router/serve_test.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc {
namespace {

namespace rt = sdk::client::router::testing;

// Accepts every notification and keeps it as "method params", in sending order, for the test to
// compare.
class RecordingNotifier : public Notifier {
 public:
  errors::Error Notify(std::string_view method, std::string_view params) override {
    sent.push_back(std::string(method) + " " + std::string(params));
    return {};
  }
  std::vector<std::string> sent;
};

// Each method drives one path through the server: echo an optional argument, add argument
// decoding, fail a plain error, crash an exception, and subscribe the notifier.
Service TestService() {
  Service s;
  s.push_back({"echo", 1, 2, [](CallContext&, const Args& a) -> errors::Result<std::string> {
                 std::string out = "[" + std::string(a.Raw(0));
                 // Raw throws for an index past the end, so Has must be asked first when only one
                 // argument came. A null second argument is left out of the echo as well.
                 if (a.Has(1)) out += "," + std::string(a.Raw(1));
                 return out + "]";
               }});
  s.push_back({"add", 2, 2, [](CallContext&, const Args& a) -> errors::Result<std::string> {
                 auto x = a.Decode<uint64_t>(
                     0, [](std::string_view r) { return ::zyx::ethereum::hexutil::ParseUint64JSON(r); });
                 // Passing the decoder's error on unchanged keeps the marker that makes it a
                 // -32602.
                 if (x.err) return x.err;
                 auto y = a.Decode<uint64_t>(
                     1, [](std::string_view r) { return ::zyx::ethereum::hexutil::ParseUint64JSON(r); });
                 if (y.err) return y.err;
                 return ::zyx::ethereum::hexutil::Uint64JSON(x.value + y.value);
               }});
  s.push_back({"fail", 0, 0, [](CallContext&, const Args&) -> errors::Result<std::string> {
                 // Carries no invalid params marker, so it is answered as -32000 with this text.
                 return errors::Error::New("node said no");
               }});
  s.push_back({"crash", 0, 0, [](CallContext&, const Args&) -> errors::Result<std::string> {
                 throw errors::Panic("broken invariant");
               }});
  s.push_back({"subscribe", 0, 0, [](CallContext& c, const Args&) -> errors::Result<std::string> {
                 auto n = c.GetNotifier();
                 if (n.err) return n.err;
                 // The notification goes out before the method's own result exists, so the
                 // caller's notifier sees it ahead of the answer.
                 if (auto err = n.value->Notify("eth_subscription", "{}"); err) return err;
                 return std::string("\"0x1\"");
               }});
  return s;
}

// Each test gets a fresh server, so a service that one test adds is not seen by the others.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(srv.RegisterName("test", TestService())); }
  std::string Call(std::string_view body) {
    CallContext ctx;
    auto a = srv.Handle(body, ctx);
    // The placeholder is not valid JSON, so it can't be mistaken for a real answer.
    return a ? *a : "<none>";
  }
  Server srv;
};

TEST_F(ServerTest, ErrorTable) {
  // Pairs of request and exact answer. The cut-off request gets a null id although its text holds
  // id 1, because validation fails before any id is read. The test_fail call without an id does
  // run, but its error is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["a"]})", R"({"jsonrpc":"2.0","id":1,"result":["a"]})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["a",true]})",
       R"({"jsonrpc":"2.0","id":1,"result":["a",true]})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing value for required argument 0"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[1,2,3]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"too many arguments, want at most 2"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x1","x"]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument 1: hex string without 0x prefix"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x1","0x2"]})",
       R"({"jsonrpc":"2.0","id":1,"result":"0x3"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":{"a":1}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"non-array args"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_nope"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"the method test_nope does not exist/is not available"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_fail"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"node said no"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_crash"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"method handler crashed"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"notifications not supported"}})"},
      {R"({"jsonrpc":"1.0","id":1,"method":"test_fail"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo",)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"empty batch"}})"},
      {"7", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})"},
      {R"({"jsonrpc":"2.0","method":"test_fail"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"rpc":"1.0","test":"1.0"}})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Call(in), want) << in;
}

TEST_F(ServerTest, IdsEchoByteForByte) {
  // These would change if ids were parsed and written again: the first is above the int64 maximum,
  // 1.0 could become 1, the escape could become a plain A, and the space inside the object could
  // vanish. A null id is present and so still gets an answer.
  const char* ids[] = {
      "9223372036854775809", "-0.5e10", "1.0", R"("a\u0041")", "null", "true", R"({"x":[1, 2]})", "[1,\"b\"]", "0"};
  for (const char* id : ids) {
    const std::string body = std::string(R"({"jsonrpc":"2.0","method":"test_echo","params":[5],"id":)") + id + "}";
    EXPECT_EQ(Call(body), std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":[5]})");
  }
}

TEST_F(ServerTest, BatchMixesGoodAndBadCalls) {
  // Five messages give four answers: the notification leaves no gap or stray comma. The bare 5 has
  // no id to echo and gets null, and the call after it still runs.
  const std::string body = R"([
    {"jsonrpc":"2.0","id":"a","method":"test_add","params":["0x1","0x1"]},
    {"jsonrpc":"2.0","method":"test_fail"},
    {"jsonrpc":"2.0","id":2,"method":"test_nope"},
    5,
    {"jsonrpc":"2.0","id":3,"method":"test_crash"}
  ])";
  EXPECT_EQ(
      Call(body),
      R"([{"jsonrpc":"2.0","id":"a","result":"0x2"},)"
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"the method test_nope does not exist/is not available"}},)"
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}},)"
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"method handler crashed"}}])");
  // With nothing to answer, the result is no answer rather than "[]".
  EXPECT_EQ(Call(R"([{"jsonrpc":"2.0","method":"test_fail"}])"), "<none>");
}

// A batch of n calls of "count_size", each answering `size` bytes.
std::string CountedBatch(size_t n, size_t size) {
  std::string body = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    // The loop index is the id, and the only argument is the number of bytes the method should
    // answer.
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"count_size","params":[)" +
            std::to_string(size) + "]}";
  }
  return body + "]";
}

// One request may ask for bounded work only: a batch over the call cap runs
// none of its calls (each may cost a node query), and one whose answer
// grows past the byte cap stops there; each gets one error saying which.
TEST(ServerBatchTest, Limits) {
  // Atomic because calls that come in through HTTP may run on another thread than the one reading
  // the count. Declared before the servers, since their method holds a reference to it.
  std::atomic<size_t> ran{0};
  Service counting;
  counting.push_back({"size", 1, 1, [&ran](CallContext&, const Args& a) -> errors::Result<std::string> {
                        ran++;
                        // The result is a JSON string of that many x characters, so its raw text
                        // is two bytes longer for the quotes.
                        return "\"" + std::string(std::stoul(std::string(a.Raw(0))), 'x') + "\"";
                      }});
  // The first server has the default caps, the second allows 10 calls and 2000 bytes, and zeros
  // switch both caps off for the third.
  Server defaults, small(log::Logger(), BatchLimits{10, 2000}), none(log::Logger(), BatchLimits{0, 0});
  for (Server* s : {&defaults, &small, &none}) ASSERT_FALSE(s->RegisterName("count", counting));
  rt::TestServer http(defaults.HTTPHandler());
  struct Case {
    const Server* server;
    size_t calls, size;
    std::string error;  // "" = every call answered
    size_t run;         // calls run
  };
  // In the case that stops after 2 runs, each answer takes 1036 bytes: 1002 for the quoted result
  // and 34 for the envelope with a one-digit id. After the first, the batch is at 1037 bytes and
  // goes on; after the second, with its comma, it is at 2074, over 2000, so the other eight calls
  // never run. Ten answers of 136 bytes come to only 1371 with commas and brackets and pass.
  const Case cases[] = {
      {&defaults, 2000, 1, "batch of 2000 calls is over the limit of 1000 calls", 0}, {&defaults, 1000, 1, "", 1000},
      {&small, 11, 1, "batch of 11 calls is over the limit of 10 calls", 0},          {&small, 10, 100, "", 10},
      {&small, 10, 1000, "batch answer is over the limit of 2000 bytes", 2},          {&none, 1500, 1, "", 1500},
  };
  for (const auto& c : cases) {
    // The servers share one counter, so it starts again for each case.
    ran = 0;
    std::string answer;
    if (c.server == &defaults) {  // through HTTP, as clients send it
      auto a = rt::Do(http.Port(), "POST", "/", {{"Content-Type", "application/json"}}, CountedBatch(c.calls, c.size));
      EXPECT_EQ(a.status, 200);
      answer = a.body;
    } else {
      CallContext ctx;
      answer = c.server->Handle(CountedBatch(c.calls, c.size), ctx).value_or("<none>");
    }
    // The count shows what the answer alone can't: whether calls were refused before running or
    // stopped midway.
    EXPECT_EQ(ran.load(), c.run) << c.calls << " " << c.size;
    if (!c.error.empty()) {
      // The HTTP handler ends its answer with a newline, which a direct call to Handle does not
      // have.
      EXPECT_EQ(json::TrimSpace(answer),
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":")" + c.error + "\"}}");
      continue;
    }
    auto elems = json::ArrayElements(answer);
    ASSERT_FALSE(elems.err) << answer.substr(0, 200);
    ASSERT_EQ(elems.value.size(), c.calls);
    // The results consist of x characters only, so the word "error" could come only from an error
    // answer.
    for (auto e : elems.value) EXPECT_EQ(e.find("error"), std::string_view::npos) << e;
  }
}

TEST_F(ServerTest, NotifierInProcess) {
  RecordingNotifier n;
  // The context keeps just the pointer, so the notifier must outlive it. The same call without a
  // notifier is an error in the table test.
  CallContext ctx(&n);
  auto a = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe"})", ctx);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, R"({"jsonrpc":"2.0","id":1,"result":"0x1"})");
  EXPECT_EQ(n.sent, std::vector<std::string>{"eth_subscription {}"});
}

TEST_F(ServerTest, ServicesMergeIntoOneNamespace) {
  Service more;
  more.push_back(
      {"other", 0, 0, [](CallContext&, const Args&) -> errors::Result<std::string> { return std::string("1"); }});
  // A second registration under the same namespace adds to it: the new method answers, and
  // test_fail from the first one must still be there.
  ASSERT_FALSE(srv.RegisterName("test", more));
  EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":1,"method":"test_other"})"), R"({"jsonrpc":"2.0","id":1,"result":1})");
  EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":1,"method":"test_fail"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"node said no"}})");
  EXPECT_EQ(srv.RegisterName("empty", Service{}).Text(),
            "service empty doesn't have any suitable methods/subscriptions to expose");
}

TEST_F(ServerTest, HTTPContentTypeRule) {
  rt::TestServer http(srv.HTTPHandler());
  // The same valid call goes out in every case, so only the HTTP method and the headers decide the
  // status.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x1","0x2"]})";
  struct Case {
    std::string method, content_type;
    int status;
  };
  // The jsonx case makes sure the type is matched whole and not by its beginning. PUT carries the
  // right type and is still refused, and OPTIONS passes without any type.
  const Case cases[] = {
      {"POST", "application/json", 200},
      {"POST", "Application/JSON; charset=utf-8", 200},
      {"POST", "text/plain", 415},
      {"POST", "application/x-www-form-urlencoded", 415},
      {"POST", "", 415},
      {"POST", "application/jsonx", 415},
      {"PUT", "application/json", 405},
      {"OPTIONS", "", 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty type means the header is left out altogether, not sent with an empty value.
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    auto a = rt::Do(http.Port(), c.method, "/", headers, body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.content_type;
    if (c.status == 200 && c.method == "POST") {
      EXPECT_EQ(a.body, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"0x3\"}\n");
      EXPECT_EQ(a.Header("Content-Type"), "application/json");
    }
    if (c.status == 415) {
      EXPECT_EQ(a.body, "invalid content type, only application/json is supported\n");
    }
  }
  // The header's name in any case; the first of two counts.
  EXPECT_EQ(rt::Do(http.Port(), "POST", "/", {{"content-TYPE", "application/json"}}, body).status, 200);
  EXPECT_EQ(
      rt::Do(http.Port(), "POST", "/", {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}}, body)
          .status,
      415);
}

// Mutated requests must give JSON-RPC errors or answers, never a crash.
TEST_F(ServerTest, MutatedRequestsGiveErrorsOnly) {
  // One single call, one batch with nested values, and one built-in call with a very large id, so
  // edits land in different parts of the parser.
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x1","0x2"]})",
      R"([{"jsonrpc":"2.0","id":"x","method":"test_echo","params":[{"a":[1,2,{"b":null}]}]}])",
      R"({"jsonrpc":"2.0","id":9223372036854775809,"method":"rpc_modules"})",
  };
  const char alphabet[] = "{}[]\":,0123456789abcdefx\\ -.eE";
  // A fixed seed gives the same requests on every run, so a failure can be repeated.
  std::mt19937 rng(54);
  for (int i = 0; i < 100000; ++i) {
    std::string s = seeds[i % 3];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing may use up the text, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t pos = rng() % s.size();
      switch (rng() % 3) {
        // The array's size counts the terminating zero, and subtracting 1 keeps that byte from
        // being picked.
        case 0: s[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: s.erase(pos, 1); break;
        default: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      }
    }
    CallContext ctx;
    auto a = srv.Handle(s, ctx);
    // No answer is a valid outcome too: an edit inside the "id" key turns the request into a
    // notification.
    if (a) {
      ASSERT_TRUE(json::Valid(*a)) << s << " -> " << *a;
    }
  }
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc
