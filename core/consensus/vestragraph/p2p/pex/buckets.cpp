// Where an address goes: its network group and the keyed hashes that pick
// its new and old buckets.
#include <array>
#include <string>

#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::vestragraph::p2p::pex {

namespace {

// SHA-256 of the SHA-256 of the bytes.
crypto::sha256::Digest doubleSha256(const std::string& data) {
  const auto first =
      crypto::sha256::Sum(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return crypto::sha256::Sum(first);
}

uint64_t first8BigEndian(const crypto::sha256::Digest& h) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | h[i];
  return v;
}

void appendBigEndian8(std::string& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string ipv4Slash16(uint8_t a, uint8_t b) { return std::to_string(a) + "." + std::to_string(b) + ".0.0/16"; }

// The network of a 16-byte address with `bits` leading bits kept.
std::string ipv6Network(const std::array<uint8_t, 16>& ip, int bits) {
  std::vector<uint8_t> masked(ip.begin(), ip.end());
  for (int i = 0; i < 16; ++i) {
    const int keep = bits - 8 * i;
    if (keep >= 8) continue;
    masked[i] = keep <= 0 ? 0 : static_cast<uint8_t>(masked[i] & (0xff << (8 - keep)));
  }
  return IPAddr(std::move(masked)).String() + "/" + std::to_string(bits);
}

}  // namespace

std::string addrBook::groupKey(const NetAddress& na) const {
  if (routabilityStrict_ && na.Local()) return "local";
  if (routabilityStrict_ && !na.Routable()) return "unroutable";
  if (auto v4 = na.IP.To4()) return ipv4Slash16((*v4)[0], (*v4)[1]);
  const auto ip = na.IP.To16();
  if (!ip) return "<nil>";  // no address bytes at all: no network either
  const auto& b = *ip;
  if (na.RFC6145() || na.RFC6052()) return ipv4Slash16(b[12], b[13]);
  if (na.RFC3964()) return ipv4Slash16(b[2], b[3]);
  if (na.RFC4380()) return ipv4Slash16(static_cast<uint8_t>(b[12] ^ 0xff), static_cast<uint8_t>(b[13] ^ 0xff));
  // Hurricane Electric hands out /36 networks inside 2001:470::/32.
  const bool he = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x04 && b[3] == 0x70;
  return ipv6Network(b, he ? 36 : 32);
}

int addrBook::calcNewBucket(const NetAddress& addr, const NetAddress& src) const {
  const std::string srcGroup = groupKey(src);
  const uint64_t r = first8BigEndian(doubleSha256(key_ + groupKey(addr) + srcGroup)) % kNewBucketsPerGroup;
  std::string data2 = key_ + srcGroup;
  appendBigEndian8(data2, r);
  return static_cast<int>(first8BigEndian(doubleSha256(data2)) % kNewBucketCount);
}

int addrBook::calcOldBucket(const NetAddress& addr) const {
  const uint64_t r = first8BigEndian(doubleSha256(key_ + addr.String())) % kOldBucketsPerGroup;
  std::string data2 = key_ + groupKey(addr);
  appendBigEndian8(data2, r);
  return static_cast<int>(first8BigEndian(doubleSha256(data2)) % kOldBucketCount);
}

}  // namespace zyx::vestragraph::p2p::pex
