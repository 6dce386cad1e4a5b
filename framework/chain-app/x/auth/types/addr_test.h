// A test address: 20 copies of one byte.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/chain-app/types/address.h"

namespace zyx::sdk::auth::types::testing_support {

inline sdk::types::AccAddress Addr(uint8_t b) { return sdk::types::AccAddress(std::vector<uint8_t>(20, b)); }

}  // namespace zyx::sdk::auth::types::testing_support
