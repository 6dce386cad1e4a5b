#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace {

// The bytes read here, a subset of what Beast takes in each place: a bit
// per place in one table, so that each byte costs a load.
constexpr uint8_t kName = 1;
constexpr uint8_t kTarget = 2;
constexpr uint8_t kValue = 4;
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) {
    t[c] |= kValue;
    if (c > 0x20) t[c] |= kTarget;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      t[c] |= kName;
    }
  }
  return t;
}();
// The first byte from `p` on that is not of the class.
const char* Span(const char* p, const char* end, uint8_t cls) {
  while (p < end && (kClasses[static_cast<unsigned char>(*p)] & cls) != 0) ++p;
  return p;
}

// The methods whose names are read here; others go through Beast.
bool KnownMethod(std::string_view m) {
  switch (m.size()) {
    case 3: return m == "GET" || m == "PUT";
    case 4: return m == "POST" || m == "HEAD";
    case 5: return m == "PATCH";
    case 6: return m == "DELETE";
    case 7: return m == "OPTIONS";
    default: return false;
  }
}

}  // namespace

void AppendPathUnescaped(std::string& out, std::string_view in) {
  if (in.find('%') == std::string_view::npos) {  // nothing escaped: the text itself
    out.append(in);
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && strings::HexDigitValue(in[i + 1]) >= 0 &&
        strings::HexDigitValue(in[i + 2]) >= 0) {
      out += static_cast<char>(strings::HexDigitValue(in[i + 1]) * 16 + strings::HexDigitValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
}

bool ReadPlainHead(std::string_view bytes, size_t header_limit, PlainHead& out) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  // The request line: METHOD SP target SP "HTTP/1.1" CRLF.
  const void* sp = std::memchr(p, ' ', static_cast<size_t>(end - p));
  if (sp == nullptr) return false;
  out.method = std::string_view(p, static_cast<size_t>(static_cast<const char*>(sp) - p));
  if (!KnownMethod(out.method)) return false;
  out.head_method = out.method == "HEAD";
  p = static_cast<const char*>(sp) + 1;
  const char* const target = p;
  p = Span(p, end, kTarget);
  if (p == target) return false;
  out.target = std::string_view(target, static_cast<size_t>(p - target));
  constexpr std::string_view kVersion = " HTTP/1.1\r\n";
  if (static_cast<size_t>(end - p) < kVersion.size() || std::memcmp(p, kVersion.data(), kVersion.size()) != 0) {
    return false;
  }
  p += kVersion.size();
  // The fields, each "Name:" OWS value OWS CRLF, up to the empty line.
  out.field_count = 0;
  out.host = {};
  out.keep_alive = true;
  uint64_t length = 0;
  while (true) {
    if (end - p < 2) return false;
    if (p[0] == '\r') {
      if (p[1] != '\n') return false;
      p += 2;
      break;
    }
    const char* const name = p;
    p = Span(p, end, kName);
    if (p == name || p == end || *p != ':') return false;
    const std::string_view field_name(name, static_cast<size_t>(p - name));
    ++p;
    while (p < end && *p == ' ') ++p;
    const char* const value = p;
    p = Span(p, end, kValue);
    // The CRLF. (A line folded onto the next one leaves the request to
    // Beast: the next begins with a blank, which no name does.)
    if (end - p < 2 || p[0] != '\r' || p[1] != '\n') return false;
    const char* value_end = p;
    while (value_end > value && value_end[-1] == ' ') --value_end;
    if (value_end == value) return false;  // an empty value
    const std::string_view field_value(value, static_cast<size_t>(value_end - value));
    p += 2;
    if (out.field_count == PlainHead::kMaxFields) return false;
    // Beast keeps the fields of one name together, after the first: a
    // repeated name leaves the order to it.
    for (size_t i = 0; i < out.field_count; ++i) {
      const std::string_view seen = out.fields[i].first;
      if (seen.size() == field_name.size() && strings::EqualFoldAscii(seen, field_name)) return false;
    }
    out.fields[out.field_count++] = {field_name, field_value};
    // The fields that steer the framing or the connection.
    switch (field_name.size()) {
      case 4:
        if (strings::EqualFoldAscii(field_name, "Host")) out.host = field_value;
        break;
      case 7:
        if (strings::EqualFoldAscii(field_name, "Upgrade")) return false;
        break;
      case 10:
        if (strings::EqualFoldAscii(field_name, "Connection")) {
          if (strings::EqualFoldAscii(field_value, "close")) {
            out.keep_alive = false;
          } else if (!strings::EqualFoldAscii(field_value, "keep-alive")) {
            return false;
          }
        }
        break;
      case 14:
        if (strings::EqualFoldAscii(field_name, "Content-Length")) {
          if (field_value.size() > 18) return false;
          for (const char c : field_value) {
            if (c < '0' || c > '9') return false;
            length = length * 10 + static_cast<uint64_t>(c - '0');
          }
        }
        break;
      case 16:
        if (strings::EqualFoldAscii(field_name, "Proxy-Connection")) return false;
        break;
      case 17:
        if (strings::EqualFoldAscii(field_name, "Transfer-Encoding")) return false;
        break;
      default: break;
    }
  }
  const size_t head_size = static_cast<size_t>(p - begin);
  if (head_size > header_limit) return false;
  if (static_cast<uint64_t>(end - p) < length) return false;  // the body is not all here
  out.body = std::string_view(p, static_cast<size_t>(length));
  out.size = head_size + static_cast<size_t>(length);
  return true;
}

void FillRequestPlain(types::HTTPRequest& req, const PlainHead& head, const std::string& remote) {
  req.Method.assign(head.method);
  req.Target.assign(head.target);
  const size_t q = head.target.find('?');
  req.Path.clear();
  AppendPathUnescaped(req.Path, head.target.substr(0, q));
  req.RawQuery.assign(q == std::string_view::npos ? std::string_view() : head.target.substr(q + 1));
  req.Headers.resize(head.field_count);
  for (size_t i = 0; i < head.field_count; ++i) {
    req.Headers[i].first.assign(head.fields[i].first);
    req.Headers[i].second.assign(head.fields[i].second);
  }
  req.Host.assign(head.host);
  req.RemoteAddr.assign(remote);
  req.Ctx = sync::Context::Background();
  req.MaxBodyBytes = -1;
  req.BodySource = nullptr;
  req.ForgetBody();
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail
