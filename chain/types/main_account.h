// The chain's account: the auth module's base account with a display name
// and a table of sub-addresses, each with its permissions. The account's
// EVM balance is its amount of "zyx".
//
// The base account and the sub-address table are shared: copies of a
// MainAccount change the same ones.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chain/types/perm.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "libs/ethereum/common.h"

namespace zyx::json {
class Writer;
}

namespace zyx::chain::types {

using sdk::auth::types::BaseAccount;
using sdk::types::Coins;
using sdk::types::Int;

inline constexpr const char* kMainAccountName = "zyx/MainAccount";
inline constexpr const char* kMainDenom = "zyx";

// Checksummed sub-address text -> permissions.
using SubAddrItems = std::map<std::string, PermValues>;

struct SubAddrs {
  std::shared_ptr<SubAddrItems> Items;  // absent until the first SetSubAddr

  // One item per entry in ascending order of the address text.
  errors::Result<std::vector<MapItem>> MarshalAmino() const;
  // A later item with the same address replaces an earlier one.
  errors::Error UnmarshalAmino(std::vector<MapItem> items);
};

class MainAccount : public sdk::auth::types::GenesisAccount {
 public:
  std::shared_ptr<BaseAccount> Base = std::make_shared<BaseAccount>();
  types::SubAddrs SubAddrs;
  std::string Name;

  MainAccount() = default;
  explicit MainAccount(std::shared_ptr<BaseAccount> base) : Base(std::move(base)) {}

  uint64_t GetAccountNumber() const override { return Base->GetAccountNumber(); }
  sdk::types::AccAddress GetAddress() const override { return Base->GetAddress(); }
  std::vector<uint8_t> GetCodeHash() const override { return Base->CodeHash; }
  Coins GetCoins() const override { return Base->GetCoins(); }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return Base->GetPubKey(); }
  uint64_t GetSequence() const override { return Base->GetSequence(); }
  errors::Error SetAccountNumber(uint64_t n) override { return Base->SetAccountNumber(n); }
  errors::Error SetAddress(sdk::types::AccAddress addr) override { return Base->SetAddress(std::move(addr)); }
  errors::Error SetCoins(Coins coins) override { return Base->SetCoins(std::move(coins)); }
  void SetInitCodeHash() override { Base->SetInitCodeHash(); }
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override { return Base->SetPubKey(std::move(key)); }
  errors::Error SetSequence(uint64_t seq) override { return Base->SetSequence(seq); }
  Coins SpendableCoins(const time::Time& at) const override { return Base->SpendableCoins(at); }
  errors::Error Validate() const override { return Base->Validate(); }
  // The base account's text form.
  std::string String() const override { return Base->String(); }

  const std::string& GetName() const { return Name; }
  void SetName(std::string name) { Name = std::move(name); }
  // The table itself (null when none was ever set).
  const std::shared_ptr<SubAddrItems>& GetSubAddrs() const { return SubAddrs.Items; }

  // The last 20 bytes of the address, right-aligned when shorter.
  ethereum::Address EthAddress() const;

  void SetSubAddr(const ethereum::Address& sub, PermValues perms);
  void DelSubAddr(const ethereum::Address& sub);

  // The amount of "zyx" (0 when none).
  Int Balance() const;
  // 0 for the empty denomination; a Panic for an invalid one.
  Int CoinBalance(std::string_view denom) const;
  // Adds or subtracts the difference. A negative amount raises "negative
  // coin amount" and leaves the coins as they were; 0 removes the entry.
  void SetBalance(const Int& amount);
  void SetCoinBalance(std::string_view denom, const Int& amount);

  // {"name","address","sub_addresses","coins","public_key",
  //  "account_number","sequence","code_hash","ethAddress"}.
  errors::Result<std::string> MarshalJSON() const;
  // "code_hash" must be hexadecimal of even length (empty gives no hash);
  // "ethAddress" is ignored.
  errors::Error UnmarshalJSON(std::string_view text);
  // The account's YAML document as one text value, so it prints as one
  // literal block.
  errors::Result<std::string> MarshalYAML() const;

  ZYX_RECORD(MainAccount, "types.MainAccount", F(&MainAccount::Base, "BaseAccount", "base_account"),
             ZYX_F(SubAddrs, "sub_addrs"), ZYX_F(Name, "name"));
};

// The members the chain's account JSON forms share: "public_key" (the key's
// bytes, null without one), "account_number" and "sequence" as bare numbers.
void WriteKeyAndNumbers(json::Writer& w, const BaseAccount& base);

// Registers MainAccount as "zyx/MainAccount" on the auth module's codec.
// Idempotent; a start-up step.
void RegisterCodec();

}  // namespace zyx::chain::types
