// A sub-account of a main account: the auth base account, the owning main
// address and the permissions the owner granted it. Its JSON and YAML forms
// are a display record with Ethereum-style addresses ("0x" and 40
// lower-case digits); they carry neither coins nor code hash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "chain/types/perm.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/record/record.h"

namespace zyx::chain::iam::types {

using chain::types::PermValue;
using chain::types::PermValues;
using sdk::auth::types::BaseAccount;
using sdk::types::AccAddress;

inline constexpr const char* kSubAccountName = "iam/SubAccount";

class SubAccount final : public sdk::auth::types::Account {
 public:
  std::shared_ptr<BaseAccount> Base = std::make_shared<BaseAccount>();
  sdk::types::AminoAddress<AccAddress> MainAddress;  // bytes in binary
  PermValues Perms;

  uint64_t GetAccountNumber() const override { return Base->GetAccountNumber(); }
  AccAddress GetAddress() const override { return Base->GetAddress(); }
  std::vector<uint8_t> GetCodeHash() const override { return Base->CodeHash; }
  sdk::types::Coins GetCoins() const override { return Base->GetCoins(); }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return Base->GetPubKey(); }
  uint64_t GetSequence() const override { return Base->GetSequence(); }
  errors::Error SetAccountNumber(uint64_t n) override { return Base->SetAccountNumber(n); }
  errors::Error SetAddress(AccAddress addr) override { return Base->SetAddress(std::move(addr)); }
  errors::Error SetCoins(sdk::types::Coins coins) override { return Base->SetCoins(std::move(coins)); }
  void SetInitCodeHash() override { Base->SetInitCodeHash(); }
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override { return Base->SetPubKey(std::move(key)); }
  errors::Error SetSequence(uint64_t seq) override { return Base->SetSequence(seq); }
  sdk::types::Coins SpendableCoins(const time::Time& at) const override { return Base->SpendableCoins(at); }
  // The base account's text: neither the main address nor the permissions.
  std::string String() const override { return Base->String(); }
  errors::Error Validate() const { return Base->Validate(); }

  const AccAddress& GetMainAddr() const { return MainAddress.addr; }
  const PermValues& GetPerms() const { return Perms; }
  // A decoded list keeps the node's order, so this looks at every entry
  // rather than assuming the list is sorted.
  bool HasPerm(PermValue p) const;

  // {"address","main_address","public_key","account_number","sequence","perms"}.
  errors::Result<std::string> MarshalJSON() const;
  // The display record as YAML, returned as one text value (a literal
  // block); nothing is written anywhere else.
  errors::Result<std::string> MarshalYAML() const;
  // Reads a display record; on failure the sub-account holds a fresh base
  // account (at most the decoded key) and its earlier content is lost.
  errors::Error UnmarshalJSON(std::string_view text);

  ZYX_RECORD(SubAccount, "types.SubAccount", F(&SubAccount::Base, "BaseAccount", "base_account"),
             ZYX_F(MainAddress, "main_address"), ZYX_F(Perms, "perms"));
};

// Fetches sub-accounts from the node ("custom/iam/subacc/<bech32>").
class SubAccountRetriever {
 public:
  explicit SubAccountRetriever(const sdk::auth::types::NodeQuerier& querier) : querier_(&querier) {}

  // The sub-account and the answer's height; errors carry the height too.
  errors::Result<std::pair<sdk::auth::types::AccountPtr, int64_t>> GetAccountWithHeight(const AccAddress& addr) const;

 private:
  const sdk::auth::types::NodeQuerier* querier_;
};

}  // namespace zyx::chain::iam::types
