// AccountKeeper: the application's accounts in a key-value store. Accounts
// live under 0x01 and their address bytes as bare amino of the Account
// interface; the next free account number lives under "globalAccountNumber"
// as a length-prefixed unsigned varint. Numbers are never handed out twice.
//
// The keeper holds no state of its own: everything goes through the store
// the caller's context gives for `key`, without gas. Undecodable stored data
// is a broken invariant (errors::Panic).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/context.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/genesis.h"
#include "framework/chain-app/x/auth/types/params.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/amino/codec.h"

namespace zyx::sdk::auth::keeper {

using auth::types::AccountPtr;
using sdk::types::AccAddress;
using sdk::types::Context;

inline constexpr uint8_t kAddressStoreKeyPrefix = 0x01;
inline constexpr std::string_view kGlobalAccountNumberKey = "globalAccountNumber";

// 0x01 followed by the address bytes.
std::vector<uint8_t> AddressStoreKey(const AccAddress& addr);

struct AccountKeeper {
  store::types::StoreKeyPtr key;
  // A new, empty account of the application's concrete type.
  std::function<AccountPtr()> proto;
  const amino::Codec* cdc = nullptr;
  params::subspace::Subspace paramSubspace{nullptr, nullptr, nullptr, ""};
  // The module accounts the keeper knows, by module name.
  std::map<std::string, auth::types::PermissionsForAddress, std::less<>> permAddrs;

  AccountPtr NewAccountWithAddress(const Context& ctx, const AccAddress& addr) const;
  // Numbers the account (and gives it the empty code hash when it has none);
  // nothing is stored.
  AccountPtr NewAccount(const Context& ctx, AccountPtr acc) const;
  // None when the address has no stored account.
  AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const;
  std::vector<AccountPtr> GetAllAccounts(const Context& ctx) const;
  void SetAccount(const Context& ctx, const AccountPtr& acc) const;
  void RemoveAccount(const Context& ctx, const AccountPtr& acc) const;
  // In ascending key order; stops after the first callback returning true.
  void IterateAccounts(const Context& ctx, const std::function<bool(const AccountPtr&)>& cb) const;
  log::Logger Logger(const Context& ctx) const;
  errors::Result<zyx::crypto::PubKeyPtr> GetPubKey(const Context& ctx, const AccAddress& addr) const;
  errors::Result<uint64_t> GetSequence(const Context& ctx, const AccAddress& addr) const;
  uint64_t GetNextAccountNumber(const Context& ctx) const;
  // "invalid module permission %s" for the first permission of the account
  // that its known entry lacks (an unknown name has none).
  errors::Error ValidatePermissions(const auth::types::ModuleAccountI& macc) const;
  // Empty when the name is unknown.
  AccAddress GetModuleAddress(std::string_view module) const;
  std::pair<AccAddress, std::vector<std::string>> GetModuleAddressAndPermissions(std::string_view module) const;
  void SetParams(const Context& ctx, auth::types::Params params) const;
  auth::types::Params GetParams(const Context& ctx) const;
};

}  // namespace zyx::sdk::auth::keeper
