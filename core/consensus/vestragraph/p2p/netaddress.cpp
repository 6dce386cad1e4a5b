/*
 * Parses, prints, compares and classifies peer addresses. Text enters through NewNetAddressString,
 * which strips the scheme, checks the ID, splits host from port and takes the host as a literal or
 * asks the Resolver. An IPv4 address may be held in 4 bytes or in 16-byte mapped form; To4 brings
 * both together, and the range checks, predicates and printing rely on it. Valid, Routable and
 * ReachabilityTo build on one shared table of ranges. String caches its result in the address, so
 * ID, IP and Port must be final before it is first called.
 */
#include "core/consensus/vestragraph/p2p/netaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/consensus/vestragraph/p2p/errors.h"
#include "libs/encoding/hex.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::p2p {

namespace {

// Counted in decoded bytes, so the text of an ID has 40 hexadecimal characters.
constexpr size_t kIDByteLength = 20;

// ---------------------------------------------------------------- ranges

struct IPNet {
  std::vector<uint8_t> base;  // 4 bytes for an IPv4 range, 16 for IPv6
  // Number of leading bits that must agree; 0 would match every address of the same family.
  int ones = 0;

  // IPv4 addresses (4-byte or mapped) match only IPv4 ranges, other 16-byte
  // addresses only IPv6 ranges.
  bool Contains(const IPAddr& ip) const {
    std::vector<uint8_t> b;
    if (auto v4 = ip.To4()) {
      b.assign(v4->begin(), v4->end());
    } else if (ip.bytes.size() == 16) {
      b = ip.bytes;
    } else {
      return false;
    }
    // The lengths now stand for the families. Without this check a 16-byte address would index
    // past the end of a 4-byte base.
    if (b.size() != base.size()) return false;
    int bits = ones;
    for (size_t i = 0; i < b.size() && bits > 0; ++i, bits -= 8) {
      const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
      if ((b[i] & mask) != (base[i] & mask)) return false;
    }
    return true;
  }
};

IPNet Net(std::string_view text, int ones) {
  auto ip = IPAddr::Parse(text);
  if (!ip) throw errors::Panic("bad range " + std::string(text));
  // Parse yields the mapped 16-byte form even for dotted text. Cutting it to 4 bytes lets ones
  // count from the first IPv4 byte and makes the length fit what Contains compares.
  if (auto v4 = ip->To4()) return IPNet{std::vector<uint8_t>(v4->begin(), v4->end()), ones};
  return IPNet{ip->bytes, ones};
}

struct Ranges {
  IPNet rfc1918_10 = Net("10.0.0.0", 8);
  IPNet rfc1918_192 = Net("192.168.0.0", 16);
  IPNet rfc1918_172 = Net("172.16.0.0", 12);
  IPNet rfc3849 = Net("2001:0DB8::", 32);
  IPNet rfc3927 = Net("169.254.0.0", 16);
  IPNet rfc3964 = Net("2002::", 16);
  IPNet rfc4193 = Net("FC00::", 7);
  IPNet rfc4380 = Net("2001::", 32);
  // The prefix ends inside the fourth byte, so it spans 2001:10:: up to the end of 2001:1f and
  // does not meet the 2001::/32 range above.
  IPNet rfc4843 = Net("2001:10::", 28);
  IPNet rfc4862 = Net("FE80::", 64);
  IPNet rfc6052 = Net("64:FF9B::", 96);
  // Not the IPv4-mapped prefix: here ffff sits in bytes 8 and 9, while To4 looks for it in bytes
  // 10 and 11, so this stays an IPv6 range.
  IPNet rfc6145 = Net("::FFFF:0:0:0", 96);
  IPNet zero4 = Net("0.0.0.0", 8);
};

// Built once, on first use, then only read.
const Ranges& R() {
  // The table is never deleted, so threads still running during process exit can go on reading it.
  // Initialisation of a local static happens once even when several threads arrive together.
  static const Ranges* r = new Ranges();
  return *r;
}

// ---------------------------------------------------------------- text helpers

errors::Error AddrError(std::string_view addr, std::string_view why) {
  return errors::Error::New("address " + std::string(addr) + ": " + std::string(why));
}

// When err is set, host and port are empty.
struct HostPort {
  std::string host, port;
  errors::Error err;
};

// host:port with the standard rules (a bracketed IPv6 literal as host).
HostPort SplitHostPort(std::string_view hp) {
  const auto i = hp.rfind(':');
  if (i == std::string_view::npos) return {"", "", AddrError(hp, "missing port in address")};
  // Where the search for stray brackets starts: j for '[' and k for ']'. In "[::1]:80" the closing
  // bracket is at 4, so j is 1 and k is 5, which skips the pair already accepted. Without brackets
  // both stay 0.
  size_t j = 0, k = 0;
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    const auto end = hp.find(']');
    if (end == std::string_view::npos) return {"", "", AddrError(hp, "missing ']' in address")};
    if (end + 1 == hp.size()) return {"", "", AddrError(hp, "missing port in address")};
    // The last colon must directly follow the bracket. "[::1]:80:90" has too many colons, and
    // "[::1]x:80" counts as having no port.
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return {"", "", AddrError(hp, "too many colons in address")};
      return {"", "", AddrError(hp, "missing port in address")};
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // An IPv6 literal without brackets, such as ::1:80, is refused because its port could not be
    // told from its last group.
    if (host.find(':') != std::string_view::npos) return {"", "", AddrError(hp, "too many colons in address")};
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return {"", "", AddrError(hp, "unexpected '[' in address")};
  if (hp.substr(k).find(']') != std::string_view::npos) return {"", "", AddrError(hp, "unexpected ']' in address")};
  // The port may be empty or not a number at this point; ParsePort decides that.
  return {std::string(host), std::string(hp.substr(i + 1)), {}};
}

// A decimal port, 0..65535.
errors::Result<uint16_t> ParsePort(std::string_view s) {
  if (s.empty()) return format::Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
  uint64_t v = 0;
  // After an overflow the loop goes on checking characters but no longer adds to v, so v cannot
  // wrap. "99999" is reported as out of range, "99999x" as invalid syntax.
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return format::Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
    if (!overflow) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xffff) overflow = true;
    }
  }
  if (overflow) return format::Errorf("strconv.ParseUint: parsing %q: value out of range", s);
  return static_cast<uint16_t>(v);
}

std::string JoinHostPort(const std::string& host, uint16_t port) {
  // Only an IPv6 literal contains a colon; the brackets let SplitHostPort read the result back.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace

// ---------------------------------------------------------------- IDs

namespace detail {

errors::Error validateID(const ID& id) {
  if (id.empty()) return errors::Error::New("no ID");
  auto decoded = encoding::HexDecode(id);
  if (decoded.err) return decoded.err;
  if (decoded.value.size() != kIDByteLength) {
    return format::Errorf("invalid hex length - got %d, expected %d", decoded.value.size(), kIDByteLength);
  }
  return {};
}

}  // namespace detail

// Unlike validateID this does not check the length. The XOR comes before the multiplication, as
// FNV-1a requires, and the unsigned product wraps modulo 2^32 as part of the hash.
uint32_t ToUint32(const ID& id) {
  auto decoded = encoding::HexDecode(id);
  if (decoded.err) throw errors::Panic(decoded.err);
  uint32_t h = 2166136261u;
  for (uint8_t b : decoded.value) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

// ---------------------------------------------------------------- IPAddr

std::optional<IPAddr> IPAddr::Parse(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  uint8_t buf[16] = {};
  if (inet_pton(AF_INET, s.c_str(), buf + 12) == 1) {
    buf[10] = buf[11] = 0xff;
    return IPAddr(std::vector<uint8_t>(buf, buf + 16));
  }
  if (s.find(':') != std::string::npos && inet_pton(AF_INET6, s.c_str(), buf) == 1) {
    return IPAddr(std::vector<uint8_t>(buf, buf + 16));
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, 4>> IPAddr::To4() const {
  if (bytes.size() == 4) return std::array<uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
  if (bytes.size() != 16) return std::nullopt;
  for (size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  // The marker separates mapped addresses from other IPv6 ones: ::1 also starts with ten zero
  // bytes but fails here.
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  return std::array<uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

std::optional<std::array<uint8_t, 16>> IPAddr::To16() const {
  std::array<uint8_t, 16> out{};
  if (bytes.size() == 16) {
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  if (bytes.size() == 4) {
    out[10] = out[11] = 0xff;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 12);
    return out;
  }
  return std::nullopt;
}

bool IPAddr::Equal(const IPAddr& other) const {
  // Two empty addresses are equal. An empty one never equals a filled one, as To16 gives nothing
  // for it.
  if (bytes.size() == other.bytes.size()) return bytes == other.bytes;
  auto a = To16();
  auto b = other.To16();
  return a && b && *a == *b;
}

bool IPAddr::IsLoopback() const {
  if (auto v4 = To4()) return (*v4)[0] == 127;
  // A constant, not a static vector: peer threads may ask while the exit
  // handlers run.
  static constexpr std::array<uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes.size() == kLoopback6.size() && std::equal(bytes.begin(), bytes.end(), kLoopback6.begin());
}

bool IPAddr::IsUnspecified() const {
  if (auto v4 = To4()) return *v4 == std::array<uint8_t, 4>{0, 0, 0, 0};
  return bytes.size() == 16 && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string IPAddr::String() const {
  if (bytes.empty()) return "<nil>";
  if (auto v4 = To4()) {
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." + std::to_string((*v4)[2]) + "." +
           std::to_string((*v4)[3]);
  }
  // Parse does not accept this form, so it serves for display only.
  if (bytes.size() != 16) return "?" + encoding::HexEncode(bytes);
  // RFC 5952: the longest run of two or more zero groups (the first of equal
  // runs) becomes "::"; groups in lower-case hex without leading zeros.
  uint16_t g[8];
  // Bytes are in network order: 0x20 and 0x01 make the group 0x2001.
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs. 2001:db8:0:0:1:0:0:1 has two runs of
    // length 2 and prints as 2001:db8::1:0:0:1. A single zero group is written as 0.
    if (j - i >= 2 && j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // One less than the run's length, because the loop's own increment takes the last step.
      i += bestLen - 1;
      continue;
    }
    // After "::" the separator is already there; another colon would make the text invalid.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------- resolver

const Resolver& SystemResolver() {
  // Kept for the life of the process, like the range table, so a lookup during exit still finds
  // it.
  static const Resolver* r = new Resolver([](const std::string& host) -> errors::Result<std::vector<IPAddr>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) return errors::Error::New("lookup " + host + ": " + gai_strerror(rc));
    std::vector<IPAddr> ips;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
      if (p->ai_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin_addr);
        // Built in the mapped form that Parse uses, so a looked-up address and a literal have
        // identical bytes.
        std::vector<uint8_t> v(16, 0);
        v[10] = v[11] = 0xff;
        std::copy(b, b + 4, v.begin() + 12);
        ips.emplace_back(std::move(v));
      } else if (p->ai_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
        const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin6_addr);
        ips.emplace_back(std::vector<uint8_t>(b, b + 16));
      }
    }
    freeaddrinfo(res);
    // Reached when the list held neither IPv4 nor IPv6 entries.
    if (ips.empty()) return errors::Error::New("lookup " + host + ": no such host");
    return ips;
  });
  return *r;
}

// ---------------------------------------------------------------- NetAddress

std::string NetAddress::String() const {
  // Several threads may find the cache empty and each build the text; since the fields are final
  // by then, they all build the same one.
  if (auto s = str_.Load()) return *s;
  std::string text = DialString();
  if (!ID.empty()) text = IDAddressString(ID, text);
  return *str_.Store(std::move(text));
}

std::string NetAddress::DialString() const { return JoinHostPort(IP.String(), Port); }

bool NetAddress::Equals(const NetAddress& other) const { return String() == other.String(); }

bool NetAddress::Same(const NetAddress& other) const {
  if (DialString() == other.DialString()) return true;
  // Without the empty check, any two addresses lacking an ID would count as the same.
  return !ID.empty() && ID == other.ID;
}

errors::Error NetAddress::Valid() const {
  // The ID is checked first, so an address without one is reported as an invalid ID whatever its
  // IP is.
  if (auto err = detail::validateID(ID)) return errors::WrapPrefix("invalid ID", err);
  if (IP.empty()) return errors::Error::New("no IP");
  // Any other length has no text form the book could read back.
  if (IP.bytes.size() != 4 && IP.bytes.size() != 16) {
    return format::Errorf("invalid IP: %d bytes, want 4 or 16", IP.bytes.size());
  }
  // Equal compares across forms, so the broadcast address is caught in its mapped form as well as
  // in 4 bytes.
  if (IP.IsUnspecified() || RFC3849() || IP.Equal(IPAddr::V4(255, 255, 255, 255))) {
    return errors::Error::New("invalid IP");
  }
  return {};
}

bool NetAddress::Local() const { return IP.IsLoopback() || R().zero4.Contains(IP); }

bool NetAddress::Routable() const {
  // Valid returns an error, so a true result here means the address is not valid. An address made
  // by NewNetAddressIPPort has no ID and is therefore never routable.
  if (Valid()) return false;
  return !(RFC1918() || RFC3927() || RFC4862() || RFC4193() || RFC4843() || Local());
}

int NetAddress::ReachabilityTo(const NetAddress& o) const {
  // The numbers are ranks, where a higher one means a better path. The order of the checks below
  // decides which rank applies.
  constexpr int kUnreachable = 0, kDefault = 1, kTeredo = 2, kIpv6Weak = 3, kIpv4 = 4, kIpv6Strong = 5;
  if (!Routable()) return kUnreachable;
  if (RFC4380()) {
    if (!o.Routable()) return kDefault;
    if (o.RFC4380()) return kTeredo;
    if (o.IP.IsIPv4()) return kIpv4;
    return kIpv6Weak;
  }
  // An IPv4 address gets the IPv4 rank only towards a routable IPv4 one; towards IPv6 it falls
  // back to the default. Past this line this address is IPv6 outside the 2001::/32 range, as the
  // other cases have returned.
  if (IP.IsIPv4()) return (o.Routable() && o.IP.IsIPv4()) ? kIpv4 : kDefault;
  const bool tunnelled = o.RFC3964() || o.RFC6052() || o.RFC6145();
  if (!o.Routable()) return kDefault;
  if (o.RFC4380()) return kTeredo;
  if (o.IP.IsIPv4()) return kIpv4;
  if (tunnelled) return kIpv6Weak;
  return kIpv6Strong;
}

bool NetAddress::RFC1918() const {
  return R().rfc1918_10.Contains(IP) || R().rfc1918_192.Contains(IP) || R().rfc1918_172.Contains(IP);
}
bool NetAddress::RFC3849() const { return R().rfc3849.Contains(IP); }
bool NetAddress::RFC3927() const { return R().rfc3927.Contains(IP); }
bool NetAddress::RFC3964() const { return R().rfc3964.Contains(IP); }
bool NetAddress::RFC4193() const { return R().rfc4193.Contains(IP); }
bool NetAddress::RFC4380() const { return R().rfc4380.Contains(IP); }
bool NetAddress::RFC4843() const { return R().rfc4843.Contains(IP); }
bool NetAddress::RFC4862() const { return R().rfc4862.Contains(IP); }
bool NetAddress::RFC6052() const { return R().rfc6052.Contains(IP); }
bool NetAddress::RFC6145() const { return R().rfc6145.Contains(IP); }

// These two take a pointer so that an absent address can still be printed; the member functions
// need an object.
std::string String(const NetAddress* na) { return na == nullptr ? "<nil-NetAddress>" : na->String(); }
std::string DialString(const NetAddress* na) { return na == nullptr ? "<nil-NetAddress>" : na->DialString(); }

// ---------------------------------------------------------------- parsing

namespace detail {

std::string removeProtocolIfDefined(std::string_view addr) {
  const auto at = addr.find("://");
  if (at == std::string_view::npos) return std::string(addr);
  std::string_view rest = addr.substr(at + 3);
  const auto next = rest.find("://");
  return std::string(next == std::string_view::npos ? rest : rest.substr(0, next));
}

}  // namespace detail

std::string IDAddressString(const ID& id, std::string_view protocolHostPort) {
  return id + "@" + detail::removeProtocolIfDefined(protocolHostPort);
}

errors::Result<NetAddress> NewNetAddressString(std::string_view addr) {
  return NewNetAddressString(addr, SystemResolver());
}

errors::Result<NetAddress> NewNetAddressString(std::string_view addr, const Resolver& resolver) {
  const std::string rest = detail::removeProtocolIfDefined(addr);
  const auto at = rest.find('@');
  // Exactly one '@' is accepted. The error carries the input as given, scheme included.
  if (at == std::string::npos || rest.find('@', at + 1) != std::string::npos) {
    return ErrNetAddressNoID{std::string(addr)}.ToError();
  }
  const std::string id = rest.substr(0, at);
  const std::string hostPort = rest.substr(at + 1);
  // Done before the host is looked at, so a malformed ID costs no name lookup.
  if (auto err = detail::validateID(id)) return ErrNetAddressInvalid{rest, err}.ToError();
  auto hp = SplitHostPort(hostPort);
  if (hp.err) return ErrNetAddressInvalid{hostPort, hp.err}.ToError();
  if (hp.host.empty()) return ErrNetAddressInvalid{hostPort, errors::Error::New("host is empty")}.ToError();
  IPAddr ip;
  if (auto literal = IPAddr::Parse(hp.host)) {
    ip = std::move(*literal);
  } else {
    auto found = resolver(hp.host);
    // A Resolver passed in may report success with an empty list; without this, front() below
    // would be undefined behaviour.
    if (!found.err && found.value.empty()) found.err = errors::Error::New("lookup " + hp.host + ": no such host");
    if (found.err) return ErrNetAddressLookup{hp.host, found.err}.ToError();
    // Only the first address found is used; the others are dropped.
    ip = found.value.front();
  }
  // Read after the host, so for a host name that fails to resolve the lookup error is the one
  // returned, even if the port is bad too.
  auto port = ParsePort(hp.port);
  if (port.err) return ErrNetAddressInvalid{hp.port, port.err}.ToError();
  return NetAddress(id, std::move(ip), port.value);
}

NetAddresses NewNetAddressStrings(const std::vector<std::string>& addrs) {
  NetAddresses out;
  for (const auto& a : addrs) {
    // A bad entry does not stop the rest, and each input lands in exactly one of the two lists.
    // Host names go to the system resolver one after another, so a slow lookup delays all that
    // follow.
    auto na = NewNetAddressString(a);
    if (na.err) {
      out.errs.push_back(na.err);
    } else {
      out.addrs.push_back(std::move(na.value));
    }
  }
  return out;
}

NetAddress NewNetAddress(const ID& id, const IPAddr& ip, uint16_t port) {
  if (auto err = detail::validateID(id)) {
    // Throws where the text parser returns an error: an ID passed here is expected to be valid
    // already.
    throw errors::Panic(format::Sprintf("Invalid ID %v: %v (addr: %v)", id, err, JoinHostPort(ip.String(), port)));
  }
  return NetAddress(id, ip, port);
}

NetAddress NewNetAddressIPPort(const IPAddr& ip, uint16_t port) { return NetAddress("", ip, port); }

// ---------------------------------------------------------------- standard JSON

std::string MarshalStdJSON(const NetAddress& na) {
  json::Writer w;
  w.BeginObject();
  w.Key("id");
  w.String(na.ID);
  w.Key("ip");
  // An absent IP is written as an empty string, which UnmarshalStdJSON turns back into an absent
  // one; the "<nil>" that String gives would be refused there.
  w.String(na.IP.empty() ? "" : na.IP.String());
  w.Key("port");
  w.Uint(na.Port);
  w.EndObject();
  return w.Take();
}

errors::Result<NetAddress> UnmarshalStdJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "Go value of type p2p.NetAddress");
  if (members.err) return members.err;
  NetAddress na;
  // Members with other names are skipped, and a missing one leaves its field at the default. The
  // ID is not checked here, so call Valid before relying on the result.
  for (const auto& m : members.value) {
    if (m.key == "id") {
      auto s = json::ParseString(m.raw);
      if (s.err) return s.err;
      na.ID = std::move(s.value);
    } else if (m.key == "ip") {
      auto s = json::ParseString(m.raw);
      if (s.err) return s.err;
      if (s.value.empty()) {
        na.IP = IPAddr();
      } else if (auto ip = IPAddr::Parse(s.value)) {
        na.IP = std::move(*ip);
      } else {
        return errors::Error::New("invalid IP address: " + s.value);
      }
    } else if (m.key == "port") {
      auto p = json::ParseUint(m.raw, 16, "uint16");
      if (p.err) return p.err;
      na.Port = static_cast<uint16_t>(p.value);
    }
  }
  // Built anew from the fields, so the cached text starts empty and the first String call sees the
  // final values.
  return NetAddress(na.ID, na.IP, na.Port);
}

}  // namespace zyx::vestragraph::p2p
