// Module accounts: accounts that belong to a module of the chain rather
// than to a key holder. The address follows from the module's name (the
// first 20 bytes of the SHA-256 of its bytes, taken as they are), and the
// account carries the permissions granted to the module ("minter",
// "burner", "staking" in the application's table; compared exactly).
//
// The client only decodes and prints the module accounts the node returns.
// Their JSON and YAML form is their own:
//   {"address","coins","public_key":"","account_number":0,"sequence":0,"name","permissions"}
// with bare numbers and no code hash; in codec JSON it is the "value"
// beside "type":"halden-sdk/ModuleAccount".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/genesis.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::supply::types {

using sdk::types::AccAddress;
using sdk::types::Coins;
namespace authtypes = ::zyx::sdk::auth::types;

// The account interface, the keeper's name and permissions, and the
// permission test.
class ModuleAccountI : public authtypes::GenesisAccount, public authtypes::ModuleAccountI {
 public:
  ZYX_INTERFACE(ModuleAccountI, "exported.ModuleAccountI");
  // True when a granted permission equals `permission` byte for byte.
  virtual bool HasPermission(std::string_view permission) const = 0;
};

// The address of the module named `name`.
AccAddress NewModuleAddress(std::string_view name);

class ModuleAccount final : public ModuleAccountI {
 public:
  authtypes::BaseAccount Base;
  std::string Name;
  std::vector<std::string> Permissions;

  uint64_t GetAccountNumber() const override { return Base.GetAccountNumber(); }
  AccAddress GetAddress() const override { return Base.GetAddress(); }
  std::vector<uint8_t> GetCodeHash() const override { return Base.GetCodeHash(); }
  Coins GetCoins() const override { return Base.GetCoins(); }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return Base.GetPubKey(); }
  uint64_t GetSequence() const override { return Base.GetSequence(); }
  errors::Error SetAccountNumber(uint64_t n) override { return Base.SetAccountNumber(n); }
  errors::Error SetAddress(AccAddress addr) override { return Base.SetAddress(std::move(addr)); }
  errors::Error SetCoins(Coins coins) override { return Base.SetCoins(std::move(coins)); }
  void SetInitCodeHash() override { Base.SetInitCodeHash(); }
  // Both refused with "not supported for module accounts"; nothing changes.
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override;
  errors::Error SetSequence(uint64_t seq) override;
  Coins SpendableCoins(const time::Time& at) const override { return Base.SpendableCoins(at); }

  std::string GetName() const override { return Name; }
  std::vector<std::string> GetPermissions() const override { return Permissions; }
  bool HasPermission(std::string_view permission) const override;

  // In order: a name blank after trimming ("module account name cannot be
  // blank"), an address not derived from the name ("address %s cannot be
  // derived from the module name '%s'"), then the base account's check.
  errors::Error Validate() const override;
  // The YAML form (MarshalYAML).
  std::string String() const override;

  errors::Result<std::string> MarshalJSON() const;
  // Reads the JSON form: a fresh base account with the address, coins,
  // number and sequence read, no public key (the text is ignored) and the
  // empty code's hash. On error the account is left as it was.
  errors::Error UnmarshalJSON(std::string_view text);
  std::string MarshalYAML() const;

  ZYX_RECORD(ModuleAccount, "types.ModuleAccount", F(&ModuleAccount::Base, "BaseAccount", "base_account"),
             ZYX_F(Name, "name"), ZYX_F(Permissions, "permissions"))
};

// A module account at the name's address with nothing else set. A
// permission that is blank after trimming is fatal (errors::Panic
// "module permission is empty").
ModuleAccount NewEmptyModuleAccount(std::string name, std::vector<std::string> permissions = {});

// "module permission is empty" for the first blank permission.
errors::Error ValidatePermissions(const std::vector<std::string>& permissions);

}  // namespace zyx::sdk::supply::types
