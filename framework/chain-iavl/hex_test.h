// Upper-case hex for the package's tests.
#pragma once

#include <string>

#include "framework/chain-iavl/key_format.h"
#include "libs/encoding/hex.h"

namespace zyx::iavl::testing_support {

inline std::string X(const Bytes& b) { return encoding::HexEncodeUpper(b); }

}  // namespace zyx::iavl::testing_support
