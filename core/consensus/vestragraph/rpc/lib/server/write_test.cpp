// The answers written in one pass are byte for byte what indenting the
// compact answer gives (the straightforward form, kept here as the oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/recorder_test.h"
#include "libs/json/json.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

using testing_support::Recorder;

// What a writer gives: the body, or the failure text it throws.
template <class F>
std::string Written(F write) {
  Recorder w;
  try {
    write(w);
  } catch (const errors::Panic& p) {
    return std::string("panic: ") + p.what();
  }
  return w.body;
}

std::string Oracle(const errors::Result<std::string>& compact) {
  if (compact.err) return "panic: " + compact.err.Text();
  auto indented = json::Indent(compact.value, "", "  ");
  if (indented.err) return "panic: " + indented.err.Text();
  return indented.value;
}

void ExpectSame(const std::vector<types::RPCResponse>& list, const std::string& what) {
  if (list.size() == 1) {
    EXPECT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, list[0]); }), Oracle(list[0].MarshalJSON()))
        << what;
    EXPECT_EQ(
        Written([&](ResponseWriter& w) { WriteRPCResponseHTTPError(w, 500, list[0]); }), Oracle(list[0].MarshalJSON()))
        << what;
  }
  // A list of one is written as the single answer.
  const std::string want = list.size() == 1 ? Oracle(list[0].MarshalJSON()) : Oracle(types::MarshalResponses(list));
  EXPECT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseArrayHTTP(w, list); }), want) << what;
}

types::RPCResponse Answer(types::OptID id, std::string result, std::optional<types::RPCError> error = std::nullopt) {
  types::RPCResponse r;
  r.JSONRPC = "2.0";
  r.ID = std::move(id);
  r.Result = std::move(result);
  r.Error = std::move(error);
  return r;
}

TEST(WriteAnswers, SameBytesAsIndentingTheCompactAnswer) {
  const types::RPCError err{-32603, "Internal error", "a <b> & \xE2\x80\xA8 c"};
  const std::vector<std::pair<std::string, types::RPCResponse>> cases = {
      {"nested result", Answer(types::JSONRPCIntID(1), R"({"a":{"b":[1,2,{"c":null}]},"d":"x"})")},
      {"blanks in the result", Answer(types::JSONRPCIntID(-7), " {\n \"a\" : [ 1 ,\t2 ] , \"e\" : { } , \"f\":[ ] } ")},
      {"escapes in strings",
       Answer(types::JSONRPCStringID("<id&>"), R"({"s":"<tag> & \"q\" \\ \u003c","t":"a\u2028b"})")},
      {"raw separators in a string", Answer(types::JSONRPCIntID(2), "\"x\xE2\x80\xA8y\xE2\x80\xA9z\xE2\x80\xAAw\"")},
      {"scalar result", Answer(types::JSONRPCIntID(3), "  12.5e3 ")},
      {"empty containers", Answer(types::JSONRPCIntID(4), "[ { }, [ ], {\"a\":[]} ]")},
      {"no id", Answer(std::nullopt, "true")},
      {"no result", Answer(types::JSONRPCIntID(5), "")},
      {"error with data", Answer(types::JSONRPCIntID(6), "", err)},
      {"error without data", Answer(types::JSONRPCIntID(6), "", types::RPCError{-32601, "Method not found", ""})},
      {"result and error", Answer(types::JSONRPCIntID(8), "{}", err)},
      // No JSON value: both fail with the compact form's failure.
      {"two values", Answer(types::JSONRPCIntID(9), R"(1,"x":2)")},
      {"unclosed", Answer(types::JSONRPCIntID(10), "{\"a\":")},
      {"trailing comma", Answer(types::JSONRPCIntID(11), "[1,]")},
  };
  std::vector<types::RPCResponse> all;
  for (const auto& [what, res] : cases) {
    ExpectSame({res}, what);
    const bool bad = all.size() >= 11;  // the last three
    EXPECT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, res); }).starts_with("panic: "), bad) << what;
    all.push_back(res);
  }
  ExpectSame({}, "empty batch");
  ExpectSame({cases[0].second, cases[2].second}, "batch of two");
  ExpectSame({cases[0].second, cases[11].second, cases[1].second}, "batch with a bad result");
  ExpectSame(std::vector<types::RPCResponse>(all.begin(), all.begin() + 11), "batch of every good answer");
}

