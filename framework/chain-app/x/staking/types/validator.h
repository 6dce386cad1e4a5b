// The staking module's record of a block producer, its binary, JSON, YAML
// and text forms, and the arithmetic between delegated tokens and shares.
//
// Forms: the binary form (the node's store) carries the consensus key in its
// registered codec form; JSON, YAML and text carry it as bech32 "conspub"
// text. A validator without a consensus key fails its JSON form with an
// error and shows an empty key text in YAML and text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/abci/types/validator.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/staking.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/staking/types/commission.h"
#include "framework/chain-app/x/staking/types/description.h"
#include "libs/amino/amino.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

using sdk::types::AminoAddress;

using sdk::types::BondStatus;
using sdk::types::ConsAddress;
using sdk::types::Int;
using sdk::types::ValAddress;

// The staking module's exported view of a validator.
class ValidatorI {
 public:
  virtual ~ValidatorI() = default;
  virtual Int GetBondedTokens() const = 0;
  virtual Dec GetCommission() const = 0;
  virtual ConsAddress GetConsAddr() const = 0;
  virtual zyx::crypto::PubKeyPtr GetConsPubKey() const = 0;
  virtual int64_t GetConsensusPower() const = 0;
  virtual Dec GetDelegatorShares() const = 0;
  virtual Int GetMinSelfDelegation() const = 0;
  virtual std::string GetMoniker() const = 0;
  virtual ValAddress GetOperator() const = 0;
  virtual BondStatus GetStatus() const = 0;
  virtual Int GetTokens() const = 0;
  virtual bool IsBonded() const = 0;
  virtual bool IsJailed() const = 0;
  virtual bool IsUnbonded() const = 0;
  virtual bool IsUnbonding() const = 0;
  virtual errors::Result<Dec> SharesFromTokens(const Int& amount) const = 0;
  virtual errors::Result<Dec> SharesFromTokensTruncated(const Int& amount) const = 0;
  virtual Dec TokensFromShares(const Dec& shares) const = 0;
  virtual Dec TokensFromSharesRoundUp(const Dec& shares) const = 0;
  virtual Dec TokensFromSharesTruncated(const Dec& shares) const = 0;
};

class Validator : public ValidatorI {
 public:
  ValAddress OperatorAddress;
  zyx::crypto::PubKeyPtr ConsPubKey;  // may be absent in a record from outside
  bool Jailed = false;
  BondStatus Status = BondStatus::kUnbonded;
  Int Tokens;
  Dec DelegatorShares;
  staking::types::Description Description;
  int64_t UnbondingHeight = 0;
  time::Time UnbondingCompletionTime;
  staking::types::Commission Commission;
  Int MinSelfDelegation;

  Validator() = default;

  // Accessors.
  ValAddress GetOperator() const override { return OperatorAddress; }
  zyx::crypto::PubKeyPtr GetConsPubKey() const override { return ConsPubKey; }
  // The consensus key's address; empty without a key.
  sdk::types::ConsAddress ConsAddress() const;
  sdk::types::ConsAddress GetConsAddr() const override { return ConsAddress(); }
  std::string GetMoniker() const override { return Description.Moniker; }
  BondStatus GetStatus() const override { return Status; }
  bool IsJailed() const override { return Jailed; }
  bool IsBonded() const override { return Status == BondStatus::kBonded; }
  bool IsUnbonding() const override { return Status == BondStatus::kUnbonding; }
  bool IsUnbonded() const override { return Status == BondStatus::kUnbonded; }
  Int GetTokens() const override { return Tokens; }
  Int BondedTokens() const;
  Int GetBondedTokens() const override { return BondedTokens(); }
  int64_t ConsensusPower() const;
  int64_t GetConsensusPower() const override { return ConsensusPower(); }
  int64_t PotentialConsensusPower() const;
  Dec GetCommission() const override { return Commission.Rates.Rate; }
  Int GetMinSelfDelegation() const override { return MinSelfDelegation; }
  Dec GetDelegatorShares() const override { return DelegatorShares; }
  bool InvalidExRate() const;

  // Share arithmetic (the record is not changed).
  Dec TokensFromShares(const Dec& shares) const override;
  Dec TokensFromSharesTruncated(const Dec& shares) const override;
  Dec TokensFromSharesRoundUp(const Dec& shares) const override;
  // Zero and ErrInsufficientShares when the validator holds no tokens.
  errors::Result<Dec> SharesFromTokens(const Int& amount) const override;
  errors::Result<Dec> SharesFromTokensTruncated(const Int& amount) const override;

