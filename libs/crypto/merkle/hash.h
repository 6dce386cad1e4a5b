// The hashes of the merkle trees: SHA-256, and the leaf and inner hashes of
// the simple tree (a 0x00 or 0x01 byte in front, so that a leaf can never pass
// for an inner node).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libs/crypto/sha256/sha256.h"

namespace zyx::crypto::merkle {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// SHA-256 of the bytes (32 bytes).
Bytes Sha256(ByteView data);
// SHA-256(0x00 || leaf).
Bytes LeafHash(ByteView leaf);
// SHA-256(0x01 || left || right).
Bytes InnerHash(ByteView left, ByteView right);
// The same two hashes as fixed arrays, for the tree builders.
sha256::Digest LeafDigest(ByteView leaf);
sha256::Digest InnerDigest(ByteView left, ByteView right);

}  // namespace zyx::crypto::merkle
