/*
 * Translates permission numbers to names and back through one table, and searches and prints lists
 * of them. Writing JSON tolerates unknown numbers, while reading refuses unknown names.
 */
#include "chain/types/perm.h"

#include <algorithm>

#include "libs/json/json.h"

namespace zyx::chain::types {
namespace {

// The position is the permission number minus 1, so PermStaking at index 1 is number 2. Reordering
// the names would change what stored numbers mean in JSON.
constexpr const char* kNames[] = {
    "PermTransferMainCoin", "PermStaking",          "PermTransferSubCoin0", "PermTransferSubCoin1",
    "PermTransferSubCoin2", "PermTransferSubCoin3", "PermTransferSubCoin4", "PermDistribution"};

ZYX_SENTINEL(ErrInvalidPermName, "invalid permission name")

}  // namespace

bool IsValidPerm(PermValue p) { return p >= 1 && p <= 8; }

std::string PermName(PermValue p) { return IsValidPerm(p) ? kNames[p - 1] : ""; }

PermValues& PermValues::Sort() {
  std::sort(values.begin(), values.end());
  return *this;
}

std::string PermValues::String() const {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out;
}

bool PermValues::Has(PermValue p) const {
  // Needs ascending values: on {8, 7} the search can miss 7.
  const auto it = std::lower_bound(values.begin(), values.end(), p);
  return it != values.end() && *it == p;
}

std::string PermValues::MarshalJSON() const {
  json::Writer w;
  w.BeginArray();
  for (int32_t v : values) w.String(PermName(v));
  w.EndArray();
  return w.Take();
}

errors::Error PermValues::UnmarshalJSON(std::string_view text) {
  if (json::IsNull(text)) {
    values.clear();
    return {};
  }
  auto elems = json::ArrayElements(text);
  if (elems.err) return elems.err;
  // Collected apart from the member, so a failure midway leaves the old list unchanged.
  std::vector<int32_t> out;
  for (auto e : elems.value) {
    auto s = json::ParseString(e, "string");
    if (s.err) return s.err;
    const auto* it = std::find(std::begin(kNames), std::end(kNames), s.value);
    if (it == std::end(kNames)) return ErrInvalidPermName();
    out.push_back(static_cast<int32_t>(it - std::begin(kNames)) + 1);
  }
  values = std::move(out);
  return {};
}

}  // namespace zyx::chain::types