  // Changes: each returns a changed copy.
  Validator UpdateStatus(BondStatus status) const;
  // The validator unchanged and the commission's error when it fails Validate.
  errors::Result<Validator> SetInitialCommission(const staking::types::Commission& commission) const;
  struct WithShares;
  struct WithTokens;
  // Issues shares for the tokens (one for one while there are no shares).
  WithShares AddTokensFromDel(const Int& amount) const;
  // Fatal on a negative amount or one above Tokens ("should not happen: only
  // have %v tokens, trying to remove %v").
  Validator RemoveTokens(const Int& amount) const;
  // Removing the last shares releases all tokens.
  WithTokens RemoveDelShares(const Dec& shares) const;

  // The update for the engine: the key in ABCI form and ConsensusPower (or 0).
  abci::types::ValidatorUpdate ABCIValidatorUpdate() const;
  abci::types::ValidatorUpdate ABCIValidatorUpdateZero() const;

  // Keys, operator, status, tokens, shares, description and commission equal.
  bool TestEquivalent(const Validator& o) const;

  // The text form ("Validator\n  Operator Address: ...").
  std::string String() const;
  // The JSON form, keys as tagged; the key as bech32 "conspub" text. Reading
  // refuses a key of another prefix and leaves the record unchanged on error.
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  // The YAML text of the record with lower-cased field names as keys
  // ("operatoraddress: ..."). It is the validator's YAML value as one string:
  // a printer writes it as a string scalar.
  errors::Result<std::string> MarshalYAML() const;

  // The binary form: fields 1 to 11, the operator address as its bytes.
  struct Amino {
    AminoAddress<ValAddress> OperatorAddress;
    zyx::crypto::PubKeyPtr ConsPubKey;
    bool Jailed = false;
    uint8_t Status = 0;
    Int Tokens;
    Dec DelegatorShares;
    staking::types::Description Description;
    int64_t UnbondingHeight = 0;
    time::Time UnbondingCompletionTime;
    staking::types::Commission Commission;
    Int MinSelfDelegation;
    // YAML: the lower-cased field names, the key as its "conspub" text.
    static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
    sdk::types::YAMLNode YAMLField(std::string_view name, errors::Error& err) const;
    ZYX_RECORD(Amino, "types.Validator", ZYX_F(OperatorAddress, "operator_address"),
               ZYX_F(ConsPubKey, "consensus_pubkey"), ZYX_F(Jailed, "jailed"), ZYX_F(Status, "status"),
               ZYX_F(Tokens, "tokens"), ZYX_F(DelegatorShares, "delegator_shares"), ZYX_F(Description, "description"),
               ZYX_F(UnbondingHeight, "unbonding_height"), ZYX_F(UnbondingCompletionTime, "unbonding_time"),
               ZYX_F(Commission, "commission"), ZYX_F(MinSelfDelegation, "min_self_delegation"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);
  ZYX_AMINO_OUT_OF_LINE(Validator);
};

struct Validator::WithShares {
  Validator validator;
  Dec shares;
};
struct Validator::WithTokens {
  Validator validator;
  Int tokens;
};

// Zero tokens and shares, unbonded, not jailed, unbonding time 1970-01-01
// UTC, zero commission rates and a minimum self-delegation of 1.
Validator NewValidator(ValAddress operator_address, zyx::crypto::PubKeyPtr pub_key,
                       staking::types::Description description);

// The length-prefixed binary form, as the node stores a validator.
errors::Result<Validator> UnmarshalValidator(const amino::Codec& cdc, std::span<const uint8_t> value);
// The same; undecodable bytes are fatal.
Validator MustUnmarshalValidator(const amino::Codec& cdc, std::span<const uint8_t> value);
// The length-prefixed binary form.
errors::Result<std::vector<uint8_t>> MarshalValidator(const amino::Codec& cdc, const Validator& v);

struct Validators {
  std::vector<Validator> items;

  size_t Len() const { return items.size(); }
  // By operator address bytes, ascending.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);
  void Sort();
  std::vector<std::shared_ptr<const ValidatorI>> ToSDKValidators() const;
  // Each validator's text and a line feed, trimmed.
  std::string String() const;

  ZYX_NEWTYPE(Validators, "types.Validators", &Validators::items);
  ZYX_AMINO_OUT_OF_LINE(Validators);
};

}  // namespace zyx::sdk::staking::types

// %v and %s print the text form.
template <>
struct zyx::format::Formatter<zyx::sdk::staking::types::Validator> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::staking::types::Validator& v) { out += v.String(); }
  static std::string TypeName() {
    return std::string(zyx::record::Descriptor<zyx::sdk::staking::types::Validator::Amino>::Name());
  }
};
