/*
 * Builds the auth genesis state and checks it, and answers lookups in account and permission
 * lists. ValidateGenesis checks the parameters before the accounts, and both steps stop at the
 * first fault, so one error is reported even when there are several.
 */
#include "framework/chain-app/x/auth/types/genesis.h"

#include <set>

#include "libs/amino/json/register.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::types {

// A linear scan over the raw address bytes that passes over null entries.
bool GenesisAccounts::Contains(const AccAddress& addr) const {
  for (const auto& a : items) {
    if (a && a->GetAddress().Bytes() == addr.Bytes()) return true;
  }
  return false;
}

GenesisState NewGenesisState(Params params, std::vector<GenesisAccountPtr> accounts) {
  GenesisState s;
  s.params = std::move(params);
  s.Accounts = std::move(accounts);
  return s;
}

GenesisState DefaultGenesisState() { return NewGenesisState(DefaultParams(), {}); }

errors::Error ValidateGenesis(const GenesisState& state) {
  if (auto err = state.params.Validate()) return err;
  return ValidateGenAccounts(GenesisAccounts{state.Accounts});
}

errors::Error ValidateGenAccounts(const GenesisAccounts& accounts) {
  std::set<std::string> seen;
  for (const auto& acc : accounts.items) {
    // Null entries are skipped, so several of them do not count as duplicates.
    if (!acc) continue;
    const std::string addr = acc->GetAddress().String();
    // insert reports false when the text is already in the set. Two accounts without an address
    // both give "" and therefore count as duplicates.
    if (!seen.insert(addr).second) {
      return format::Errorf("duplicate account found in genesis state; address: %s", addr);
    }
    if (auto err = acc->Validate()) {
      return format::Errorf("invalid account found in genesis state; address: %s, error: %s", addr, err.Text());
    }
  }
  return {};
}

bool PermissionsForAddress::HasPermission(std::string_view permission) const {
  for (const auto& p : permissions_) {
    if (p == permission) return true;
  }
  return false;
}

}  // namespace zyx::sdk::auth::types

// The codec of the record that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::auth::types::GenesisState)
