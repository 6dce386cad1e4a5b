// Test helpers of this package: the message of the Panic a call throws (or
// "<no panic>") and a coin literal.
#pragma once

#include <string>

#include "framework/chain-app/types/coin.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::types::test_util {

using ::zyx::testsupport::PanicText;

inline Coin C(int64_t amount, const char* denom) { return Coin{denom, NewInt(amount)}; }

}  // namespace zyx::sdk::types::test_util
