#include "libs/crypto/merkle/hash.h"

#include <openssl/sha.h>

namespace zyx::crypto::merkle {

Bytes Sha256(ByteView data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Bytes LeafHash(ByteView leaf) {
  Bytes buf;
  buf.reserve(leaf.size() + 1);
  buf.push_back(0x00);
  buf.insert(buf.end(), leaf.begin(), leaf.end());
  return Sha256(buf);
}

Bytes InnerHash(ByteView left, ByteView right) {
  Bytes buf;
  buf.reserve(left.size() + right.size() + 1);
  buf.push_back(0x01);
  buf.insert(buf.end(), left.begin(), left.end());
  buf.insert(buf.end(), right.begin(), right.end());
  return Sha256(buf);
}

}  // namespace zyx::crypto::merkle
