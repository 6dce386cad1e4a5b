// The transcript's STROBE duplex runs on the shared Keccak-f[1600].
#pragma once

#include "libs/crypto/keccak/keccak.h"

namespace zyx::crypto::sr25519 {

using crypto::keccak::KeccakF1600;
using crypto::keccak::KeccakState;

}  // namespace zyx::crypto::sr25519
