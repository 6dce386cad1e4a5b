// The auth module's genesis state and its checks, and a module account's
// permission set.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/params.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::auth::types {

struct GenesisAccounts {
  std::vector<GenesisAccountPtr> items;
  // True when some account's address equals `addr`.
  bool Contains(const AccAddress& addr) const;
};

struct GenesisState {
  Params params;
  std::vector<GenesisAccountPtr> Accounts;
  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::params, "Params", "params"),
             ZYX_F(Accounts, "accounts"))
  ZYX_AMINO_OUT_OF_LINE(GenesisState);
};

GenesisState NewGenesisState(Params params, std::vector<GenesisAccountPtr> accounts);
GenesisState DefaultGenesisState();

// Params.Validate, then ValidateGenAccounts.
errors::Error ValidateGenesis(const GenesisState& state);
// In order: an address seen before fails with "duplicate account found in
// genesis state; address: %s" before that account's own Validate runs.
errors::Error ValidateGenAccounts(const GenesisAccounts& accounts);

class PermissionsForAddress {
 public:
  PermissionsForAddress() = default;
  PermissionsForAddress(std::vector<std::string> permissions, AccAddress address)
      : permissions_(std::move(permissions)), address_(std::move(address)) {}
  // Exact, case-sensitive.
  bool HasPermission(std::string_view permission) const;
  const AccAddress& GetAddress() const { return address_; }
  const std::vector<std::string>& GetPermissions() const { return permissions_; }

 private:
  std::vector<std::string> permissions_;
  AccAddress address_;
};

// What the keeper asks of a module account: its name and permissions.
class ModuleAccountI {
 public:
  virtual ~ModuleAccountI() = default;
  virtual std::string GetName() const = 0;
  virtual std::vector<std::string> GetPermissions() const = 0;
};

}  // namespace zyx::sdk::auth::types
