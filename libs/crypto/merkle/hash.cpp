#include "libs/crypto/merkle/hash.h"

#include "libs/crypto/sha256/sha256.h"

namespace zyx::crypto::merkle {

namespace {

Bytes ToBytes(const sha256::Digest& d) { return Bytes(d.begin(), d.end()); }

}  // namespace

Bytes Sha256(ByteView data) { return ToBytes(sha256::Sum(data)); }

Bytes LeafHash(ByteView leaf) { return ToBytes(LeafDigest(leaf)); }

Bytes InnerHash(ByteView left, ByteView right) { return ToBytes(InnerDigest(left, right)); }

sha256::Digest LeafDigest(ByteView leaf) { return sha256::Hasher().Update(uint8_t{0x00}).Update(leaf).Final(); }

sha256::Digest InnerDigest(ByteView left, ByteView right) {
  return sha256::Hasher().Update(uint8_t{0x01}).Update(left).Update(right).Final();
}

}  // namespace zyx::crypto::merkle
