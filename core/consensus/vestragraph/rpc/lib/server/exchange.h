// One request and its answer, whatever serves the connection (internal to
// the HTTP server's sources): the buffered writer a handler answers
// through, the request a parsed header makes, and the answer's bytes.
// Beast stays behind this header; only the server's sources include it.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cassert>
#include <charconv>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using ExchangeClock = std::chrono::steady_clock;

// An allocator over a memory resource that, unlike std::pmr's, can be
// assigned (Beast's header fields assign theirs).
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  ArenaAllocator() noexcept : r_(std::pmr::new_delete_resource()) {}
  explicit ArenaAllocator(std::pmr::memory_resource* r) noexcept : r_(r) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : r_(other.resource()) {}  // NOLINT: rebinding
  T* allocate(size_t n) { return static_cast<T*>(r_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t n) noexcept { r_->deallocate(p, n * sizeof(T), alignof(T)); }
  std::pmr::memory_resource* resource() const noexcept { return r_; }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return r_ == other.resource();
  }

 private:
  std::pmr::memory_resource* r_;
};

// Where one request's parse keeps its header fields and target: a
// connection's own bytes, taken in turn and all given back once the answer
// is written, so that a request of ordinary size allocates nothing for its
// header. A larger header takes more from the heap, given back alike.
class RequestArena {
 public:
  RequestArena() : resource_(inline_, sizeof inline_, std::pmr::new_delete_resource()) {}
  RequestArena(const RequestArena&) = delete;
  RequestArena& operator=(const RequestArena&) = delete;
  std::pmr::memory_resource* resource() { return &resource_; }
  // Only once nothing allocated from it is alive (the parser is gone).
  void Release() { resource_.release(); }

 private:
  alignas(std::max_align_t) unsigned char inline_[2048];
  std::pmr::monotonic_buffer_resource resource_;
};

using RequestFields = http::basic_fields<ArenaAllocator<char>>;
using RequestMessage = http::request<http::string_body, RequestFields>;
using RequestParser = http::request_parser<http::string_body, ArenaAllocator<char>>;

class BufferedWriter : public ResponseWriter {
 public:
  explicit BufferedWriter(std::function<std::optional<Hijacked>()> hijack,
                          std::function<LaterAnswerPtr()> later = nullptr)
      : hijack_(std::move(hijack)), later_(std::move(later)) {}
  std::optional<Hijacked> Hijack() override {
    if (!hijack_ || hijacked || later) return std::nullopt;
    auto h = hijack_();
    hijacked = h.has_value();
    return h;
  }
  // Once taken, what is written here is not sent.
  LaterAnswerPtr Later() override {
    if (!later_ || hijacked || later) return nullptr;
    LaterAnswerPtr l = later_();
    later = l != nullptr;
    return l;
  }
  bool hijacked = false;
  bool later = false;
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  JSONContentType json_type;
  std::vector<std::pair<std::string, std::string>>& Header() override {
    json_type.PutInto(headers);
    return headers;
  }
  void SetJSONContentType() override { json_type.Set(headers); }
  void WriteHeader(int s) override {
    if (status == -1) status = s;
  }
  errors::Error Write(std::string_view b) override {
    if (status == -1) status = 200;
    body.append(b);
    return {};
  }
  errors::Error WriteOwned(std::string b) override {
    if (!body.empty()) return Write(b);
    if (status == -1) status = 200;
    body = std::move(b);
    return {};
  }

 private:
  std::function<std::optional<Hijacked>()> hijack_;
  std::function<LaterAnswerPtr()> later_;
};

// The Date header of an answer made now, formatted once a second on each
// serving thread (gmtime_r takes the C library's time-zone lock).
inline const std::string& DateText() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    char date[64];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = date;
    formatted_at = now;
  }
  return text;
}

// A parser for the next request of a connection, with the header limit;
// its header kept in `arena` (the heap by default).
inline void ResetParser(std::optional<RequestParser>& parser, const Config& config,
                        std::pmr::memory_resource* arena = std::pmr::new_delete_resource()) {
  parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(ArenaAllocator<char>(arena)));
  parser->header_limit(
      static_cast<uint32_t>(config.MaxHeaderBytes > 0 ? config.MaxHeaderBytes : kDefaultMaxHeaderBytes));
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
}

