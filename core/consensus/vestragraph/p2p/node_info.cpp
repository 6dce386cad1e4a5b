/*
 * Builds, checks and encodes the description a node gives of itself. Validate looks at one
 * description alone, while CompatibleWith compares ours with a peer's and assumes nothing was
 * validated first. Both return the first failure, so the order of checks decides which message is
 * seen. The binary methods all rest on Marshal and the layer's shared codec.
 */
#include "core/consensus/vestragraph/p2p/node_info.h"

#include <algorithm>
#include <set>

#include "core/consensus/vestragraph/p2p/codec.h"
#include "libs/amino/json/json.h"
#include "libs/strings/strings.h"

namespace zyx::vestragraph::p2p {

namespace {

// Non-empty printable ASCII that is not only spaces.
bool IsUsableText(const std::string& s) { return strings::IsASCIIText(s) && !strings::ASCIITrim(s).empty(); }

}  // namespace

ProtocolVersion NewProtocolVersion(uint64_t p2p, uint64_t block, uint64_t app) {
  return ProtocolVersion{p2p, block, app};
}

// Drops the scheme of ListenAddr, puts the ID in front and parses the result, so one call checks
// both fields. A host name instead of an IP goes through the resolver.
errors::Result<p2p::NetAddress> DefaultNodeInfo::NetAddress() const {
  return NewNetAddressString(IDAddressString(DefaultNodeID, ListenAddr));
}

errors::Error DefaultNodeInfo::Validate() const {
  if (auto na = NetAddress(); na.err) return na.err;
  // An empty Version is allowed but one of only spaces is not; Moniker below has no such
  // exception.
  if (!Version.empty() && !IsUsableText(Version)) {
    return format::Errorf("info.Version must be valid ASCII text without tabs, but got %v", Version);
  }
  // Tested before the duplicate scan, which keeps that loop to 16 entries at most.
  if (Channels.size() > kMaxNumChannels) {
    return format::Errorf("info.Channels is too long (%v). Max is %v", Channels.size(), kMaxNumChannels);
  }
  std::set<uint8_t> seen;
  for (uint8_t ch : Channels) {
    // insert reports false in its second member when the value was already in the set.
    if (!seen.insert(ch).second) return format::Errorf("info.Channels contains duplicate channel id %v", ch);
  }
  if (!IsUsableText(Moniker)) {
    return format::Errorf("info.Moniker must be valid non-empty ASCII text without tabs, but got %v", Moniker);
  }
  if (Other.TxIndex != "" && Other.TxIndex != "on" && Other.TxIndex != "off") {
    return format::Errorf("info.Other.TxIndex should be either 'on', 'off', or empty string, got '%v'", Other.TxIndex);
  }
  if (!Other.RPCAddress.empty() && !IsUsableText(Other.RPCAddress)) {
    return format::Errorf("info.Other.RPCAddress=%v must be valid ASCII text without tabs", Other.RPCAddress);
  }
  return {};
}

errors::Error DefaultNodeInfo::CompatibleWith(const NodeInfo& otherInfo) const {
  // The pointer form of dynamic_cast gives null for another type, where the reference form would
  // throw.
  const auto* other = dynamic_cast<const DefaultNodeInfo*>(&otherInfo);
  if (other == nullptr) {
    return format::Errorf(
        "wrong NodeInfo type. Expected DefaultNodeInfo, got %v", amino::DemangledName(typeid(otherInfo)));
  }
  // Only Block has to match; differing P2P and App versions are accepted.
  if (ProtocolVersion.Block != other->ProtocolVersion.Block) {
    return format::Errorf("peer is on a different Block version. Got %v, expected %v", other->ProtocolVersion.Block,
                          ProtocolVersion.Block);
  }
  if (Network != other->Network) {
    return format::Errorf("peer is on a different network. Got %v, expected %v", other->Network, Network);
  }
  // One-sided: if we list no channels any peer passes, but a peer that lists none fails against
  // our non-empty list.
  if (Channels.empty()) return {};
  for (uint8_t ch : Channels) {
    if (std::find(other->Channels.begin(), other->Channels.end(), ch) != other->Channels.end()) return {};
  }
  return format::Errorf("peer has no common channels. Our channels: %v ; Peer channels: %v", Channels, other->Channels);
}

errors::Result<std::vector<uint8_t>> DefaultNodeInfo::Marshal() const { return Cdc().MarshalBinaryBare(*this); }

int DefaultNodeInfo::Size() const {
  // Encodes the whole record to count its bytes, and nothing is cached between calls.
  auto bz = Marshal();
  return static_cast<int>(bz.value.size());
}

errors::Result<int> DefaultNodeInfo::MarshalTo(std::span<uint8_t> buf) const {
  auto bz = Marshal();
  if (bz.err) return errors::Result<int>(-1, bz.err);
  // A short buffer is not an error: the encoding is cut and the smaller count returned, so a
  // caller who needs it whole must compare with Size().
  const size_t n = std::min(buf.size(), bz.value.size());
  std::copy_n(bz.value.begin(), n, buf.begin());
  return static_cast<int>(n);
}

// Decoding does not call Validate, so that remains the caller's step.
errors::Error DefaultNodeInfo::Unmarshal(std::span<const uint8_t> bz) { return Cdc().UnmarshalBinaryBare(bz, this); }

}  // namespace zyx::vestragraph::p2p

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::vestragraph::p2p::DefaultNodeInfo)
