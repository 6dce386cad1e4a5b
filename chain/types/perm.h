// Permissions of a sub-address over its main account: numbers 1 to 8, each
// with a name that is its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::chain::types {

using PermValue = int32_t;

inline constexpr PermValue PermTransferMainCoin = 1;
inline constexpr PermValue PermStaking = 2;
inline constexpr PermValue PermTransferSubCoin0 = 3;
inline constexpr PermValue PermTransferSubCoin1 = 4;
inline constexpr PermValue PermTransferSubCoin2 = 5;
inline constexpr PermValue PermTransferSubCoin3 = 6;
inline constexpr PermValue PermTransferSubCoin4 = 7;
inline constexpr PermValue PermDistribution = 8;

// 1 to 8.
bool IsValidPerm(PermValue p);
// "PermTransferMainCoin" ...; empty for any other number.
std::string PermName(PermValue p);

// A list of permissions, kept sorted ascending where Has is used.
struct PermValues {
  std::vector<int32_t> values;

  size_t Len() const { return values.size(); }
  bool Less(size_t i, size_t j) const { return values[i] < values[j]; }
  void Swap(size_t i, size_t j) { std::swap(values[i], values[j]); }
  PermValues& Sort();

  // "1,2,8"; empty for an empty list.
  std::string String() const;
  // By halving over the sorted list.
  bool Has(PermValue p) const;
  bool Equal(const PermValues& o) const { return values == o.values; }

  // A list of names ("" for a number without one); [] when empty.
  std::string MarshalJSON() const;
  // A list of the eight names ("invalid permission name" otherwise).
  errors::Error UnmarshalJSON(std::string_view text);

  ZYX_NEWTYPE(PermValues, "types.PermValues", &PermValues::values);
};

// One sub-address entry of the codec form.
struct MapItem {
  std::string Addr;
  PermValues Perms;

  ZYX_RECORD(MapItem, "types.MapItem", ZYX_F(Addr, "addr"), ZYX_F(Perms, "perms"));
};

}  // namespace zyx::chain::types
