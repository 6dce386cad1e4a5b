#include "framework/chain-app/x/supply/types/account.h"

#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::supply::types {

ZYX_SENTINEL(ErrNotSupportedForModuleAccounts, "not supported for module accounts")

AccAddress NewModuleAddress(std::string_view name) {
  const auto digest =
      crypto::sha256::Sum(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  return AccAddress(std::vector<uint8_t>(digest.begin(), digest.begin() + 20));
}

errors::Error ValidatePermissions(const std::vector<std::string>& permissions) {
  for (const auto& p : permissions) {
    if (strings::TrimSpace(p).empty()) return errors::Error::New("module permission is empty");
  }
  return {};
}

ModuleAccount NewEmptyModuleAccount(std::string name, std::vector<std::string> permissions) {
  if (auto err = ValidatePermissions(permissions)) throw errors::Panic(err);
  ModuleAccount acc;
  acc.Base.Address = NewModuleAddress(name);
  acc.Name = std::move(name);
  acc.Permissions = std::move(permissions);
  return acc;
}

errors::Error ModuleAccount::SetPubKey(zyx::crypto::PubKeyPtr) { return ErrNotSupportedForModuleAccounts(); }
errors::Error ModuleAccount::SetSequence(uint64_t) { return ErrNotSupportedForModuleAccounts(); }

bool ModuleAccount::HasPermission(std::string_view permission) const {
  for (const auto& p : Permissions) {
    if (p == permission) return true;
  }
  return false;
}

errors::Error ModuleAccount::Validate() const {
  if (strings::TrimSpace(Name).empty()) return errors::Error::New("module account name cannot be blank");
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
  base.CodeHash = authtypes::EmptyCodeHash();
  Base = std::move(base);
  Name = std::move(name);
  Permissions = std::move(permissions);
  return {};
}

std::string ModuleAccount::MarshalYAML() const {
  using sdk::types::YAMLScalar;
  std::string out = "address: " + YAMLScalar(Base.Address.String()) + "\n";
  sdk::types::AppendCoinsYAML(out, "", "coins", Base.Coins);
  out += "public_key: \"\"\naccount_number: " + std::to_string(Base.AccountNumber) +
         "\nsequence: " + std::to_string(Base.Sequence) + "\nname: " + YAMLScalar(Name) + "\n";
  if (Permissions.empty()) {
    out += "permissions: []\n";
  } else {
    out += "permissions:\n";
    for (const auto& p : Permissions) out += "- " + YAMLScalar(p) + "\n";
  }
  return out;
}

std::string ModuleAccount::String() const { return MarshalYAML(); }

}  // namespace zyx::sdk::supply::types

// Printed through the interfaces it implements.
ZYX_RECORD_DEFINE(zyx::sdk::supply::types::ModuleAccount)
