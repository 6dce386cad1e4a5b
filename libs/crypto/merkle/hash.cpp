#include "libs/crypto/merkle/hash.h"

#include <cstring>

#include "libs/crypto/sha256/sha256.h"

namespace zyx::crypto::merkle {

namespace {

Bytes ToBytes(const sha256::Digest& d) { return Bytes(d.begin(), d.end()); }

}  // namespace

Bytes Sha256(ByteView data) { return ToBytes(sha256::Sum(data)); }

Bytes LeafHash(ByteView leaf) { return ToBytes(LeafDigest(leaf)); }

Bytes InnerHash(ByteView left, ByteView right) { return ToBytes(InnerDigest(left, right)); }

// Short messages are joined on the stack and hashed in one call: a tree's
// leaves are mostly small and its inner nodes are two digests.
constexpr size_t kJoinLimit = 128;

sha256::Digest LeafDigest(ByteView leaf) {
  if (leaf.size() < kJoinLimit) {
    uint8_t buf[kJoinLimit];
    buf[0] = 0x00;
    if (!leaf.empty()) std::memcpy(buf + 1, leaf.data(), leaf.size());
    return sha256::Sum({buf, leaf.size() + 1});
  }
  return sha256::Hasher().Update(uint8_t{0x00}).Update(leaf).Final();
}

sha256::Digest InnerDigest(ByteView left, ByteView right) {
  if (left.size() + right.size() < kJoinLimit) {
    uint8_t buf[kJoinLimit];
    buf[0] = 0x01;
    if (!left.empty()) std::memcpy(buf + 1, left.data(), left.size());
    if (!right.empty()) std::memcpy(buf + 1 + left.size(), right.data(), right.size());
    return sha256::Sum({buf, left.size() + right.size() + 1});
  }
  return sha256::Hasher().Update(uint8_t{0x01}).Update(left).Update(right).Final();
}

}  // namespace zyx::crypto::merkle
