#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace {

// The bytes of a field's name read here, a subset of Beast's token bytes.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  return t;
}();
const char* NameEnd(const char* p, const char* end) {
  while (p < end && kNameBytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The end of a field's name at `p` written as most clients write it, its
// colon after it (so all of it name bytes, and its end where NameEnd would
// find it); `p` for any other.
const char* UsualNameEnd(const char* p, const char* end) {
  const auto is = [p, end](std::string_view with_colon) {
    return static_cast<size_t>(end - p) >= with_colon.size() &&
           std::memcmp(p, with_colon.data(), with_colon.size()) == 0;
  };
  switch (*p) {
    case 'H':
      if (is("Host:")) return p + 4;
      break;
    case 'C':
      if (is("Content-Length:")) return p + 14;
      if (is("Content-Type:")) return p + 12;
      if (is("Connection:")) return p + 10;
      break;
    case 'U':
      if (is("User-Agent:")) return p + 10;
      break;
    case 'A':
      if (is("Accept:")) return p + 6;
      if (is("Accept-Encoding:")) return p + 15;
      break;
    default: break;
  }
  return p;
}

// Whether a field's name (of name bytes alone) is `lower`, a lower-case name
// of the same size, in any case: setting the 0x20 bit maps a name byte's
// upper case to its lower and maps no other name byte onto a letter or the
// dash (the one other byte of these names).
bool IsName(std::string_view name, std::string_view lower) {
  constexpr uint64_t kFold = 0x2020202020202020ull;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t a, b;
    std::memcpy(&a, name.data() + i, 8);
    std::memcpy(&b, lower.data() + i, 8);
    if ((a | kFold) != b) return false;
  }
  for (; i < name.size(); ++i) {
    if ((name[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// The first byte from `p` on outside [lo, 0x7e], looked at eight at a time:
// a target's bytes (from 0x21) and a value's (from the blank, 0x20) are
// printable ASCII, a subset of what Beast takes in each place.
template <unsigned char lo>
const char* PrintableEnd(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // Whether some byte is below `lo`, or above 0x7e (0x7f or a high bit):
    // both tests are exact for such bounds.
    const uint64_t below = (w - kOnes * lo) & ~w & kHighs;
    const uint64_t above = ((w + kOnes) | w) & kHighs;
    if ((below | above) != 0) break;
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) >= lo && static_cast<unsigned char>(*p) < 0x7f) ++p;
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
  p = PrintableEnd<0x21>(p, end);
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
    p = UsualNameEnd(p, end);
    if (p == name) p = NameEnd(p, end);
    if (p == name || p == end || *p != ':') return false;
    const std::string_view field_name(name, static_cast<size_t>(p - name));
    ++p;
    while (p < end && *p == ' ') ++p;
    const char* const value = p;
    p = PrintableEnd<0x20>(p, end);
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
        if (IsName(field_name, "host")) out.host = field_value;
        break;
      case 7:
        if (IsName(field_name, "upgrade")) return false;
        break;
      case 10:
        if (IsName(field_name, "connection")) {
          if (strings::EqualFoldAscii(field_value, "close")) {
            out.keep_alive = false;
          } else if (!strings::EqualFoldAscii(field_value, "keep-alive")) {
            return false;
          }
        }
        break;
      case 14:
        if (IsName(field_name, "content-length")) {
          if (field_value.size() > 18) return false;
          for (const char c : field_value) {
            if (c < '0' || c > '9') return false;
            length = length * 10 + static_cast<uint64_t>(c - '0');
          }
        }
        break;
      case 16:
        if (IsName(field_name, "proxy-connection")) return false;
        break;
      case 17:
        if (IsName(field_name, "transfer-encoding")) return false;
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

void FillRequestExceptHeaders(types::HTTPRequest& req, std::string_view method, std::string_view target,
                              std::string_view host, const std::string& remote) {
  req.Method.assign(method);
  req.Target.assign(target);
  const size_t q = target.find('?');
  req.Path.clear();
  AppendPathUnescaped(req.Path, target.substr(0, q));
  req.RawQuery.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  req.Host.assign(host);
  req.RemoteAddr.assign(remote);
  req.Ctx = sync::Context::Background();
  req.MaxBodyBytes = -1;
  req.BodySource = nullptr;
  req.ForgetBody();
}

void FillRequestPlain(types::HTTPRequest& req, const PlainHead& head, const std::string& remote) {
  FillRequestExceptHeaders(req, head.method, head.target, head.host, remote);
  req.Headers.resize(head.field_count);
  for (size_t i = 0; i < head.field_count; ++i) {
    req.Headers[i].first.assign(head.fields[i].first);
    req.Headers[i].second.assign(head.fields[i].second);
  }
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail
