// Node IDs and network addresses: ID@host:port, the way peers are named.
//
//   auto na = p2p::NewNetAddressString("tcp://" + id + "@1.2.3.4:26656");
//   if (na.err) return na.err;                  // ErrNetAddressNoID / Invalid / Lookup
//   na->String();                               // id@1.2.3.4:26656
//   na->Routable();                             // false for private, local and test ranges
//
// Hostnames are resolved through a Resolver (the system's by default); tests
// pass their own. An IPv4 address parsed from text is held in its 16-byte
// IPv4-mapped form. The cached text form is filled once, safely from any
// thread; every other member is read-only after construction.
#pragma once

#include <array>
#include <atomic>

#include "libs/sync/once_value.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/net/net.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p {
struct IPAddr;
class NetAddress;
}  // namespace zyx::vestragraph::p2p

// Both print their text forms (declared before the records are, so the
// record printer never stands in for them).
namespace zyx::format {
template <>
struct Formatter<vestragraph::p2p::IPAddr>;
template <>
struct Formatter<vestragraph::p2p::NetAddress>;
}  // namespace zyx::format

namespace zyx::vestragraph::p2p {

// A node ID: 40 lower-case hexadecimal characters when made here (the
// address of the node's public key). Compared as text.
using ID = std::string;

namespace detail {
// Nothing for a valid ID; "no ID" for an empty one; the hexadecimal
// decoder's error; "invalid hex length - got %d, expected 20".
errors::Error validateID(const ID& id);
}  // namespace detail

// The 32-bit FNV-1a hash of the decoded ID. An ID that is not hexadecimal
// is a caller error (Panic carrying the decoder's error).
uint32_t ToUint32(const ID& id);

// An IP address of 4 or 16 bytes (empty: no address), as held; the amino
// binary form is the byte string.
struct IPAddr {
  std::vector<uint8_t> bytes;

  IPAddr() = default;
  explicit IPAddr(std::vector<uint8_t> b) : bytes(std::move(b)) {}

  // Dotted IPv4 or an IPv6 literal (no zone) -> the 16-byte form; none for
  // anything else.
  static std::optional<IPAddr> Parse(std::string_view text);
  // An IPv4 address in 4-byte form.
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return IPAddr({a, b, c, d}); }

  bool empty() const { return bytes.empty(); }
  // The 4 IPv4 bytes of a 4-byte or IPv4-mapped address; none otherwise.
  std::optional<std::array<uint8_t, 4>> To4() const;
  bool IsIPv4() const { return To4().has_value(); }
  // The 16-byte form (IPv4 mapped); none for other lengths.
  std::optional<std::array<uint8_t, 16>> To16() const;
  // Same address, whatever the form (4-byte and mapped are equal).
  bool Equal(const IPAddr& other) const;
  bool IsLoopback() const;
  bool IsUnspecified() const;
  // Dotted for IPv4 and mapped addresses, RFC 5952 for IPv6, "<nil>" for none.
  std::string String() const;

  ZYX_NEWTYPE(IPAddr, "net.IP", &IPAddr::bytes);
};

// Looks a host name up: the addresses found, or the lookup's error (no
// address at all counts as an error).
using Resolver = std::function<errors::Result<std::vector<IPAddr>>(const std::string& host)>;
// The system's name resolver (getaddrinfo).
const Resolver& SystemResolver();

class NetAddress {
 public:
  p2p::ID ID;
  IPAddr IP;
  uint16_t Port = 0;

  NetAddress() = default;
  NetAddress(p2p::ID id, IPAddr ip, uint16_t port) : ID(std::move(id)), IP(std::move(ip)), Port(port) {}

  // id@ip:port, or ip:port without an ID; computed once.
  std::string String() const;
  // ip:port, an IPv6 address in brackets.
  std::string DialString() const;
  // Equal String forms.
  bool Equals(const NetAddress& other) const;
  // Equal DialString forms, or this address's non-empty ID equals the other's.
  bool Same(const NetAddress& other) const;
  bool HasID() const { return !ID.empty(); }

  // A TCP connection to DialString.
  errors::Result<net::Conn> Dial() const;
  errors::Result<net::Conn> DialTimeout(std::chrono::milliseconds timeout) const;

  // "invalid ID: <why>", "no IP", "invalid IP: <n> bytes, want 4 or 16",
  // "invalid IP", or nothing.
  errors::Error Valid() const;
  // Loopback or 0.0.0.0/8.
  bool Local() const;
  // Valid, public, and not local.
  bool Routable() const;
  // How well this (local) address reaches the other: 0 unreachable, 1
  // default, 2 Teredo, 3 weak IPv6, 4 IPv4, 5 strong IPv6.
  int ReachabilityTo(const NetAddress& other) const;

  bool RFC1918() const;
  bool RFC3849() const;
  bool RFC3927() const;
  bool RFC3964() const;
  bool RFC4193() const;
  bool RFC4380() const;
  bool RFC4843() const;
  bool RFC4862() const;
  bool RFC6052() const;
  bool RFC6145() const;

  ZYX_RECORD(NetAddress, "p2p.NetAddress", ZYX_F(ID, "id"), ZYX_F(IP, "ip"), ZYX_F(Port, "port"));

 private:
  sync::OnceValue<std::string> str_;
};

// "<nil-NetAddress>" for an absent address, else its String / DialString.
std::string String(const NetAddress* na);
std::string DialString(const NetAddress* na);

// "id@rest" of the ID and the address without a leading scheme.
std::string IDAddressString(const ID& id, std::string_view protocolHostPort);
namespace detail {
// tcp://a:1 -> a:1; text without "://" unchanged.
std::string removeProtocolIfDefined(std::string_view addr);
}  // namespace detail

// Parses [scheme://]ID@host:port. Errors are ErrNetAddressNoID,
// ErrNetAddressInvalid and ErrNetAddressLookup values.
errors::Result<NetAddress> NewNetAddressString(std::string_view addr);
errors::Result<NetAddress> NewNetAddressString(std::string_view addr, const Resolver& resolver);

struct NetAddresses {
  std::vector<NetAddress> addrs;
  std::vector<errors::Error> errs;
};
// Parses each text: the good addresses and the errors, each in input order.
NetAddresses NewNetAddressStrings(const std::vector<std::string>& addrs);

// From a node ID and a socket address. An invalid ID is a caller error
// (Panic "Invalid ID %v: %v (addr: %v)").
NetAddress NewNetAddress(const ID& id, const IPAddr& ip, uint16_t port);
// An address without an ID (the transport's listen and remote addresses).
NetAddress NewNetAddressIPPort(const IPAddr& ip, uint16_t port);

// The standard JSON form of the address book: {"id":..,"ip":"1.2.3.4","port":26656}.
std::string MarshalStdJSON(const NetAddress& na);
errors::Result<NetAddress> UnmarshalStdJSON(std::string_view text);

}  // namespace zyx::vestragraph::p2p

namespace zyx::format {
// %v and %s print the address's String form.
template <>
struct Formatter<vestragraph::p2p::NetAddress> {
  static void Format(std::string& out, const Spec& spec, const vestragraph::p2p::NetAddress& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() { return std::string(record::Descriptor<vestragraph::p2p::NetAddress>::Name()); }
};
template <>
struct Formatter<vestragraph::p2p::IPAddr> {
  static void Format(std::string& out, const Spec& spec, const vestragraph::p2p::IPAddr& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() { return "net.IP"; }
};
}  // namespace zyx::format