// Random JSON values with random blanks and the characters that are
// escaped on the way. 2000 values of depth at most 4: well under a second.
class RandomJSON {
 public:
  explicit RandomJSON(uint32_t seed) : rng_(seed) {}
  std::string Value(int depth) {
    std::string out = Blanks();
    switch (Pick(depth >= 4 ? 5 : 7)) {
      case 0: out += "null"; break;
      case 1: out += Pick(2) ? "true" : "false"; break;
      case 2: out += std::to_string(Pick(100000) - 50000) + (Pick(2) ? ".25e-3" : ""); break;
      case 3:
      case 4: out += String(); break;
      case 5: {
        out += '[';
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + Value(depth + 1);
        out += Blanks() + ']';
        break;
      }
      default: {
        out += '{';
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + Blanks() + String() + Blanks() + ":" + Value(depth + 1);
        out += Blanks() + '}';
        break;
      }
    }
    return out + Blanks();
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string Blanks() {
    static const char* const kBlanks[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    return kBlanks[Pick(7)];
  }
  std::string String() {
    static const char* const kParts[] = {
        "a", "<",  ">",      "&",   "\\\"",         "\\\\",         "\\u003c",
        "é", "{",  "[1, 2]", ": ,", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xA7",
        " ", "\\n"};
    std::string s = "\"";
    const int n = Pick(6);
    for (int i = 0; i < n; ++i) s += kParts[Pick(16)];
    return s + "\"";
  }
  std::mt19937 rng_;
};

// The answer head written straight matches, byte for byte, what Beast
// writes for the answer built as it always was (the handler's headers
// inserted, Date set unless present, keep-alive, payload prepared); where
// the straight form does not apply it says so and Beast writes the answer.
TEST(WriteAnswers, PlainHeadsAreWhatBeastWrites) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    int status;
    unsigned version;
    Headers headers;
    bool keep;
    std::string body;
    bool plain;  // the straight form applies
  } cases[] = {
      {200, 11, {{"X-Server-Time", "1766167000"}, {"Content-Type", "application/json"}}, true, "{}", true},
      {200, 11, {{"Content-Type", "application/json"}}, false, "[1]", true},
      {404, 11, {{"Content-Type", "text/plain; charset=utf-8"}}, true, "404 page not found\n", true},
      {413, 11, {}, true, "", true},
      {500, 11, {{"date", "Mon, 01 Jan 2001 00:00:00 GMT"}, {"X-A", ""}}, true, "x", true},
      {299, 11, {{"X-Odd", "a:b"}}, true, "unknown status", true},
      {999, 11, {}, false, "", true},
      {200, 10, {{"Content-Type", "text/plain"}}, true, "1.0", false},
      {200, 11, {{"Connection", "keep-alive"}}, true, "", false},
      {200, 11, {{"content-length", "5"}}, true, "hello", false},
      {200, 11, {{"Transfer-Encoding", "chunked"}}, true, "", false},
      {200, 11, {{"X-A", "1"}, {"tRANSFER-eNCODING", "chunked"}}, true, "", false},
      {200, 11, {{"CONNECTION", "close"}}, false, "", false},
      {200, 11, {{"DATE", "Mon, 01 Jan 2001 00:00:00 GMT"}, {"Cache-Control", "no-cache"}}, true, "d", true},
      {200, 11, {{"X-A", "1"}, {"X-B", "2"}, {"x-a", "3"}}, true, "", false},
      {200, 11, {{"X-A", " padded"}}, true, "", false},
      {200, 11, {{"X-A", "padded\t"}}, true, "", false},
      {200, 11, {{"", "nameless"}}, true, "", false},
      {204, 11, {}, true, "", false},
      {304, 11, {}, true, "", false},
      {101, 11, {}, true, "", false},
  };
  for (const auto& c : cases) {
    std::string want, got, date;
    do {  // the Date of both forms from the same second
      date = detail::DateText();
      detail::http::response<detail::http::string_body> res{static_cast<detail::http::status>(c.status), c.version};
      for (const auto& [k, v] : c.headers) res.insert(k, v);
      if (res.find(detail::http::field::date) == res.end()) res.set(detail::http::field::date, detail::DateText());
      res.body() = c.body;
      res.keep_alive(c.keep);
      if (c.plain) res.prepare_payload();
      std::ostringstream os;
      os << res;
      want = os.str();
      const auto head = detail::PlainAnswerHead(c.status, c.version, c.headers, c.keep, c.body.size());
      ASSERT_EQ(head.has_value(), c.plain) << c.status << " " << c.body;
      got = head ? *head + c.body : "";
    } while (date != detail::DateText());
    if (c.plain) {
      EXPECT_EQ(got, want) << c.status << " " << c.body;
    }
  }
}

