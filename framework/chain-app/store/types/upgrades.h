// Store renames and deletions applied when a multistore loads a version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::store::types {

struct StoreRename {
  std::string OldKey;  // JSON "old_key"
  std::string NewKey;  // JSON "new_key"

  friend bool operator==(const StoreRename&, const StoreRename&) = default;
};

struct StoreUpgrades {
  std::vector<StoreRename> Renamed;  // JSON "renamed"
  std::vector<std::string> Deleted;  // JSON "deleted"

  // {"renamed":[{"old_key":..,"new_key":..}],"deleted":[..]}
  std::string MarshalJSON() const;
  // Outside input: errors, never a throw. Missing or null members stay empty.
  errors::Error UnmarshalJSON(std::string_view text);

  friend bool operator==(const StoreUpgrades&, const StoreUpgrades&) = default;
};

// True when `name` is listed in Deleted; false for absent upgrades.
bool IsDeleted(const StoreUpgrades* upgrades, std::string_view name);
// OldKey of the first rename whose NewKey is `name`, else ""; "" for absent
// upgrades.
std::string RenamedFrom(const StoreUpgrades* upgrades, std::string_view name);

}  // namespace zyx::sdk::store::types
