/*
 * Drives the REST helpers over HTTP: a test hands `Serve` a small handler, sends requests to it on
 * "/h" with `Do`, and compares status and body with the exact bytes expected. The handlers pass
 * request parameters to the helper under test, so that one server covers a whole table of cases.
 * They share the fixture's codec and context; a handler that needs another height, indent or codec
 * changes its own copy. `EventCondition` and `NewBaseReq` write no answer and are called directly.
 */
#include "framework/chain-app/types/rest/rest.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/address.h"

namespace zyx::sdk::types::rest {
namespace {

namespace router = client::router;
using router::testing::Do;
using router::testing::TestServer;

// A module's transaction request: the common part and one field of its own.
struct SendReq {
  // Named `Base` here but "base_req" in JSON; the handler in BaseReqChecks sanitizes and validates
  // this part and leaves `Amount` alone.
  BaseReq Base;
  std::string Amount;
  // `F` spells out member pointer, record name and JSON key, because the record name "BaseReq"
  // differs from the member name `Base`; `ZYX_F` takes a single identifier for the member.
  ZYX_RECORD(SendReq, "test.SendReq", F(&SendReq::Base, "BaseReq", "base_req"), ZYX_F(Amount, "amount"))
};

// A record answer, to see the codec's JSON inside the envelope.
struct Thing {
  // A 64-bit integer, so that its quoted form shows whether the codec wrote the body: 7 must come
  // out as "7".
  int64_t Big = 0;
  std::string Name;
  ZYX_RECORD(Thing, "test.Thing", ZYX_F(Big, "big"), ZYX_F(Name, "name"))
};

// "0x" and 40 hex digits, that is 20 bytes: a sender that passes the address check, unlike
// "nobody" or an empty text.
const std::string kFrom = "0x" + std::string(40, 'a');

// Gives each test a fresh codec, a context that uses it, and a place to keep the router while the
// server runs.
class RestTest : public ::testing::Test {
 protected:
  // Runs once, before the first `SetUp` of the suite calls `codec::New`.
  static void SetUpTestSuite() { codec::RegisterCodec(); }

  void SetUp() override {
    cdc_ = codec::New();
    ctx_.Codec = cdc_;
    // Height 9 appears in none of the height queries, so an answer of "height 9" can come only
    // from a kept context height, and "height 0" only from a reset one.
    ctx_.Height = 9;
  }

  // Serves `h` on "/h" for every method with the test's context.
  std::unique_ptr<TestServer> Serve(
      std::function<void(router::ResponseWriter&, router::Request&, const CLIContext&)> h) {
    // The router belongs to the fixture and the server to the test body, so the server is
    // destroyed first. A second `Serve` in one test would destroy the router behind a server that
    // is still running; call it once per test.
    router_ = std::make_unique<router::Router>();
    // `h` is copied into the route, but `ctx_` is read through `this` at each request and passed
    // as a const reference, so handlers must copy it before changing anything.
    router_->HandleFunc("/h", [this, h](router::ResponseWriter& w, router::Request& r) { h(w, r, ctx_); });
    return std::make_unique<TestServer>(router_->AsHandler());
  }

  // Shared with `ctx_.Codec`; tests also use it directly to encode records without a request.
  std::shared_ptr<amino::Codec> cdc_;
  CLIContext ctx_;
  std::unique_ptr<router::Router> router_;
};

TEST_F(RestTest, ErrorAndSimulationBodiesAreByteExact) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext& ctx) {
    // 2^64-1, the largest uint64: a detour through a signed integer or a double would change its
    // digits.
    if (r.FormValue("sim") == "1") return WriteSimulationResponse(w, *ctx.Codec, 18446744073709551615ull);
    WriteErrorResponse(w, 418, "bad \"thing\" <here>");
  });
  auto a = Do(srv->Port(), "GET", "/h");
  EXPECT_EQ(a.status, 418);
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  EXPECT_EQ(a.body, "{\"error\":\"bad \\\"thing\\\" \\u003chere\\u003e\"}");
  auto sim = Do(srv->Port(), "GET", "/h?sim=1");
  EXPECT_EQ(sim.status, 200);
  EXPECT_EQ(sim.Header("Content-Type"), "application/json");
  EXPECT_EQ(sim.body, "{\"gas_estimate\":\"18446744073709551615\"}");
  // A code other than 0 appears, quoted as an int64; the 418 answer above has no "code" key
  // because its code is 0.
  EXPECT_EQ(amino::json::MustMarshalJSON(*cdc_, NewErrorResponse(3, "x")), "{\"code\":\"3\",\"error\":\"x\"}");
}