TEST(WriteAnswers, RandomResultsMatchTheOracle) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomJSON gen(seed);
  for (int i = 0; i < 2000; ++i) {
    const std::string result = gen.Value(0);
    ASSERT_TRUE(json::Valid(result)) << result;
    const auto res = Answer(types::JSONRPCIntID(i), result);
    const std::string want = Oracle(res.MarshalJSON());
    ASSERT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, res); }), want) << result;
    const std::vector<types::RPCResponse> batch = {res, Answer(types::JSONRPCIntID(-i), gen.Value(1))};
    ASSERT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseArrayHTTP(w, batch); }),
              Oracle(types::MarshalResponses(batch)))
        << result;
  }
}

// An answer given up whose result its call laid out is made around the
// result's own text: the same bytes as the copying form (the oracle), for
// every kind of id, with room reserved past the result or none.
TEST(WriteAnswers, AnswersAroundALaidOutResultMatchTheCopyingForm) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomJSON gen(seed);
  const std::vector<types::OptID> ids = {
      types::JSONRPCIntID(7),
      types::JSONRPCIntID(-1),
      types::JSONRPCIntID(0),
      types::JSONRPCIntID(std::numeric_limits<int64_t>::min()),
      types::JSONRPCIntID(std::numeric_limits<int64_t>::max()),
      types::JSONRPCStringID("a \"b\" <c> & \xE2\x80\xA8"),
      std::nullopt};
  for (int i = 0; i < 400; ++i) {
    auto laid_out =
        json::Indent(gen.Value(0), std::string(types::kAnswerResultPrefix), std::string(types::kAnswerIndent));
    ASSERT_FALSE(laid_out.err);
    for (const auto& id : ids) {
      for (const size_t room : {size_t{0}, size_t{4096}}) {
        auto res = Answer(id, laid_out.value);
        res.ResultLaidOut = true;
        const std::string want = Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, std::as_const(res)); });
        res.Result.reserve(res.Result.size() + room);
        ASSERT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, std::move(res)); }), want) << laid_out.value;
      }
    }
  }
  // Not laid out, an error or no result: the ordinary form.
  for (auto res : {Answer(types::JSONRPCIntID(1), R"({"a": [1, 2]})"),
                   Answer(types::JSONRPCIntID(2), "", types::RPCError{-32601, "Method not found", ""}),
                   Answer(types::JSONRPCIntID(3), "")}) {
    const std::string want = Oracle(res.MarshalJSON());
    EXPECT_EQ(Written([&](ResponseWriter& w) { WriteRPCResponseHTTP(w, std::move(res)); }), want);
  }
}

// A writer that keeps the JSON content type as a mark gives the list and
// the head SetHeader gives, whatever the list held before (an entry of the
// name, in any case, takes the value in place) and whatever is set after;
// through the recovering wrapper into the connection's writer alike.
TEST(WriteAnswers, TheJSONTypeMarkReadsAsItsEntry) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers before[] = {
      {},
      {{"X-Server-Time", "1766167000"}},
      {{"Content-Type", "text/plain"}},
      {{"X-A", "1"}, {"content-type", "text/html"}, {"X-B", "2"}},
  };
  for (const auto& list : before) {
    detail::BufferedWriter plain(nullptr), marked(nullptr);
    plain.headers = list;
    marked.headers = list;
    plain.SetHeader("Content-Type", "application/json");
    marked.SetJSONContentType();
    marked.SetJSONContentType();
    EXPECT_EQ(detail::PlainAnswerHead(200, 11, marked.headers, true, 2, marked.json_type.set),
              detail::PlainAnswerHead(200, 11, plain.headers, true, 2));
    plain.SetHeader("X-Later", "1");
    marked.SetHeader("X-Later", "1");
    EXPECT_EQ(marked.Header(), plain.Header());
    EXPECT_FALSE(marked.json_type.set);
  }
  const Handler answer = [](ResponseWriter& w, types::HTTPRequest&) {
    WriteRPCResponseHTTP(w, types::NewRPCSuccessResponseEncoded(types::JSONRPCIntID(1), std::string("{}")));
  };
  detail::BufferedWriter conn(nullptr);
  types::HTTPRequest req;
  RecoverAndLogHandler(answer, log::NewNopLogger())(conn, req);
  ASSERT_TRUE(conn.json_type.set);
  const Headers list = conn.Header();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, "X-Server-Time");
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>("Content-Type", "application/json")));
}

