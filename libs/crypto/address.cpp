#include "libs/crypto/address.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::crypto {

bytes::HexBytes AddressHash(std::span<const uint8_t> data) {
  const auto digest = sha256::Sum(data);
  return std::vector<uint8_t>(digest.begin(), digest.begin() + AddressSize);
}

}  // namespace zyx::crypto