// Runs one body through the envelope and the bare writer, as raw text, bytes and record, with and
// without indent, and then the failures that must end in 500.
TEST_F(RestTest, EnvelopesWithHeightAndBare) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext& base) {
    CLIContext ctx = base;
    ctx.Indent = r.FormValue("indent") == "1";
    // `std::stoll` throws on empty text, so an absent "at" must be replaced by "5" before the
    // conversion.
    ctx.Height = std::stoll(r.FormValue("at").empty() ? "5" : r.FormValue("at"));
    const std::string kind = r.FormValue("kind");
    // The blanks after the colon and the comma are deliberate: a helper that parsed and re-encoded
    // the raw result would lose them, and the byte comparison would fail.
    const std::string raw = "{\"a\": [1, 2],\"b\":{}}";
    if (kind == "raw") return PostProcessResponse(w, ctx, raw);
    // What a node may answer with code 0: nothing, or text that is not one value.
    if (kind == "empty") return PostProcessResponse(w, ctx, std::string());
    // Pasted in unchecked, this text would give
    // {"height":"5","result":1,"height":"999","result":{"injected":true}}, which is well-formed
    // JSON with a second height. The result must therefore be checked as one value by itself,
    // before the envelope is built.
    if (kind == "injected")
      return PostProcessResponse(w, ctx, std::string("1,\"height\":\"999\",\"result\":{\"injected\":true}"));
    if (kind == "bytes") return PostProcessResponse(w, ctx, std::vector<uint8_t>(raw.begin(), raw.end()));
    if (kind == "record") return PostProcessResponse(w, ctx, Thing{7, "n"});
    if (kind == "bare-raw") return PostProcessResponseBare(w, ctx, raw);
    if (kind == "bare-record") return PostProcessResponseBare(w, ctx, Thing{7, "n"});
    // Needs a record: raw text and bytes go out without the codec, so they would not reach this
    // error.
    if (kind == "no-codec") {
      ctx.Codec = nullptr;
      return PostProcessResponse(w, ctx, Thing{});
    }
  });
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"kind=raw", 200, "{\"height\":\"5\",\"result\":{\"a\": [1, 2],\"b\":{}}}"},  // raw bytes untouched
      {"kind=bytes&at=0", 200, "{\"height\":\"0\",\"result\":{\"a\": [1, 2],\"b\":{}}}"},
      {"kind=record", 200, "{\"height\":\"5\",\"result\":{\"big\":\"7\",\"name\":\"n\"}}"},
      {"kind=raw&indent=1", 200,
       "{\n  \"height\": \"5\",\n  \"result\": {\n    \"a\": [\n      1,\n      2\n    ],\n    \"b\": {}\n  }\n}"},
      {"kind=record&indent=1", 200,
       "{\n  \"height\": \"5\",\n  \"result\": {\n    \"big\": \"7\",\n    \"name\": \"n\"\n  }\n}"},
      {"kind=raw&at=-1", 500, "{\"error\":\"negative height in response\"}"},
      {"kind=empty", 500, "{\"error\":\"invalid JSON result from the node: unexpected end of JSON input\"}"},
      {"kind=injected&indent=1", 500,
       "{\"error\":\"invalid JSON result from the node: invalid character ',' after top-level value\"}"},
      {"kind=bare-raw&indent=1", 200, "{\"a\": [1, 2],\"b\":{}}"},  // bare bytes are never re-laid out
      {"kind=bare-record", 200, "{\"big\":\"7\",\"name\":\"n\"}"},
      {"kind=bare-record&indent=1", 200, "{\n  \"big\": \"7\",\n  \"name\": \"n\"\n}"},
      {"kind=no-codec", 500, "{\"error\":\"no codec set on the client context\"}"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv->Port(), "GET", "/h?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    // Checked on the 500 rows too: errors carry the same JSON content type as results.
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
}

