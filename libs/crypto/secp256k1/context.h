// The package's one libsecp256k1 context (signing and verification,
// randomised once from the system random source). Internal to the package.
#pragma once

#include "libs/crypto/libsecp256k1/libsecp256k1.h"

namespace zyx::crypto::secp256k1 {

const secp256k1_context* LibraryContext();

}  // namespace zyx::crypto::secp256k1