// A later answer through the recovering wrapper is the answer the handler
// would have given at once: whatever the handler wrote before it took the
// later writer (status, headers, the JSON mark, body) and after it, over
// seeded sequences of writes, with the stamp's value set aside. The
// answer at once, flushed by the wrapper, is the straightforward form.
TEST(WriteAnswers, ALaterAnswerIsTheAnswerGivenAtOnce) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  // What reaches the connection's writer.
  struct Answer {
    int status = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    bool json_type = false;
    std::string body;
    std::string Text() const {
      std::string out = std::to_string(status) + (json_type ? " json" : "") + "\n";
      for (const auto& [k, v] : headers) out += k + ": " + v + "\n";
      return out + "\n" + body;
    }
  };
  const auto answer_of = [](detail::BufferedWriter& w) {
    Answer a{w.status == -1 ? 200 : w.status, w.headers, w.json_type.set, w.body};
    for (auto& [k, v] : a.headers) {
      if (k == "X-Server-Time") v = "<stamp>";
    }
    return a;
  };
  // The later writer a connection gives: its writes collected as the
  // connection's own writer collects them.
  struct Collecting final : LaterAnswer {
    detail::BufferedWriter answer{nullptr};
    bool finished = false;
    std::vector<std::pair<std::string, std::string>>& Header() override { return answer.Header(); }
    void SetJSONContentType() override { answer.SetJSONContentType(); }
    void WriteHeader(int status) override { answer.WriteHeader(status); }
    errors::Error Write(std::string_view b) override { return answer.Write(b); }
    errors::Error WriteOwned(std::string b) override { return answer.WriteOwned(std::move(b)); }
    void Finish() override { finished = true; }
  };
  using Step = std::function<void(ResponseWriter&)>;
  const std::vector<std::string> names = {"Content-Type", "content-type", "X-Kind", "X-Server-Time"};
  const std::vector<std::string> texts = {"", "a", "{\"x\": 1}", std::string(40, 'b')};
  const int statuses[] = {200, 201, 404, 500};
  const auto pick = [&](const auto& from) { return from[rng() % std::size(from)]; };
  const auto random_step = [&]() -> Step {
    switch (rng() % 8) {
      case 0: return [n = pick(names), v = pick(texts)](ResponseWriter& w) { w.SetHeader(n, v); };
      case 1: return [n = pick(names), v = pick(texts)](ResponseWriter& w) { w.Header().emplace_back(n, v); };
      case 2:
        return [keep = rng() % 2](ResponseWriter& w) { w.Header().resize(std::min<size_t>(w.Header().size(), keep)); };
      case 3: return [](ResponseWriter& w) { w.SetJSONContentType(); };
      case 4: return [s = pick(statuses)](ResponseWriter& w) { w.WriteHeader(s); };
      case 5: return [t = pick(texts)](ResponseWriter& w) { (void)w.Write(t); };
      default: return [t = pick(texts)](ResponseWriter& w) { (void)w.WriteOwned(t); };
    }
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<Step> steps(rng() % 7);
    for (auto& s : steps) s = random_step();
    const size_t at = rng() % (steps.size() + 1);  // where the later writer is taken
    types::HTTPRequest req;

    detail::BufferedWriter now(nullptr);
    RecoverAndLogHandler(
        [&](ResponseWriter& w, types::HTTPRequest&) {
          for (auto& s : steps) s(w);
        },
        log::NewNopLogger())(now, req);

    auto collecting = std::make_shared<Collecting>();
    detail::BufferedWriter conn(nullptr, [&]() -> LaterAnswerPtr { return collecting; });
    RecoverAndLogHandler(
        [&](ResponseWriter& w, types::HTTPRequest&) {
          for (size_t i = 0; i < at; ++i) steps[i](w);
          LaterAnswerPtr later = w.Later();
          ASSERT_NE(later, nullptr);
          for (size_t i = at; i < steps.size(); ++i) steps[i](*later);
          later->Finish();
        },
        log::NewNopLogger())(conn, req);
    ASSERT_TRUE(collecting->finished);
    ASSERT_TRUE(conn.later);
    ASSERT_EQ(answer_of(collecting->answer).Text(), answer_of(now).Text())
        << "round " << round << ", " << steps.size() << " steps, the later writer taken after " << at;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