// The modules' query handlers answer a context without a codec in their
// own words; with one, the parameters go to the node as codec JSON.
TEST_F(RestTest, QueryParamsAsCodecJSONOrTheFailureAsked) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext& base) {
    CLIContext ctx = base;
    if (r.FormValue("codec") == "0") ctx.Codec = nullptr;
    // In field order: the status, the whole text used when there is no codec, and the prefix put
    // before an encoder's error.
    const ParamsFailure custom{500, "failed: no codec set", "failed: "};
    std::vector<uint8_t> out;
    // The second branch leaves out the failure argument, so the codec=0 row checks the defaults,
    // 400 and "no codec set".
    const bool ok = r.FormValue("custom") == "1" ? MarshalQueryParams(w, ctx, Thing{7, "n"}, &out, custom)
                                                 : MarshalQueryParams(w, ctx, Thing{7, "n"}, &out);
    // On false the helper has already answered; writing here as well would spoil the error body.
    if (ok) (void)w.Write(std::string(out.begin(), out.end()));
  });
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"codec=1", 200, "{\"big\":\"7\",\"name\":\"n\"}"},
      {"codec=1&custom=1", 200, "{\"big\":\"7\",\"name\":\"n\"}"},
      {"codec=0", 400, "{\"error\":\"no codec set\"}"},
      {"codec=0&custom=1", 500, "{\"error\":\"failed: no codec set\"}"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv->Port(), "GET", "/h?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
}

// Besides absent, empty and 0, the rows pin the number syntax: "%2B4" decodes to "+4" and reads as
// 4, "0x10" is refused because the base is always 10, and 9223372036854775808 is 2^63, one above
// the largest int64. Of two values in the query the first counts.
TEST_F(RestTest, QueryHeightRulesAndFormPrecedence) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext& ctx) {
    auto [out, ok] = ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    (void)w.Write("height " + std::to_string(out.Height));
  });
  struct Case {
    // `form` is the body sent with the request, `body` the answer expected back.
    std::string method, target, form, body;
    int status;
  } cases[] = {
      {"GET", "/h", "", "height 0", 200},  // absent: the current state
      {"GET", "/h?height=", "", "height 0", 200},
      {"GET", "/h?height=0", "", "height 9", 200},  // 0 keeps the context's height
      {"GET", "/h?height=12&height=13", "", "height 12", 200},
      {"GET", "/h?height=%2B4", "", "height 4", 200},
      {"GET", "/h?height=abc", "", "{\"error\":\"strconv.ParseInt: parsing \\\"abc\\\": invalid syntax\"}", 400},
      {"GET", "/h?height=0x10", "", "{\"error\":\"strconv.ParseInt: parsing \\\"0x10\\\": invalid syntax\"}", 400},
      {"GET", "/h?height=9223372036854775808", "",
       "{\"error\":\"strconv.ParseInt: parsing \\\"9223372036854775808\\\": value out of range\"}", 400},
      {"GET", "/h?height=-1", "", "{\"error\":\"height must be equal or greater than zero\"}", 400},
      // A form body of POST, PUT and PATCH comes before the URL query.
      {"POST", "/h?height=3", "height=7", "height 7", 200},
      {"PATCH", "/h?height=3", "height=-2", "{\"error\":\"height must be equal or greater than zero\"}", 400},
      {"POST", "/h?height=3", "other=1", "height 3", 200},
      // A body form that does not parse still leaves the URL query.
      {"PUT", "/h?height=6", "height=%zz", "height 6", 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Marks the body as a URL-encoded form; rows without one send no such header.
    if (!c.form.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto a = Do(srv->Port(), c.method, c.target, headers, c.form);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.form;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.target << " " << c.form;
  }
}

TEST_F(RestTest, NumberReaders) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext&) {
    // Chooses by the presence of the key, not its value, so "u=" still reaches the uint64 reader
    // with an empty text. There it is an error, while the empty "f=" gives the default 1.5.
    if (r.Query().count("u")) {
      auto [v, ok] = ParseUint64OrReturnBadRequest(w, r.FormValue("u"));
      if (ok) (void)w.Write("u " + std::to_string(v));
      return;
    }
    auto [v, ok] = ParseFloat64OrReturnBadRequest(w, r.FormValue("f"), 1.5);
    // `std::to_string` prints a double with six decimals, hence "1.500000" and "0.250000" in the
    // table.
    if (ok) (void)w.Write("f " + std::to_string(v));
  });
  // 18446744073709551615 is 2^64-1 and reads; one more overflows and gets the same "not a valid
  // uint64" text as a sign or an empty value, with no separate range message.
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"u=18446744073709551615", 200, "u 18446744073709551615"},
      {"u=18446744073709551616", 400, "{\"error\":\"'18446744073709551616' is not a valid uint64\"}"},
      {"u=-1", 400, "{\"error\":\"'-1' is not a valid uint64\"}"},
      {"u=", 400, "{\"error\":\"'' is not a valid uint64\"}"},
      {"f=", 200, "f 1.500000"},
      {"f=0.25", 200, "f 0.250000"},
      {"f=x", 400, "{\"error\":\"strconv.ParseFloat: parsing \\\"x\\\": invalid syntax\"}"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv->Port(), "GET", "/h?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
}

