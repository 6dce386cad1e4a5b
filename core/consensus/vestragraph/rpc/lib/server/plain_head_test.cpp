// A request read without Beast's parser is what Beast's parse of the same
// bytes gives (Beast, the straightforward form, kept here as the oracle):
// on seeded random requests, ordinary and odd, every one the plain reading
// takes must come out of Beast alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server::detail {
namespace {

// What the server takes from a request's parse.
struct Parsed {
  std::string method, target, path, raw_query, host, remote, body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_method = false;
  bool keep_alive = false;
  size_t used = 0;  // the bytes of the request, its body included
};

bool operator==(const Parsed& a, const Parsed& b) {
  return a.method == b.method && a.target == b.target && a.path == b.path && a.raw_query == b.raw_query &&
         a.host == b.host && a.remote == b.remote && a.body == b.body && a.headers == b.headers &&
         a.head_method == b.head_method && a.keep_alive == b.keep_alive && a.used == b.used;
}

std::string Show(const Parsed& p) {
  std::string out = p.method + " " + p.target + " path=" + p.path + " query=" + p.raw_query + " host=" + p.host +
                    " keep=" + std::to_string(p.keep_alive) + " head=" + std::to_string(p.head_method) +
                    " used=" + std::to_string(p.used) + " body=" + p.body + "\n";
  for (const auto& [k, v] : p.headers) out += "  [" + k + "]=[" + v + "]\n";
  return out;
}

Parsed FromRequest(const types::HTTPRequest& req) {
  Parsed p;
  p.method = req.Method;
  p.target = req.Target;
  p.path = req.Path;
  p.raw_query = req.RawQuery;
  p.host = req.Host;
  p.remote = req.RemoteAddr;
  p.headers = req.Headers;
  return p;
}

// Beast's parse as the server makes it: nullopt unless it reads a whole
// HTTP/1.1 request from the bytes.
std::optional<Parsed> ByBeast(std::string_view bytes, int header_limit) {
  RequestArena arena;  // outlives the parser
  std::optional<RequestParser> parser;
  Config config;
  config.MaxHeaderBytes = header_limit;
  ResetParser(parser, config, arena.resource());
  beast::error_code ec;
  size_t used = parser->put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser->is_header_done()) return std::nullopt;
  while (!parser->is_done() && used < bytes.size()) {
    used += parser->put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec) return std::nullopt;
  }
  if (!parser->is_done()) return std::nullopt;
  const auto& msg = parser->get();
  if (msg.version() != 11) return std::nullopt;
  Parsed p = FromRequest(RequestOf(msg, "127.0.0.1:5"));
  p.head_method = msg.method() == http::verb::head;
  p.keep_alive = msg.keep_alive();
  p.body = msg.body();
  p.used = used;
  return p;
}

std::optional<Parsed> ByPlain(std::string_view bytes, int header_limit) {
  PlainHead head;
  if (!ReadPlainHead(bytes, static_cast<size_t>(header_limit), head)) return std::nullopt;
  types::HTTPRequest req;
  req.Method = "stale";  // a connection's request object is filled again
  req.Headers.resize(40);
  FillRequestPlain(req, head, "127.0.0.1:5");
  Parsed p = FromRequest(req);
  p.head_method = head.head_method;
  p.keep_alive = head.keep_alive;
  p.body = std::string(head.body);
  p.used = head.size;
  return p;
}

const std::string kOrdinary =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
    "{\"id\":\"5\"}\n";

