/*
 * Checks the router, the query and multipart parsers and the CORS filter. Tests of serving
 * register their routes first, then start a TestServer on the handler, send requests to its port
 * with Do and compare status, headers and body. The query, path and multipart tests call the
 * functions directly with tables of input and expected result.
 */
#include "framework/chain-app/client/router/router.h"

#include <gtest/gtest.h>

#include <atomic>

#include "framework/chain-app/client/router/multipart.h"
#include "framework/chain-app/client/router/serve_test.h"

namespace zyx::sdk::client::router {
namespace {

using testing::Do;
using testing::TestServer;

// A handler that answers with its name and the path variables it was given.
HandlerFunc Echo(std::string name) {
  // Vars() is a sorted map, so the answer lists the variables by name and not by their place in
  // the path.
  return [name](ResponseWriter& w, Request& r) {
    std::string out = name;
    for (const auto& [k, v] : r.Vars()) out += " " + k + "=" + v;
    w.SetHeader("Content-Type", "text/plain");
    (void)w.Write(out);
  };
}

// Registration order decides between "/blocks/latest" and "/blocks/{height}": both match that
// path, and the first one registered answers. Swapping the two would give "block height=latest".
TEST(RouterTest, PathsVariablesAndRegistrationOrder) {
  Router r;
  r.HandleFunc("/node_info", Echo("info")).Methods("GET");
  r.HandleFunc("/blocks/latest", Echo("latest")).Methods("GET");
  r.HandleFunc("/blocks/{height}", Echo("block")).Methods("GET");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/delegations/{validatorAddr}", Echo("deleg")).Methods("GET");
  // The pattern bars other text: "17" matches, while "x17" fails because the digits must follow
  // the slash directly.
  r.HandleFunc("/items/{id:[0-9]+}", Echo("item")).Methods("GET");
  TestServer srv(r.AsHandler());

  struct Case {
    std::string target, body;
    int status;
  } cases[] = {
      {"/node_info", "info", 200},
      {"/node_info?x=1", "info", 200},
      {"/blocks/latest", "latest", 200},  // never read as a height
      {"/blocks/42", "block height=42", 200},
      {"/blocks/abc", "block height=abc", 200},
      {"/blocks/%7B1%7D", "block height={1}", 200},  // the decoded path is matched
      {"/staking/delegators/zyx1a/delegations/zyxvaloper1b", "deleg delegatorAddr=zyx1a validatorAddr=zyxvaloper1b",
       200},
      {"/items/17", "item id=17", 200},
      {"/items/x17", "404 page not found\n", 404},
      {"/blocks/", "404 page not found\n", 404},  // a variable is never empty
      {"/blocks/1/2", "404 page not found\n", 404},
      {"/node_info/", "404 page not found\n", 404},  // the final slash counts
      {"/Node_Info", "404 page not found\n", 404},
      {"/", "404 page not found\n", 404},
  };
  for (const auto& c : cases) {
    auto a = Do(srv.Port(), "GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Two routes may share a path and differ in method. The search goes past a route whose method does
// not fit, and 405 comes only after the whole list has been tried.
TEST(RouterTest, MethodsNarrowARouteAndOthersAnswer405) {
  Router r;
  r.HandleFunc("/txs", Echo("search")).Methods("GET");
  r.HandleFunc("/txs", Echo("broadcast")).Methods("POST");
  r.HandleFunc("/thing", Echo("put")).Methods("PUT", "delete");
  r.HandleFunc("/any", Echo("any"));
  r.HandleFunc("/head", [](ResponseWriter& w, Request&) {
     w.SetHeader("X-Seen", "yes");
     w.SetJSONContentType();
     (void)w.Write("dropped for HEAD");
   }).Methods("GET", "HEAD");
  TestServer srv(r.AsHandler());

  EXPECT_EQ(Do(srv.Port(), "GET", "/txs").body, "search");
  EXPECT_EQ(Do(srv.Port(), "POST", "/txs").body, "broadcast");
  EXPECT_EQ(Do(srv.Port(), "PUT", "/thing").body, "put");
  EXPECT_EQ(Do(srv.Port(), "DELETE", "/thing").body, "put");
  for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) EXPECT_EQ(Do(srv.Port(), m, "/any").body, "any") << m;

  auto a = Do(srv.Port(), "DELETE", "/txs");
  EXPECT_EQ(a.status, 405);
  // Both "/txs" routes matched the path, so their methods are gathered in a sorted set.
  EXPECT_EQ(a.Header("Allow"), "GET, POST");
  EXPECT_EQ(a.body, "405 method not allowed\n");
  EXPECT_EQ(Do(srv.Port(), "HEAD", "/txs").status, 405);  // HEAD is only served where registered

  // The handler does not call WriteHeader, so the 200 comes from HeadWriter::Write.
  auto head = Do(srv.Port(), "HEAD", "/head");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("X-Seen"), "yes");
  EXPECT_EQ(head.Header("Content-Type"), "application/json");
  EXPECT_EQ(head.body, "");
  const auto get = Do(srv.Port(), "GET", "/head");
  EXPECT_EQ(get.Header("Content-Type"), "application/json");
  EXPECT_EQ(get.body, "dropped for HEAD");
}

// A prefix mount accepts whatever follows the prefix, so a route under it has to be registered
// earlier to be reached. The mounted handler sees the path without the prefix.
TEST(RouterTest, PrefixMountStripsThePrefixAndComesAfterEarlierRoutes) {
  Router r;
  r.HandleFunc("/swagger-ui/custom", Echo("app route")).Methods("GET");
  r.PathPrefix("/swagger-ui/").Handler(StripPrefix("/swagger-ui/", [](ResponseWriter& w, Request& req) {
    (void)w.Write("file[" + req.Path() + "]");
  }));
  TestServer srv(r.AsHandler());

  EXPECT_EQ(Do(srv.Port(), "GET", "/swagger-ui/").body, "file[]");
  EXPECT_EQ(Do(srv.Port(), "GET", "/swagger-ui/swagger.yaml").body, "file[swagger.yaml]");
  EXPECT_EQ(Do(srv.Port(), "POST", "/swagger-ui/a/b.css").body, "file[a/b.css]");  // a mount takes every method
  EXPECT_EQ(Do(srv.Port(), "GET", "/swagger-ui/custom").body, "app route");
  // The prefix includes its final slash, so the bare name matches neither route, and no redirect
  // adds the slash.
  auto bare = Do(srv.Port(), "GET", "/swagger-ui");
  EXPECT_EQ(bare.status, 404);
  EXPECT_EQ(bare.body, "404 page not found\n");
}

// CleanPath works on the decoded path before the route search, so the redirect is sent whether or
// not the clean path has a route: "/etc/passwd" has none here and still answers 301.
TEST(RouterTest, UncleanPathsRedirectToTheCleanOne) {
  Router r;
  r.HandleFunc("/blocks/{height}", Echo("block"));
  r.PathPrefix("/swagger-ui/").Handler(Echo("files"));
  TestServer srv(r.AsHandler());

  // For "/swagger-ui/../../etc/passwd" the first ".." drops "swagger-ui" and the second has
  // nothing to drop. "%2e%2e" is decoded to ".." first, so it acts the same. The query string is
  // carried over.
  struct Case {
    std::string target, location;
  } cases[] = {
      {"//blocks/5", "/blocks/5"},
      {"/blocks/./5?page=2", "/blocks/5?page=2"},
      {"/swagger-ui/../../etc/passwd", "/etc/passwd"},
      {"/swagger-ui/%2e%2e/x", "/x"},
      {"/a//b/", "/a/b/"},
      {"/blocks/a%20b/..", "/blocks"},
  };
  for (const auto& c : cases) {
    auto a = Do(srv.Port(), "GET", c.target);
    EXPECT_EQ(a.status, 301) << c.target;
    EXPECT_EQ(a.Header("Location"), c.location) << c.target;
  }
  EXPECT_EQ(Do(srv.Port(), "GET", "/blocks/a%20b").body, "block height=a b");
}

// The handler's answer records the order of events: Query() leaves the form unparsed, and
// FormValue then parses it. "all" counts the values of page in the merged form, from body and URL
// together.
TEST(RouterTest, HandlersReadTheQueryAndTheForm) {
  Router r;
  r.HandleFunc("/q", [](ResponseWriter& w, Request& req) {
    std::string out = "parsed=" + std::to_string(req.FormParsed());
    for (const auto& [k, vs] : req.Query()) {
      for (const auto& v : vs) out += " " + k + ":" + v;
    }
    out += " page=" + req.FormValue("page");
    out += " parsed=" + std::to_string(req.FormParsed());
    out += " all=" + std::to_string(req.Form().at("page").size());
    (void)w.Write(out);
  });
  TestServer srv(r.AsHandler());

  EXPECT_EQ(Do(srv.Port(), "GET", "/q?page=2&tx.height=5&message.action=send+it&page=9").body,
            "parsed=0 message.action:send it page:2 page:9 tx.height:5 page=2 parsed=1 all=2");
  // The body form of a POST comes first.
  EXPECT_EQ(Do(srv.Port(), "POST", "/q?page=2", {{"Content-Type", "application/x-www-form-urlencoded"}}, "page=7").body,
            "parsed=0 page:2 page=7 parsed=1 all=2");
  // Two parts: a text field, and a file part that the form leaves out. The boundary has mixed
  // case, so it would no longer match if ParseForm lowered the whole header.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n8\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nfile\r\n--XyZ--\r\n";
  EXPECT_EQ(Do(srv.Port(), "PUT", "/q?page=2", {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, multipart).body,
            "parsed=0 page:2 page=8 parsed=1 all=2");
  // A JSON body is not a form.
  EXPECT_EQ(Do(srv.Port(), "POST", "/q?page=2", {{"Content-Type", "application/json"}}, "{\"page\":\"3\"}").body,
            "parsed=0 page:2 page=2 parsed=1 all=1");
}

TEST(QueryTest, UnescapeAndParse) {
  struct Case {
    std::string in, out, err;
  } cases[] = {
      {"a+b%20c", "a b c", ""},
      {"%25", "%", ""},
      {"%2525", "%25", ""},
      {"%e2%82%ac", "\xe2\x82\xac", ""},
      {"%", "", "invalid URL escape \"%\""},
      {"ab%4", "", "invalid URL escape \"%4\""},
      {"%zz1", "", "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto r = QueryUnescape(c.in);
    EXPECT_EQ(r.err ? std::string(r.err.what()) : "", c.err) << c.in;
    if (!c.err.empty()) continue;
    EXPECT_EQ(r.value, c.out) << c.in;
    // Escaping need not restore the input, since "a b c" becomes "a+b+c" and not "a+b%20c"; so the
    // check decodes again and compares the plain text.
    EXPECT_EQ(QueryUnescape(QueryEscape(c.out)).value, c.out) << c.in;
  }

  // Traced in order: a gets 1, the empty pair is skipped, b gets "", a gets 2 as well, bad is
  // dropped with an error, and c is still read.
  auto q = ParseQuery("a=1&&b&a=2&bad=%zz&c=3");
  EXPECT_EQ(q.err.what(), std::string("invalid URL escape \"%zz\""));
  EXPECT_EQ(q.value, (Values{{"a", {"1", "2"}}, {"b", {""}}, {"c", {"3"}}}));
  // The semicolon spoils the whole pair "a=1;b=2", so neither a nor b is stored; c stands after
  // the "&" and is kept.
  auto semi = ParseQuery("a=1;b=2&c=3");
  EXPECT_EQ(semi.err.what(), std::string("invalid semicolon separator in query"));
  EXPECT_EQ(semi.value, (Values{{"c", {"3"}}}));
  EXPECT_EQ(FirstValue(q.value, "a"), "1");
  EXPECT_EQ(FirstValue(q.value, "zz"), "");
}

// Results start with one slash even for empty or relative input, and ".." at the root is dropped:
// in "/a/../../b" the first removes a, the second finds nothing, and b remains.
TEST(QueryTest, CleanPath) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", "/"},
           {"/", "/"},
           {"a/b", "/a/b"},
           {"/a/b/", "/a/b/"},
           {"/a/./b", "/a/b"},
           {"/a/../../b", "/b"},
           {"/..", "/"},
           {"/a/..", "/"},
           {"/a/../", "/"},
           {"///x//y///", "/x/y/"},
       }) {
    EXPECT_EQ(CleanPath(in), out) << in;
  }
}

// In order: an unclosed brace, a stray closing brace, an empty name, a repeated name, a pattern
// RE2 rejects and a capturing group in a pattern. The Route constructor throws before anything is
// stored, so one router does for all six.
TEST(RouterTest, BadTemplatesAreSetUpFaults) {
  Router r;
  for (const char* tpl : {"/a/{x", "/a/x}", "/a/{}", "/a/{x}/{x}", "/a/{x:(}", "/a/{x:(\\d+)}"}) {
    EXPECT_THROW(r.HandleFunc(tpl, Echo("x")), errors::Panic) << tpl;
  }
}

// The CORS filter adds headers only when it is on, and answers preflights
// itself.
class CORSTest : public ::testing::Test {
 protected:
  // "/" accepts OPTIONS so that a preflight can reach a handler when the filter is off;
  // "/node_info" does not, so there a 204 can come from the filter alone.
  void SetUp() override {
    router_
        .HandleFunc("/",
                    [this](ResponseWriter& w, Request&) {
                      ++served_;
                      (void)w.Write("rpc");
                    })
        .Methods("POST", "OPTIONS");
    router_
        .HandleFunc("/node_info",
                    [this](ResponseWriter& w, Request&) {
                      ++served_;
                      (void)w.Write("info");
                    })
        .Methods("GET", "PUT");
  }
  Router router_;
  std::atomic<int> served_{0};
};

TEST_F(CORSTest, OffAddsNothing) {
  TestServer srv(router_.AsHandler());
  auto a = Do(srv.Port(), "GET", "/node_info", {{"Origin", "http://elsewhere.example"}});
  EXPECT_EQ(a.body, "info");
  EXPECT_FALSE(a.HasHeaderStarting("Access-Control-"));
  EXPECT_TRUE(a.All("Vary").empty());
  // Without the filter a preflight is an ordinary OPTIONS request.
  auto pre = Do(srv.Port(), "OPTIONS", "/", {{"Origin", "http://x"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(pre.body, "rpc");
  EXPECT_FALSE(pre.HasHeaderStarting("Access-Control-"));
}

// CORS wraps the router's handler. An actual request is passed on and may gain headers; a
// preflight is answered by the filter itself.
TEST_F(CORSTest, OnAllowsEveryOriginAndAnswersPreflights) {
  TestServer srv(CORS(router_.AsHandler()));

  auto a = Do(srv.Port(), "GET", "/node_info", {{"Origin", "http://elsewhere.example"}});
  EXPECT_EQ(a.body, "info");
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(a.Header("Access-Control-Allow-Credentials"), "");
  EXPECT_EQ(a.All("Vary"), std::vector<std::string>{"Origin"});
  // No origin, or a method outside GET, POST and HEAD: served without the allow header.
  EXPECT_EQ(Do(srv.Port(), "GET", "/node_info").Header("Access-Control-Allow-Origin"), "");
  auto put = Do(srv.Port(), "PUT", "/node_info", {{"Origin", "http://x"}});
  EXPECT_EQ(put.body, "info");
  EXPECT_EQ(put.Header("Access-Control-Allow-Origin"), "");
  // Taken after the ordinary requests, so that a later rise would mean a preflight reached a
  // handler.
  const int served_before = served_;

  auto pre = Do(srv.Port(), "OPTIONS", "/",
                {{"Origin", "http://x"},
                 {"Access-Control-Request-Method", "post"},
                 {"Access-Control-Request-Headers", "content-type, x-requested-with"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Content-Type, X-Requested-With");
  EXPECT_EQ(pre.Header("Access-Control-Max-Age"), "");
  EXPECT_EQ(pre.All("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));

  // Refused preflights still end in the filter, without allow headers.
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Origin", "http://x"}, {"Access-Control-Request-Method", "DELETE"}},
           {{"Origin", "http://x"},
            {"Access-Control-Request-Method", "POST"},
            {"Access-Control-Request-Headers", "X-Secret"}},
           {{"Access-Control-Request-Method", "GET"}},
       }) {
    // The three cases are a method that is not allowed, a header that is not allowed, and no
    // Origin. The status stays 204, so the refusal shows in the absent allow headers.
    auto refused = Do(srv.Port(), "OPTIONS", "/node_info", headers);
    EXPECT_EQ(refused.status, 204);
    EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(refused.Header("Access-Control-Allow-Methods"), "");
  }
  EXPECT_EQ(served_, served_before);  // no preflight reached a route

  // A plain OPTIONS (no requested method) goes to the router, without CORS headers.
  auto plain = Do(srv.Port(), "OPTIONS", "/", {{"Origin", "http://x"}});
  EXPECT_EQ(plain.body, "rpc");
  EXPECT_EQ(plain.Header("Access-Control-Allow-Origin"), "");
}

}  // namespace
}  // namespace zyx::sdk::client::router

namespace zyx::sdk::client::router {
namespace {

TEST(MultipartTest, TextFieldsAndMalformedBodies) {
  // The body has text before the first boundary, a value with a line break inside, a header name
  // in lower case, a ";" inside a quoted name and an empty value.
  const std::string ok =
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nline1\r\nline2\r\n"
      "--b\r\nContent-Type: text/plain\r\ncontent-disposition: form-data; name=\"q;x\"\r\n\r\n\r\n--b--\r\n";
  auto r = ParseMultipartForm("multipart/form-data; boundary=\"b\"", ok);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, (Values{{"a", {"line1\r\nline2"}}, {"q;x", {""}}}));

  // The "ok" body fails in the first case for want of a boundary parameter. The next three end
  // before a closing delimiter: no body at all, headers cut off, and text without an end. The last
  // two have a header line without a colon and a delimiter line with extra text after "--b".
  struct Case {
    std::string content_type, body, err;
  } bad[] = {
      {"multipart/form-data", ok, "no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=b", "", "multipart: NextPart: EOF"},
      {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n",
       "multipart: NextPart: EOF"},
      {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
       "multipart: NextPart: EOF"},
      {"multipart/form-data; boundary=b", "--b\r\nno colon here\r\n\r\nx\r\n--b--",
       "multipart: NextPart: malformed MIME header line"},
      {"multipart/form-data; boundary=b", "--b\r\n\r\nx\r\n--bogus\r\n", "multipart: NextPart: malformed delimiter"},
  };
  for (const auto& c : bad) {
    auto got = ParseMultipartForm(c.content_type, c.body);
    ASSERT_TRUE(got.err) << c.body;
    EXPECT_EQ(std::string(got.err.what()), c.err) << c.body;
  }
  // The escaped quote inside name must not end the quoted text, or the filename after it would be
  // misread.
  EXPECT_EQ(HeaderParam("form-data; name=\"a\\\"b\"; filename=f.txt", "filename"), std::optional<std::string>("f.txt"));
  EXPECT_EQ(HeaderParam("form-data; name=\"a\\\"b\"", "name"), std::optional<std::string>("a\"b"));
  EXPECT_EQ(HeaderParam("form-data", "name"), std::nullopt);
}

}  // namespace
}  // namespace zyx::sdk::client::router
