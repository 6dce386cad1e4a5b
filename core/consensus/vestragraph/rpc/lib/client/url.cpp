/*
 * Splits a remote address into its URL parts and rebuilds from them the forms the clients need.
 * NewParsedURL cuts pieces off a shrinking view: fragment, scheme, query, then authority, with the
 * path as what remains. The trimmed forms serve as a name for the node, while MakeHTTPDialer keeps
 * the path intact for opening the connection.
 */
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "libs/encoding/url.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::client {

namespace {

errors::Error ParseFail(std::string_view remote, std::string_view why) {
  return format::Errorf("parse %q: %s", std::string(remote), std::string(why));
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

errors::Result<ParsedURL> NewParsedURL(std::string_view remote) {
  ParsedURL u;
  for (unsigned char c : remote) {
    if (c < 0x20 || c == 0x7f) return ParseFail(remote, "net/url: invalid control character in URL");
  }
  std::string_view rest = remote;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // scheme: a letter, then letters, digits, "+", "-", "."; ends at ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAlpha(c)) continue;
    if ((IsDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return ParseFail(remote, "missing protocol scheme");
      u.scheme = strings::ToLowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Cutting at the last "@" and then at the first ":" lets a password hold both signs: "u:p@q@h"
    // gives user "u", password "p@q" and host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      u.has_userinfo = true;
      size_t colon = info.find(':');
      u.username = std::string(info.substr(0, colon));
      if (colon != std::string_view::npos) u.password = std::string(info.substr(colon + 1));
    }
    // A bracketed IPv6 host has colons of its own, so the port check is skipped when a "]" is
    // present. An empty port, as in "host:", passes.
    if (size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      for (char c : authority.substr(colon + 1)) {
        if (!IsDigit(c))
          return ParseFail(remote, format::Sprintf("invalid port %q after host", std::string(authority.substr(colon))));
      }
    }
    u.host = std::string(authority);
  } else if (u.scheme.empty()) {
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return ParseFail(remote, "first path segment in URL cannot contain colon");
    }
  }
  u.path = std::string(rest);
  // The default comes last because the colon check above depends on the scheme still being empty.
  if (u.scheme.empty()) u.scheme = "tcp";
  return u;
}

void ParsedURL::SetDefaultSchemeHTTP() {
  if (scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https") return;
  scheme = "http";
}

std::string ParsedURL::GetHostWithPath() const { return host + encoding::EscapeURLPath(path); }

std::string ParsedURL::GetTrimmedHostWithPath() const {
  std::string s = GetHostWithPath();
  for (auto& c : s) {
    if (c == '/') c = '.';
  }
  return s;
}

std::string ParsedURL::GetTrimmedURL() const { return scheme + "://" + GetTrimmedHostWithPath(); }

errors::Result<Dialer> MakeHTTPDialer(std::string_view remote) {
  auto u = NewParsedURL(remote);
  if (u.err) return u.err;
  Dialer d;
  d.network = u.value.scheme == "http" || u.value.scheme == "https" ? "tcp" : u.value.scheme;
  d.address = u.value.GetHostWithPath();
  return d;
}

}  // namespace zyx::vestragraph::rpc::lib::client