TEST(PlainHead, ReadsTheOrdinaryRequestsAsBeastDoes) {
  struct Case {
    std::string bytes;
    bool plain;  // read without Beast
  };
  const std::vector<Case> cases = {
      {kOrdinary, true},
      {kOrdinary + kOrdinary, true},  // the first of two sent at once
      {"GET /status?height=5&x=%41 HTTP/1.1\r\nhost: a:1\r\nAccept: */*\r\n\r\n", true},
      {"GET /a%2Fb%zz HTTP/1.1\r\nConnection: close\r\n\r\n", true},
      {"HEAD / HTTP/1.1\r\nConnection: Keep-Alive\r\nX-Pad: a b  \r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
      // Left to Beast.
      {kOrdinary.substr(0, kOrdinary.size() - 1), false},  // the body not all here
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-Fold: a\r\n b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-Tab:\ta\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto plain = ByPlain(c.bytes, kDefaultMaxHeaderBytes);
    EXPECT_EQ(plain.has_value(), c.plain);
    if (!plain) continue;
    const auto beast = ByBeast(c.bytes, kDefaultMaxHeaderBytes);
    ASSERT_TRUE(beast.has_value());
    EXPECT_EQ(*plain, *beast) << "plain:\n" << Show(*plain) << "beast:\n" << Show(*beast);
  }
  // The head's limit: a head of exactly the limit is read, one byte more is not.
  const size_t head = kOrdinary.find("\r\n\r\n") + 4;
  EXPECT_TRUE(ByPlain(kOrdinary, static_cast<int>(head)).has_value());
  EXPECT_TRUE(ByBeast(kOrdinary, static_cast<int>(head)).has_value());
  EXPECT_FALSE(ByPlain(kOrdinary, static_cast<int>(head) - 1).has_value());
}

// Random requests: mostly ordinary, with the odd bytes, fields and framings
// that Beast reads its own way.
class RandomRequest {
 public:
  explicit RandomRequest(uint32_t seed) : rng_(seed) {}

  std::string Next() {
    std::string out = Pick({"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "post", "FOO", "GET\t"});
    out += Chance(30) ? "  " : " ";
    out += Target();
    out += " ";
    out += Chance(8) ? Pick({"HTTP/1.0", "HTTP/2.0", "http/1.1", "HTTP/1.1 "}) : "HTTP/1.1";
    out += Eol();
    std::string body = Text(Below(3) == 0 ? 0 : Below(40), 0x20, 0x7e);
    const size_t fields = Below(7);
    bool length_sent = false;
    for (size_t i = 0; i < fields; ++i) {
      const std::string name =
          Chance(10)
              ? Text(1 + Below(6), 0, 255)
              : Pick({"Host", "host", "Content-Type", "Content-Length", "content-length", "Connection", "connection",
                      "Upgrade", "Transfer-Encoding", "Proxy-Connection", "X-A", "Accept", "X_B", "x-c.d"});
      std::string value;
      if (EqualFold(name, "Content-Length")) {
        const std::string n = std::to_string(body.size());
        value = Chance(20) ? Pick({"0", "00" + n, n + ", " + n, "-1", "x", n + "a", ""}) : n;
        length_sent = true;
      } else if (EqualFold(name, "Connection")) {
        value = Pick({"keep-alive", "close", "Close", "KEEP-ALIVE", "keep-alive, close", "upgrade", "x", ""});
      } else {
        value = Chance(10) ? OddByteIn(Text(Below(24), 0x20, 0x7e)) : Text(Below(24), 0x20, 0x7e);
      }
      out += name;
      out += Chance(10) ? " :" : ":";
      out += Pick({"", " ", "  ", "\t", " \t"});
      out += value;
      out += Pick({"", "", "", " ", "\t", "  "});
      out += Eol();
      if (Chance(15)) out += Pick({" folded", "\tfolded"}) + Eol();
    }
    if (!length_sent && out.rfind("POST", 0) == 0 && Chance(50)) body.clear();
    out += Eol();
    if (length_sent && Chance(15)) body.resize(body.size() / 2);  // not all here
    if (length_sent || Chance(10)) out += body;
    if (Chance(20)) out += "GET / HTTP/1.1\r\n\r\n";  // the next request, sent at once
    return out;
  }

  int Limit(std::string_view request) {
    const size_t head = request.find("\r\n\r\n");
    if (head == std::string_view::npos || Chance(60)) return kDefaultMaxHeaderBytes;
    return static_cast<int>(head + 4) + static_cast<int>(Below(5)) - 2;
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  std::string Pick(std::initializer_list<std::string> options) {
    return *(options.begin() + static_cast<std::ptrdiff_t>(Below(options.size())));
  }
  std::string Text(size_t n, int lo, int hi) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(std::uniform_int_distribution<int>(lo, hi)(rng_));
    return out;
  }
  std::string Eol() { return Chance(3) ? Pick({"\n", "\r", "\r\r\n"}) : "\r\n"; }
  std::string Target() {
    std::string out = Pick({"/", "/status", "/abci_query", "/a%20b", "/%zz", "/x%4", ""});
    if (Chance(40)) out += "?" + Pick({"a=1&b=%41", "", "x", "q=\"0x01\""});
    if (Chance(10)) out = OddByteIn(out + Text(Below(20), 0x21, 0x7e));
    return out;
  }
  // The text with one byte anywhere in it made any byte at all.
  std::string OddByteIn(std::string text) {
    const size_t at = Below(text.size() + 1);
    // Half of them from the edges of the bytes each place takes.
    constexpr char kEdges[] = {'\0', '\t', '\n', '\r', ' ', '\x1f', '\x7f', '\x80', '\xff'};
    const char odd = Chance(50) ? kEdges[Below(sizeof kEdges)] : static_cast<char>(Below(256));
    if (at == text.size()) return text + odd;
    text[at] = odd;
    return text;
  }
  static bool EqualFold(std::string_view a, std::string_view b) { return strings::EqualFoldAscii(a, b); }

  std::mt19937 rng_;
};

TEST(PlainHead, RandomRequestsReadAsBeastReadsThem) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomRequest gen(seed);
  int plain_count = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = gen.Next();
    const int limit = gen.Limit(bytes);
    const auto plain = ByPlain(bytes, limit);
    if (!plain) continue;
    ++plain_count;
    const auto beast = ByBeast(bytes, limit);
    ASSERT_TRUE(beast.has_value()) << "read plain, refused by Beast (limit " << limit << "):\n" << bytes;
    ASSERT_EQ(*plain, *beast) << bytes << "\nplain:\n" << Show(*plain) << "beast:\n" << Show(*beast);
  }
  // The ordinary requests among them are read plain (the comparison above
  // compares something).
  EXPECT_GT(plain_count, 500);
}

// What a server sends back for `bytes` written at once on a new connection
// until it ends the connection, without its Date and X-Server-Time lines.
std::string Transcript(uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "no connection";
  }
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::string out;
  for (size_t at = 0; at < got.size();) {
    const size_t eol = got.find("\r\n", at);
    const size_t end = eol == std::string::npos ? got.size() : eol + 2;
    const std::string_view line(got.data() + at, end - at);
    if (line.rfind("Date: ", 0) != 0 && line.rfind("X-Server-Time: ", 0) != 0) out.append(line);
    at = end;
  }
  return out;
}

