/*
 * Converts between token amounts and consensus power by one shared scale, names bond statuses and
 * prints times as text.
 */
#include "framework/chain-app/types/staking.h"

#include <cstdio>

#include "framework/chain-app/types/patterns.h"

namespace zyx::sdk::types {

const Int& PowerReduction() {
  static const Int p = NewIntFromBigInt(BigInteger("1000000000000000000"));
  return p;
}

int64_t TokensToConsensusPower(const Int& tokens) { return tokens.Quo(PowerReduction()).Int64(); }

// Going to power and back drops the remainder: 1500000000000000000 tokens give power 1, which
// gives back 1000000000000000000.
Int TokensFromConsensusPower(int64_t power) { return NewInt(power).Mul(PowerReduction()); }

std::string BondStatusString(BondStatus s) {
  switch (s) {
    case BondStatus::kUnbonded: return "Unbonded";
    case BondStatus::kUnbonding: return "Unbonding";
    case BondStatus::kBonded: return "Bonded";
  }
  throw errors::Panic("invalid bond status");
}

bool IsAlphaNumeric(std::string_view s) { return MatchAlphaNumeric(s); }

std::string FormatTimeBytes(const time::Time& t) {
  // Moving to UTC first gives one instant the same text whatever zone it carries.
  const time::Time u = t.UTC();
  const time::CivilDate d = u.Date();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%09d", static_cast<long long>(d.year), d.month, d.day,
                u.Hour(), u.Minute(), u.Second(), static_cast<int>(u.Nanosecond()));
  return buf;
}

void InitStakingUnits() { (void)PowerReduction(); }

}  // namespace zyx::sdk::types