// Makes `req` the request of a parsed header, without its body source:
// every field as a new request has it. The texts and the header list keep
// the room they took, so that a connection's next request of the same shape
// allocates nothing for them.
inline void FillRequest(types::HTTPRequest& req, const RequestMessage& msg, const std::string& remote) {
  const auto method = msg.method_string();
  const auto host = msg[http::field::host];
  FillRequestExceptHeaders(
      req, std::string_view(method.data(), method.size()), std::string_view(msg.target().data(), msg.target().size()),
      std::string_view(host.data(), host.size()), remote);
  req.Headers.resize(static_cast<size_t>(std::distance(msg.begin(), msg.end())));
  size_t i = 0;
  for (const auto& f : msg) {
    const auto name = f.name_string();
    const auto value = f.value();
    req.Headers[i].first.assign(name.data(), name.size());
    req.Headers[i].second.assign(value.data(), value.size());
    ++i;
  }
}

// The request of a parsed header, without its body source.
inline types::HTTPRequest RequestOf(const RequestMessage& msg, const std::string& remote) {
  types::HTTPRequest req;
  FillRequest(req, msg, remote);
  return req;
}

// The rest of a request's body, read from `stream` into the parser up to
// `limit` bytes (-1: none), then moved out of it: the request reads its
// body once (HTTPRequest::ReadBody keeps the outcome). Sets `broken` when
// the connection cannot carry another request after it.
template <class Stream>
errors::Result<std::string> ReadBodyRest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                         int64_t limit, bool& broken) {
  auto& msg = parser.get();
  if (parser.is_done()) {
    if (limit >= 0 && msg.body().size() > static_cast<uint64_t>(limit))
      return errors::Error::New("http: request body too large");
    return std::move(msg.body());
  }
  if (limit >= 0 && parser.content_length() && *parser.content_length() > static_cast<uint64_t>(limit)) {
    broken = true;
    return errors::Error::New("http: request body too large");
  }
  while (!parser.is_done()) {
    beast::error_code rec;
    http::read_some(stream, buffer, parser, rec);
    if (rec) {
      broken = true;
      return errors::Error::New(rec == http::error::partial_message ? "unexpected EOF" : rec.message());
    }
    if (limit >= 0 && msg.body().size() > static_cast<uint64_t>(limit)) {
      broken = true;
      return errors::Error::New("http: request body too large");
    }
  }
  return std::move(msg.body());
}

// What a request's body source reads through (ReadBodyRest's arguments),
// so that the source holds one reference.
template <class Stream>
struct BodyReader {
  Stream& stream;
  beast::flat_buffer& buffer;
  RequestParser& parser;
  bool& broken;
  errors::Result<std::string> Read(int64_t limit) { return ReadBodyRest(stream, buffer, parser, limit, broken); }
};

// A short plain-text answer that ends the connection (a malformed request,
// a header over the limit).
template <class Stream>
void SendSimple(Stream& stream, http::status status, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::move(body);
  res.prepare_payload();
  beast::error_code ec;
  http::write(stream, res, ec);
}