// Follows the order a transaction handler uses: decode, sanitize, validate, with a plain return
// after a failed step because the answer is already written.
TEST_F(RestTest, BaseReqChecks) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext& ctx) {
    SendReq req;
    if (!ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    // `Sanitize` returns a copy, so the result must be assigned back. It must also come before
    // `ValidateBasic`, which would otherwise judge the sender with its surrounding blanks.
    req.Base = req.Base.Sanitize();
    if (!req.Base.ValidateBasic(w)) return;
    (void)w.Write("ok from=" + req.Base.From + " chain=" + req.Base.ChainID);
  });
  auto body = [](const std::string& base) { return "{\"base_req\":{" + base + "},\"amount\":\"1\"}"; };
  // Two blanks before and one after the address, so that the answer "ok from=" with the bare
  // address proves the trimming.
  const std::string from = "\"from\":\"  " + kFrom + " \"";
  const std::string coin5 = "[{\"denom\":\"zyx\",\"amount\":\"5\"}]";
  const std::string coin0 = "[{\"denom\":\"zyx\",\"amount\":\"0\"}]";
  const std::string price = "[{\"denom\":\"zyx\",\"amount\":\"0.025000000000000000\"}]";
  // The denomination "Z!" makes the list invalid although its amount is positive, which separates
  // "invalid" from "zero" in the rows below.
  const std::string bad_coin = "[{\"denom\":\"Z!\",\"amount\":\"5\"}]";
  const std::string zero_price = "[{\"denom\":\"zyx\",\"amount\":\"0.000000000000000000\"}]";
  const std::string bad_price = "[{\"denom\":\"Z!\",\"amount\":\"0.025000000000000000\"}]";
  // The rows also fix the order of the checks. Invalid fees together with invalid prices answer
  // 400 "cannot provide both", not 402, so the both-given check comes before validity. Simulating
  // lifts the need for a chain id but not the sender check: "nobody" gets 401 either way.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {body(from + ",\"chain_id\":\" c \""), 200, "ok from=" + kFrom + " chain=c"},
      {body(from + ",\"simulate\":true"), 200, "ok from=" + kFrom + " chain="},  // no chain id needed to simulate
      {body(from), 401, "{\"error\":\"chain-id required but not specified\"}"},
      {body(from + ",\"chain_id\":\"c\",\"fees\":" + coin5 + ",\"gas_prices\":" + price), 400,
       "{\"error\":\"cannot provide both fees and gas prices\"}"},
      {body(from + ",\"chain_id\":\"c\",\"fees\":" + coin0 + ",\"gas_prices\":" + price), 200,
       "ok from=" + kFrom + " chain=c"},  // zero fees count as none
      {body(from + ",\"chain_id\":\"c\",\"fees\":" + bad_coin + ",\"gas_prices\":" + bad_price), 400,
       "{\"error\":\"cannot provide both fees and gas prices\"}"},
      // Both zero (so not "both given") and both invalid (a zero amount is not a valid list).
      {body(from + ",\"chain_id\":\"c\",\"fees\":" + coin0 + ",\"gas_prices\":" + zero_price), 402,
       "{\"error\":\"invalid fees or gas prices provided\"}"},
      {body(from + ",\"chain_id\":\"c\",\"fees\":" + bad_coin), 200, "ok from=" + kFrom + " chain=c"},
      {body("\"chain_id\":\"c\""), 401, "{\"error\":\"invalid from address: \"}"},
      {body("\"chain_id\":\"c\",\"from\":\"nobody\""), 401, "{\"error\":\"invalid from address: nobody\"}"},
      {body("\"simulate\":true,\"from\":\"nobody\""), 401, "{\"error\":\"invalid from address: nobody\"}"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv->Port(), "POST", "/h", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.answer) << c.body;
  }
  auto bad = Do(srv->Port(), "POST", "/h", {}, "{\"base_req\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Header("Content-Type"), "application/json");
  // `rfind(prefix, 0)` looks at position 0 alone, so this means "starts with"; the decoder's own
  // wording after the prefix is left open.
  EXPECT_EQ(bad.body.rfind("{\"error\":\"failed to decode JSON payload: ", 0), 0u) << bad.body;
  // An empty body is a decoding failure, not a request with default fields.
  auto empty = Do(srv->Port(), "POST", "/h", {}, "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body.rfind("{\"error\":\"failed to decode JSON payload: ", 0), 0u) << empty.body;

  // The constructor trims like `Sanitize`, tabs and line breaks included. Mind the argument order:
  // both gas texts come before the account number (3) and the sequence (4), unlike in the struct.
  auto made = NewBaseReq(
      " a ", "\tm\n", " c", " 100 ", " 1.5 ", 3, 4, ParseCoins("5zyx").value, ParseDecCoins("0.5zyx").value, true);
  EXPECT_EQ(made.From, "a");
  EXPECT_EQ(made.Memo, "m");
  EXPECT_EQ(made.ChainID, "c");
  EXPECT_EQ(made.Gas, "100");
  EXPECT_EQ(made.GasAdjustment, "1.5");
  EXPECT_EQ(made.AccountNumber, 3u);
  EXPECT_EQ(made.Sequence, 4u);
  EXPECT_TRUE(made.Simulate);
  // Keys follow the order in `ZYX_RECORD`; the two uint64 fields are quoted, the price is padded
  // to 18 decimals, and the boolean stays bare.
  EXPECT_EQ(
      amino::json::MustMarshalJSON(*cdc_, made),
      "{\"from\":\"a\",\"memo\":\"m\",\"chain_id\":\"c\",\"account_number\":\"3\",\"sequence\":\"4\","
      "\"fees\":[{\"denom\":\"zyx\",\"amount\":\"5\"}],\"gas_prices\":[{\"denom\":\"zyx\",\"amount\":\"0.500000000000000000\"}],"
      "\"gas\":\"100\",\"gas_adjustment\":\"1.5\",\"simulate\":true}");
}