// The server answers a request read plain as it answers the same request
// read by Beast (a field with a tab leaves it to Beast, and the handlers
// never look at it), whether the handler reads the body, reads it over its
// limit, or leaves it: the answers' bytes and where the connection ends.
TEST(PlainHead, ServedAsBeastServesIt) {
  ServeMux mux;
  const auto answer = [](ResponseWriter& w, types::HTTPRequest& r, bool read) {
    std::string text = r.Method + " " + r.Target + " host=" + r.Host;
    if (read) {
      const auto& body = r.ReadBody();
      text += body.err ? " failed: " + body.err.Text() : " read: " + body.value;
    }
    (void)w.Write(text);
  };
  mux.Handle("/read", [&](ResponseWriter& w, types::HTTPRequest& r) { answer(w, r, true); });
  mux.Handle("/limit", [&](ResponseWriter& w, types::HTTPRequest& r) {
    r.MaxBodyBytes = 3;
    answer(w, r, true);
  });
  mux.Handle("/skip", [&](ResponseWriter& w, types::HTTPRequest& r) { answer(w, r, false); });
  auto listener = errors::Must(Listen("tcp://127.0.0.1:0", DefaultConfig()));
  std::thread serving([&] { (void)StartHTTPServer(*listener, mux.AsHandler(), log::Logger(), DefaultConfig()); });
  const uint16_t port = static_cast<uint16_t>(std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1)));
  for (const std::string route : {"/read", "/limit", "/skip"}) {
    for (const std::string body : {"", "ab", "abcdef"}) {
      for (const std::string connection : {"", "Connection: close\r\n", "Connection: keep-alive\r\n"}) {
        const auto request = [&](bool plain) {
          return "POST " + route + " HTTP/1.1\r\nHost: h\r\n" + connection + (plain ? "" : "X-Form:\tbeast\r\n") +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                 "GET /read?after HTTP/1.1\r\nConnection: close\r\n\r\n";
        };
        ASSERT_TRUE(ByPlain(request(true), kDefaultMaxHeaderBytes).has_value());
        ASSERT_FALSE(ByPlain(request(false), kDefaultMaxHeaderBytes).has_value());
        SCOPED_TRACE(request(true));
        EXPECT_EQ(Transcript(port, request(true)), Transcript(port, request(false)));
      }
    }
  }
  listener->Close();
  serving.join();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server::detail
