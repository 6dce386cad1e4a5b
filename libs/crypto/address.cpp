#include "libs/crypto/address.h"

#include <openssl/sha.h>

namespace zyx::crypto {

bytes::HexBytes AddressHash(std::span<const uint8_t> data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return std::vector<uint8_t>(digest, digest + AddressSize);
}

}  // namespace zyx::crypto
