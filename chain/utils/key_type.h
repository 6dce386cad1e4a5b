// The name a key's type is shown under in error texts.
#pragma once

#include <string>

#include "libs/crypto/crypto.h"

namespace zyx::chain::utils {

// The declared name ("secp256k1.PrivKeySecp256k1") for the key kinds the
// engine and the chain know, else the C++ name.
std::string KeyTypeName(const zyx::crypto::PrivKey& key);

}  // namespace zyx::chain::utils
