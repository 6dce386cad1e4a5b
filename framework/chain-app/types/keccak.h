// Keccak-256 and the EIP-55 address text, as the framework names them; the
// one implementation is libs/crypto/keccak.
#pragma once

#include "libs/crypto/keccak/keccak.h"

namespace zyx::sdk::types {

using zyx::crypto::keccak::ChecksumHex;
using zyx::crypto::keccak::Keccak256;

}  // namespace zyx::sdk::types