// The head of an HTTP/1.1 answer with a body of `body_size` bytes, appended
// to `out` straight as Beast's serializer writes the answer WriteAnswer
// builds: the status line, the handler's headers in their order, then Date
// (unless the handler set one), "Connection: close" when the connection
// ends, and Content-Length. False, with `out` as it was, where Beast would
// do more than that (headers it manages, repeated names, values it trims,
// statuses without a body): those answers go through Beast itself.
// `json_type`: "Content-Type: application/json" follows the headers (kept
// as a mark by the writer: no header of that name is among them).
inline bool AppendPlainAnswerHead(std::string& out, int status, unsigned version,
                                  const std::vector<std::pair<std::string, std::string>>& headers, bool keep,
                                  size_t body_size, bool json_type = false) {
  if (version != 11 || status < 200 || status > 999 || status == 204 || status == 304) return false;
  bool has_date = false;
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (name.empty()) return false;
    if (!value.empty() &&
        (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t')) {
      return false;
    }
    // Only names that begin with "c", "t" or "d" in either case can be one
    // of those Beast manages or the date (most answers' own, such as
    // "X-Server-Time", need no comparison).
    switch (name.front() | 0x20) {
      case 'c':
        if (strings::EqualFoldAscii(name, "Connection") || strings::EqualFoldAscii(name, "Content-Length")) {
          return false;
        }
        break;
      case 't':
        if (strings::EqualFoldAscii(name, "Transfer-Encoding")) return false;
        break;
      case 'd': has_date = has_date || strings::EqualFoldAscii(name, "Date"); break;
      default: break;
    }
    for (size_t j = 0; j < i; ++j) {
      if (headers[j].first.size() == name.size() && strings::EqualFoldAscii(headers[j].first, name)) return false;
    }
  }
  // Beast's reason phrase; the usual status's without the look-up.
  const std::string_view reason = status == 200 ? std::string_view("OK") : [status] {
    const auto r = http::obsolete_reason(static_cast<http::status>(status));
    return std::string_view(r.data(), r.size());
  }();
  constexpr std::string_view kJSONType = "Content-Type: application/json\r\n";
  constexpr std::string_view kClose = "Connection: close\r\n";
  char digits[24];
  const size_t digit_count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, body_size).ptr - digits);
  const std::string_view date = has_date ? std::string_view() : std::string_view(DateText());
  // The head's size first, then its bytes in place: one growth of `out`.
  size_t size = std::string_view("HTTP/1.1 200 \r\n").size() + reason.size();
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  if (json_type) size += kJSONType.size();
  if (!has_date) size += std::string_view("Date: \r\n").size() + date.size();
  if (!keep) size += kClose.size();
  size += std::string_view("Content-Length: \r\n\r\n").size() + digit_count;
  const size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  const auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  put("HTTP/1.1 ");
  *p++ = static_cast<char>('0' + status / 100);
  *p++ = static_cast<char>('0' + status / 10 % 10);
  *p++ = static_cast<char>('0' + status % 10);
  *p++ = ' ';
  put(reason);
  put("\r\n");
  for (const auto& [name, value] : headers) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }
  if (json_type) put(kJSONType);
  if (!has_date) {
    put("Date: ");
    put(date);
    put("\r\n");
  }
  if (!keep) put(kClose);
  put("Content-Length: ");
  put(std::string_view(digits, digit_count));
  put("\r\n\r\n");
  assert(p == out.data() + out.size());
  return true;
}

// The same head as a text of its own; nullopt where Beast writes the answer.
inline std::optional<std::string> PlainAnswerHead(int status, unsigned version,
                                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                                  bool keep, size_t body_size, bool json_type = false) {
  std::string head;
  if (!AppendPlainAnswerHead(head, status, version, headers, keep, body_size, json_type)) return std::nullopt;
  return head;
}

// Writes the handler's answer to the request; false when the connection
// cannot go on (a write failed, or `keep` is false).
// `head`: the request's method is HEAD.
template <class Stream>
bool WriteAnswer(Stream& stream, bool head, unsigned version, BufferedWriter& w, bool keep, const Config& config) {
  const int status = w.status == -1 ? 200 : w.status;
  if (!head) {
    // The serving thread's head buffer, kept between answers: its room is
    // taken once.
    thread_local std::string head_bytes;
    head_bytes.clear();
    if (AppendPlainAnswerHead(head_bytes, status, version, w.headers, keep, w.body.size(), w.json_type.set)) {
      // The head and the body in one gathered write.
      stream.SetDeadline(config.WriteTimeout.count() > 0 ? ExchangeClock::now() + config.WriteTimeout
                                                         : ExchangeClock::time_point::max());
      const std::array<asio::const_buffer, 2> parts{asio::buffer(head_bytes), asio::buffer(w.body)};
      beast::error_code ec;
      asio::write(stream, parts, ec);
      return !ec && keep;
    }
  }
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  for (auto& [k, v] : w.Header()) res.insert(k, v);
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, DateText());
  res.body() = std::move(w.body);
  res.keep_alive(keep);
  res.prepare_payload();
  stream.SetDeadline(
      config.WriteTimeout.count() > 0 ? ExchangeClock::now() + config.WriteTimeout : ExchangeClock::time_point::max());
  beast::error_code ec;
  if (head) {
    // The answer to HEAD is the status and the headers of the answer to
    // GET (its Content-Length included) and never a body: bytes after the
    // headers would be read as the start of the next answer.
    http::response_serializer<http::string_body> sr{res};
    http::write_header(stream, sr, ec);
  } else {
    http::write(stream, res, ec);
  }
  return !ec && keep;
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail
