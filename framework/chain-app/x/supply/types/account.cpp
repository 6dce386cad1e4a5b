/*
 * Implements module accounts, whose address is derived from the module name instead of a public
 * key. NewEmptyModuleAccount builds one, Validate checks that name and address still belong
 * together, and the marshalling methods flatten the base account and the module fields into one
 * object. Setting a key or a sequence is refused.
 */
#include "framework/chain-app/x/supply/types/account.h"

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::supply::types {

ZYX_SENTINEL(ErrNotSupportedForModuleAccounts, "not supported for module accounts")

AccAddress NewModuleAddress(std::string_view name) {
  // The address is the first 20 of the 32 bytes of the name's SHA-256, so the same name gives the
  // same address everywhere.
  const auto digest =
      crypto::sha256::Sum(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  return AccAddress(std::vector<uint8_t>(digest.begin(), digest.begin() + 20));
}

// Rejects a permission that is empty or only white space; an empty list passes.
errors::Error ValidatePermissions(const std::vector<std::string>& permissions) {
  for (const auto& p : permissions) {
    if (strings::TrimSpace(p).empty()) return errors::Error::New("module permission is empty");
  }
  return {};
}

// Panics on a bad permission. The name is not checked here, so a blank one goes unnoticed until
// Validate.
ModuleAccount NewEmptyModuleAccount(std::string name, std::vector<std::string> permissions) {
  if (auto err = ValidatePermissions(permissions)) throw errors::Panic(err);
  ModuleAccount acc;
  // The address has to be derived before the name is moved from on the next line.
  acc.Base.Address = NewModuleAddress(name);
  acc.Name = std::move(name);
  acc.Permissions = std::move(permissions);
  return acc;
}

errors::Error ModuleAccount::SetPubKey(zyx::crypto::PubKeyPtr) { return ErrNotSupportedForModuleAccounts(); }
errors::Error ModuleAccount::SetSequence(uint64_t) { return ErrNotSupportedForModuleAccounts(); }

// Exact, case-sensitive match without trimming.
bool ModuleAccount::HasPermission(std::string_view permission) const {
  for (const auto& p : Permissions) {
    if (p == permission) return true;
  }
  return false;
}

errors::Error ModuleAccount::Validate() const {
  if (strings::TrimSpace(Name).empty()) return errors::Error::New("module account name cannot be blank");
  // Changing Name without deriving Address again makes the account invalid.
  if (!(Base.Address == NewModuleAddress(Name))) {
    return format::Errorf("address %s cannot be derived from the module name '%s'", Base.Address.String(), Name);
  }
  return Base.Validate();
}

errors::Result<std::string> ModuleAccount::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("address");
  w.String(Base.Address.String());
  w.Key("coins");
  w.Raw(Base.Coins.MarshalJSON());
  w.Key("public_key");
  // The key is written as an empty string whatever the base account holds, and UnmarshalJSON has
  // no branch that reads it back.
  w.String("");
  w.Key("account_number");
  w.Uint(Base.AccountNumber);
  w.Key("sequence");
  w.Uint(Base.Sequence);
  w.Key("name");
  w.String(Name);
  w.Key("permissions");
  w.BeginArray();
  for (const auto& p : Permissions) w.String(p);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

// Fills locals and assigns them only at the end, so an error leaves the account as it was. Unknown
// members and nulls are skipped, and a member that is absent resets its field to the default
// instead of keeping the old value. The address is not compared with the name here; Validate does
// that.
errors::Error ModuleAccount::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  authtypes::BaseAccount base;
  std::string name;
  std::vector<std::string> permissions;
  for (const auto& m : members.value) {
    if (json::IsNull(m.raw)) continue;
    if (m.key == "address") {
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      auto a = sdk::types::AccAddressFromBech32(s.value);
      if (a.err) return a.err;
      base.Address = a.value;
    } else if (m.key == "coins") {
      if (auto err = amino::json::UnmarshalJSON(authtypes::ModuleCdc(), m.raw, &base.Coins)) return err;
    } else if (m.key == "account_number" || m.key == "sequence") {
      auto n = json::ParseUint(m.raw, 64, "uint64");
      if (n.err) return n.err;
      (m.key == "sequence" ? base.Sequence : base.AccountNumber) = n.value;
    } else if (m.key == "name") {
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      name = std::move(s.value);
    } else if (m.key == "permissions") {
      if (auto err = amino::json::UnmarshalJSON(authtypes::ModuleCdc(), m.raw, &permissions)) return err;
    }
  }
  // The JSON form has no code hash, so a decoded account gets the empty one.
  base.CodeHash = authtypes::EmptyCodeHash();
  Base = std::move(base);
  Name = std::move(name);
  Permissions = std::move(permissions);
  return {};
}

namespace {

// The YAML form's fields in their order: the base account flattened, with
// no key ever shown.
struct ModuleAccountYAML {
  sdk::types::AccAddress Address;
  sdk::types::Coins Coins;
  std::string PublicKey;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::string Name;
  std::vector<std::string> Permissions;
  ZYX_RECORD(ModuleAccountYAML, "types.ModuleAccount", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"),
             ZYX_F(PublicKey, "public_key"), ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"),
             ZYX_F(Name, "name"), ZYX_F(Permissions, "permissions"))
};

}  // namespace

std::string ModuleAccount::MarshalYAML() const {
  // The initialisers are matched by position and must follow the field order above. AccountNumber
  // and Sequence share a type, so swapping them would still compile. Must turns an encoding error
  // into a panic.
  return ::zyx::errors::Must(sdk::types::MarshalRecordYAML(
      ModuleAccountYAML{Base.Address, Base.Coins, "", Base.AccountNumber, Base.Sequence, Name, Permissions}));
}

std::string ModuleAccount::String() const { return MarshalYAML(); }

}  // namespace zyx::sdk::supply::types

// Printed through the interfaces it implements.
ZYX_RECORD_DEFINE(zyx::sdk::supply::types::ModuleAccount)
