// Byte literals and upper-case hex for the package's tests.
#pragma once

#include <string>
#include <string_view>

#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/hex.h"

namespace zyx::crypto::merkle::testing_support {

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string X(const Bytes& b) { return encoding::HexEncodeUpper(b); }

}  // namespace zyx::crypto::merkle::testing_support
