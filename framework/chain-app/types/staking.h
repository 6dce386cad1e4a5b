// Staking units (tokens to consensus power and back), the validator bond
// status, and two small helpers: the alphanumeric key check and the
// fixed-width UTC time text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/types/int.h"
#include "libs/format/format.h"
#include "libs/time/time.h"

namespace zyx::sdk::types {

// 10^18: token base units per unit of consensus power.
const Int& PowerReduction();

// tokens / PowerReduction, truncated; fatal "Int64() out of bound" when the
// power does not fit 64 bits.
int64_t TokensToConsensusPower(const Int& tokens);
Int TokensFromConsensusPower(int64_t power);

enum class BondStatus : uint8_t { kUnbonded = 0, kUnbonding = 1, kBonded = 2 };

// "Unbonded", "Unbonding", "Bonded"; any other value is fatal
// ("invalid bond status").
std::string BondStatusString(BondStatus s);
inline bool Equal(BondStatus a, BondStatus b) { return a == b; }

// Non-empty and ASCII letters and digits only.
bool IsAlphaNumeric(std::string_view s);

// The time in UTC as "2021-03-04T05:06:07.000000000" (always nine digits of
// nanoseconds; 29 characters for years 0..9999).
std::string FormatTimeBytes(const time::Time& t);

// Builds the power reduction; idempotent.
void InitStakingUnits();

}  // namespace zyx::sdk::types

template <>
struct zyx::format::Formatter<zyx::sdk::types::BondStatus> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::types::BondStatus& v) {
    out += zyx::sdk::types::BondStatusString(v);
  }
  static std::string TypeName() { return "types.BondStatus"; }
};
