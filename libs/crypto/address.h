// The address rule of the ed25519, sr25519 and multisig key types.
#pragma once

#include <cstddef>
#include <span>

#include "libs/bytes/bytes.h"

namespace zyx::crypto {

inline constexpr size_t AddressSize = 20;

// The first AddressSize bytes of the SHA-256 digest of `data`.
bytes::HexBytes AddressHash(std::span<const uint8_t> data);

}  // namespace zyx::crypto