// Parses the form (or not) and answers the arguments as text.
void ArgsHandler(router::ResponseWriter& w, router::Request& r, const CLIContext&) {
  // With "raw" in the URL the form stays unparsed, which shows that the argument reader takes tags
  // only from a form its caller has parsed. Looking in `Query()` does not depend on that parsing.
  if (r.Query().count("raw") == 0) static_cast<void>(r.ParseForm());  // the handler under test reads the error itself
  auto args = ParseHTTPArgsWithLimit(r, 30);
  if (args.err) return WriteErrorResponse(w, 400, args.err.what());
  std::string out;
  std::vector<std::string> tags = args.value.tags;
  // The tags come in no fixed order; sorting makes the answer comparable.
  std::sort(tags.begin(), tags.end());
  for (const auto& t : tags) out += t + "|";
  out += " page=" + std::to_string(args.value.page) + " limit=" + std::to_string(args.value.limit);
  (void)w.Write(out);
}

// Values are unescaped twice, which the "a=" rows trace: "x+y%2Bz" becomes "x y+z" in the form and
// "x y z" here, and "%25zz" becomes "%zz", a bad escape. The long sender value decodes to x' OR
// tx.height>0 AND a='b, which inside the added quotes would read as three conditions instead of
// one value.
TEST_F(RestTest, HTTPArgsTagsPagesAndRefusals) {
  auto srv = Serve(ArgsHandler);
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"tx.height=5&message.action=send&page=2", 200, "message.action='send'|tx.height=5| page=2 limit=30"},
      {"message.sender=zyx1abc&limit=5&page=1", 200, "message.sender='zyx1abc'| page=1 limit=5"},
      {"page=0", 400, "{\"error\":\"page must greater than 0\"}"},
      {"limit=-1", 400, "{\"error\":\"limit must greater than 0\"}"},
      {"page=x", 400, "{\"error\":\"strconv.Atoi: parsing \\\"x\\\": invalid syntax\"}"},
      {"a=%2525", 200, "a='%'| page=1 limit=30"},  // decoded once by the form, once more here
      {"a=%25zz", 400, "{\"error\":\"invalid URL escape \\\"%zz\\\"\"}"},
      {"a=x+y%2Bz", 200, "a='x y z'| page=1 limit=30"},
      // Refused: a quote in a value would end the quoted text and rewrite the search.
      {"message.sender=x%27%20OR%20tx.height%3E0%20AND%20a%3D%27b", 400,
       "{\"error\":\"invalid value \\\"x' OR tx.height\\u003e0 AND a='b\\\" of search tag message.sender: quotes are "
       "not allowed\"}"},
      {"a=say%22hi%22", 400,
       "{\"error\":\"invalid value \\\"say\\\\\\\"hi\\\\\\\"\\\" of search tag a: quotes are not allowed\"}"},
      {"tx.height=5%20OR%20a%3D1", 400, "{\"error\":\"invalid tx.height \\\"5 OR a=1\\\": must be an integer\"}"},
      {"tx.height=-5", 400, "{\"error\":\"invalid tx.height \\\"-5\\\": must be an integer\"}"},
      {"tx.height=", 400, "{\"error\":\"invalid tx.height \\\"\\\": must be an integer\"}"},
      {"=x", 400, "{\"error\":\"invalid search tag key \\\"\\\"\"}"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv->Port(), "GET", "/h?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
  // A form that was never parsed gives no tags, but page and limit are read.
  EXPECT_EQ(Do(srv->Port(), "GET", "/h?raw=1&a=b&page=3").body, " page=3 limit=30");
}

