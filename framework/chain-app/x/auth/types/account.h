// The auth module's account record: the Account and GenesisAccount
// interfaces and BaseAccount, the record every other account kind embeds.
//
// BaseAccount has a JSON form of its own ("account_number" and "sequence" as
// bare numbers, "public_key" as bech32 text or "", "code_hash" as lower-case
// hexadecimal) that the codec writes inside its {"type","value"} wrapper, and
// a YAML form with the same keys that String returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/amino/out_of_line.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::auth::types {

using sdk::types::AccAddress;
using sdk::types::Coins;

class Account {
 public:
  ZYX_INTERFACE(Account, "exported.Account");
  virtual ~Account() = default;
  virtual uint64_t GetAccountNumber() const = 0;
  virtual AccAddress GetAddress() const = 0;
  virtual std::vector<uint8_t> GetCodeHash() const = 0;
  virtual Coins GetCoins() const = 0;
  virtual zyx::crypto::PubKeyPtr GetPubKey() const = 0;
  virtual uint64_t GetSequence() const = 0;
  virtual errors::Error SetAccountNumber(uint64_t n) = 0;
  virtual errors::Error SetAddress(AccAddress addr) = 0;
  virtual errors::Error SetCoins(Coins coins) = 0;
  virtual void SetInitCodeHash() = 0;
  virtual errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) = 0;
  virtual errors::Error SetSequence(uint64_t seq) = 0;
  virtual Coins SpendableCoins(const time::Time& at) const = 0;
  virtual std::string String() const = 0;
};

class GenesisAccount : public Account {
 public:
  ZYX_INTERFACE(GenesisAccount, "exported.GenesisAccount");
  virtual errors::Error Validate() const = 0;
};

using AccountPtr = std::shared_ptr<Account>;
using GenesisAccountPtr = std::shared_ptr<GenesisAccount>;

// Keccak-256 of the empty input: the code hash of an account without code.
const std::vector<uint8_t>& EmptyCodeHash();

// The bech32 "accpub" text of a key, "" without one: how accounts and
// signatures show their key in JSON and YAML.
errors::Result<std::string> AccPubKeyText(const zyx::crypto::PubKeyPtr& key);

class BaseAccount : public GenesisAccount {
 public:
  AccAddress Address;
  sdk::types::Coins Coins;
  zyx::crypto::PubKeyPtr PubKey;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::vector<uint8_t> CodeHash;

  BaseAccount() = default;
  BaseAccount(AccAddress addr, sdk::types::Coins coins, zyx::crypto::PubKeyPtr key, uint64_t number, uint64_t seq);

  uint64_t GetAccountNumber() const override { return AccountNumber; }
  AccAddress GetAddress() const override { return Address; }
  std::vector<uint8_t> GetCodeHash() const override { return CodeHash; }
  sdk::types::Coins GetCoins() const override { return Coins; }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return PubKey; }
  uint64_t GetSequence() const override { return Sequence; }
  errors::Error SetAccountNumber(uint64_t n) override;
  // Refused with "cannot override BaseAccount address" once an address is set.
  errors::Error SetAddress(AccAddress addr) override;
  errors::Error SetCoins(sdk::types::Coins coins) override;
  void SetInitCodeHash() override;
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override;
  errors::Error SetSequence(uint64_t seq) override;
  // The whole balance, whatever the time.
  sdk::types::Coins SpendableCoins(const time::Time& at) const override;
  // "pubkey and address pair is invalid" when a key is set whose address is
  // not the account's.
  errors::Error Validate() const override;
  // The YAML form (empty text when the key cannot be written in bech32).
  std::string String() const override;

  errors::Result<std::string> MarshalJSON() const;
  // Numbers must be JSON numbers; a non-empty "code_hash" must be hexadecimal
  // of even length (either case); an empty or missing one is EmptyCodeHash().
  errors::Error UnmarshalJSON(std::string_view text);
  errors::Result<std::string> MarshalYAML() const;
  // The key as bech32 "accpub" text ("" without a key), the code hash as
  // lower-case hexadecimal: the forms the YAML writer cannot derive.
  sdk::types::YAMLNode YAMLField(std::string_view name, errors::Error& err) const;

  // The binary form: the fields in order, the address as its bytes.
  struct Amino {
    std::vector<uint8_t> Address;
    sdk::types::Coins Coins;
    zyx::crypto::PubKeyPtr PubKey;
    uint64_t AccountNumber = 0;
    uint64_t Sequence = 0;
    std::vector<uint8_t> CodeHash;
    ZYX_RECORD(Amino, "types.BaseAccount", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"),
               ZYX_F(PubKey, "public_key"), ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"),
               ZYX_F(CodeHash, "code_hash"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(BaseAccount, "types.BaseAccount", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"),
             ZYX_F(PubKey, "public_key"), ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"),
             ZYX_F(CodeHash, "code_hash"))
  ZYX_AMINO_OUT_OF_LINE(BaseAccount);
};

}  // namespace zyx::sdk::auth::types