TEST(EventConditionTest, KeysWithCharactersOutsideATagAreRefused) {
  // Each character is placed inside an otherwise good key, so that it alone causes the refusal.
  for (std::string bad_char : {" ", "\t", "\n", "\r", "\"", "'", "(", ")", "<", "=", ">", "\\"}) {
    auto r = EventCondition("message" + bad_char + "action", "send");
    EXPECT_TRUE(r.err) << bad_char;
  }
  EXPECT_EQ(EventCondition("message.action", "send").value, "message.action='send'");
  // Blanks, semicolons and percent signs are fine in a value, where the quotes enclose them,
  // though a blank in a key is refused.
  EXPECT_EQ(EventCondition("transfer.recipient", "a b;c%").value, "transfer.recipient='a b;c%'");
  // The height is checked as a number but written as given, leading zeros included.
  EXPECT_EQ(EventCondition("tx.height", "0012").value, "tx.height=0012");
  // Twenty digits, beyond int64: a height must fit the type, not just consist of digits.
  EXPECT_TRUE(EventCondition("tx.height", "99999999999999999999").err);
  EXPECT_TRUE(EventCondition("", "v").err);
}

// The default limit is 0 here, and the minimum of 1 applies to a given limit only: an absent limit
// yields 0, while "limit=0" is refused.
TEST_F(RestTest, PaginationAloneIgnoresTags) {
  auto srv = Serve([](router::ResponseWriter& w, router::Request& r, const CLIContext&) {
    EXPECT_FALSE(r.ParseForm());
    auto args = ParsePagination(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    (void)w.Write(std::to_string(args.value.tags.size()) + " " + std::to_string(args.value.page) + " " +
                  std::to_string(args.value.limit));
  });
  // "it's" holds a quote, which `EventCondition` would refuse; it passes because no condition is
  // built, and the tag count stays 0.
  EXPECT_EQ(Do(srv->Port(), "GET", "/h?status=it%27s&page=2").body, "0 2 0");
  EXPECT_EQ(Do(srv->Port(), "GET", "/h?limit=0").body, "{\"error\":\"limit must greater than 0\"}");
  // "%25zz" reaches the helper as "%zz", so its second unescaping fails even though `x` is neither
  // page nor limit.
  EXPECT_EQ(Do(srv->Port(), "GET", "/h?x=%25zz").status, 400);
}

}  // namespace
}  // namespace zyx::sdk::types::rest
