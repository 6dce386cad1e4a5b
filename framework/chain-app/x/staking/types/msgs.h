// The staking module's five messages: create and edit a validator,
// delegate, begin a redelegation, begin an unbonding. Each implements the
// framework's Msg (route "staking"); the sign bytes are the sorted compact
// codec JSON under ModuleCdc, {"type":"halden-sdk/Msg...","value":{...}}.
//
// MsgCreateValidator carries the consensus key as bech32 "conspub" text in
// its JSON and YAML forms (its own writers, used by every codec). A message
// without a key fails its JSON form with an error and shows an empty key
// text in YAML; its sign bytes, which cannot be made, are then a broken
// invariant (errors::Panic), as every sign-bytes encoding failure is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/x/staking/types/commission.h"
#include "framework/chain-app/x/staking/types/description.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

using sdk::types::AminoAddress;

inline constexpr std::string_view kTypeMsgCreateValidator = "create_validator";
inline constexpr std::string_view kTypeMsgEditValidator = "edit_validator";
inline constexpr std::string_view kTypeMsgDelegate = "delegate";
inline constexpr std::string_view kTypeMsgBeginRedelegate = "begin_redelegate";
inline constexpr std::string_view kTypeMsgUndelegate = "begin_unbonding";

class MsgCreateValidator final : public sdk::types::Msg {
 public:
  staking::types::Description Description;
  CommissionRates Commission;
  sdk::types::Int MinSelfDelegation;
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorAddress;
  zyx::crypto::PubKeyPtr PubKey;  // the consensus key
  sdk::types::Coin Value;         // the self-delegation

  std::string Route() const override;
  std::string Type() const override;
  // The delegator, then the operator as an account address when its bytes
  // differ from the delegator's.
  std::vector<sdk::types::AccAddress> GetSigners() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  errors::Error ValidateBasic() const override;

  // The seven keys description, commission, min_self_delegation,
  // delegator_address, validator_address, pubkey (bech32 "conspub"), value.
  errors::Result<std::string> MarshalJSON() const;
  // Reads the same keys; the pubkey text must be bech32 "conspub" (empty
  // text, another prefix, bad bech32 or key bytes give that error). On error
  // the message is left as it was.
  errors::Error UnmarshalJSON(std::string_view json);
  // The YAML text with the lower-cased field names as keys (description,
  // commission, minselfdelegation, delegatoraddress, validatoraddress,
  // pubkey, value); a printer writes it as one string value.
  errors::Result<std::string> MarshalYAML() const;
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  // The key as its "conspub" text, which the YAML writer cannot derive.
  sdk::types::YAMLNode YAMLField(std::string_view name, errors::Error& err) const;

  // The binary form: fields 1 to 7 in order, addresses as their bytes, the
  // key in its registered form.
  struct Amino {
    staking::types::Description Description;
    CommissionRates Commission;
    sdk::types::Int MinSelfDelegation;
    AminoAddress<sdk::types::AccAddress> DelegatorAddress;
    AminoAddress<sdk::types::ValAddress> ValidatorAddress;
    zyx::crypto::PubKeyPtr PubKey;
    sdk::types::Coin Value;
    ZYX_RECORD(Amino, "types.MsgCreateValidator", ZYX_F(Description, "description"), ZYX_F(Commission, "commission"),
               ZYX_F(MinSelfDelegation, "min_self_delegation"), ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(PubKey, "pubkey"), ZYX_F(Value, "value"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgCreateValidator, "types.MsgCreateValidator", ZYX_F(Description, "description"),
             ZYX_F(Commission, "commission"), ZYX_F(MinSelfDelegation, "min_self_delegation"),
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(PubKey, "pubkey"), ZYX_F(Value, "value"))
  ZYX_AMINO_OUT_OF_LINE(MsgCreateValidator);
};

// Delegator and operator both the bytes of `val_addr`.
MsgCreateValidator NewMsgCreateValidator(sdk::types::ValAddress val_addr, zyx::crypto::PubKeyPtr pub_key,
                                         sdk::types::Coin self_delegation, staking::types::Description description,
                                         CommissionRates commission, sdk::types::Int min_self_delegation);

class MsgEditValidator final : public sdk::types::Msg {
 public:
  staking::types::Description Description;  // "[do-not-modify]" keeps a field
  sdk::types::ValAddress ValidatorAddress;
  std::optional<Dec> CommissionRate;                 // absent: unchanged
  std::optional<sdk::types::Int> MinSelfDelegation;  // absent: unchanged

  std::string Route() const override;
  std::string Type() const override;
  // The operator as an account address.
  std::vector<sdk::types::AccAddress> GetSigners() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  errors::Error ValidateBasic() const override;
  // description (nested), address, commission_rate, min_self_delegation
  // (null when absent).
  std::string MarshalYAML() const;

  // Binary and codec JSON: description, address, commission_rate,
  // min_self_delegation (absent ones null in JSON).
  struct Amino {
    staking::types::Description Description;
    AminoAddress<sdk::types::ValAddress> ValidatorAddress;
    std::optional<Dec> CommissionRate;
    std::optional<sdk::types::Int> MinSelfDelegation;
    ZYX_RECORD(Amino, "types.MsgEditValidator", ZYX_F(Description, "description"), ZYX_F(ValidatorAddress, "address"),
               ZYX_F(CommissionRate, "commission_rate"), ZYX_F(MinSelfDelegation, "min_self_delegation"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgEditValidator, "types.MsgEditValidator", ZYX_F(Description, "description"),
             ZYX_F(ValidatorAddress, "address"), ZYX_F(CommissionRate, "commission_rate"),
             ZYX_F(MinSelfDelegation, "min_self_delegation"))
  ZYX_AMINO_OUT_OF_LINE(MsgEditValidator);
};

MsgEditValidator NewMsgEditValidator(sdk::types::ValAddress val_addr, staking::types::Description description,
                                     std::optional<Dec> new_rate,
                                     std::optional<sdk::types::Int> new_min_self_delegation);

// What MsgDelegate and MsgUndelegate share: delegator, validator, amount.
// Binary and codec JSON: delegator_address, validator_address, amount.
struct DelegationMsgFields {
  AminoAddress<sdk::types::AccAddress> DelegatorAddress;
  AminoAddress<sdk::types::ValAddress> ValidatorAddress;
  sdk::types::Coin Amount;
  ZYX_RECORD(DelegationMsgFields, "types.DelegationMsgFields", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Amount, "amount"))
};

class MsgDelegate final : public sdk::types::Msg {
 public:
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorAddress;
  sdk::types::Coin Amount;  // tokens to delegate

  std::string Route() const override;
  std::string Type() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override;  // the delegator
  std::vector<uint8_t> GetSignBytes() const override;
  errors::Error ValidateBasic() const override;
  std::string MarshalYAML() const;

  errors::Result<DelegationMsgFields> MarshalAmino() const;
  errors::Error UnmarshalAmino(DelegationMsgFields a);

  ZYX_RECORD(MsgDelegate, "types.MsgDelegate", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(MsgDelegate);
};

MsgDelegate NewMsgDelegate(sdk::types::AccAddress del_addr, sdk::types::ValAddress val_addr, sdk::types::Coin amount);

class MsgUndelegate final : public sdk::types::Msg {
 public:
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorAddress;
  sdk::types::Coin Amount;  // tokens to unbond

  std::string Route() const override;
  std::string Type() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override;  // the delegator
  std::vector<uint8_t> GetSignBytes() const override;
  errors::Error ValidateBasic() const override;
  std::string MarshalYAML() const;

  errors::Result<DelegationMsgFields> MarshalAmino() const;
  errors::Error UnmarshalAmino(DelegationMsgFields a);

  ZYX_RECORD(MsgUndelegate, "types.MsgUndelegate", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(MsgUndelegate);
};

MsgUndelegate NewMsgUndelegate(sdk::types::AccAddress del_addr, sdk::types::ValAddress val_addr,
                               sdk::types::Coin amount);

class MsgBeginRedelegate final : public sdk::types::Msg {
 public:
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorSrcAddress;  // the validator the stake leaves
  sdk::types::ValAddress ValidatorDstAddress;  // the validator it moves to
  sdk::types::Coin Amount;

  std::string Route() const override;
  std::string Type() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override;  // the delegator
  std::vector<uint8_t> GetSignBytes() const override;
  errors::Error ValidateBasic() const override;
  std::string MarshalYAML() const;

  struct Amino {
    AminoAddress<sdk::types::AccAddress> DelegatorAddress;
    AminoAddress<sdk::types::ValAddress> ValidatorSrcAddress;
    AminoAddress<sdk::types::ValAddress> ValidatorDstAddress;
    sdk::types::Coin Amount;
    ZYX_RECORD(Amino, "types.MsgBeginRedelegate", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorSrcAddress, "validator_src_address"), ZYX_F(ValidatorDstAddress, "validator_dst_address"),
               ZYX_F(Amount, "amount"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgBeginRedelegate, "types.MsgBeginRedelegate", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(ValidatorSrcAddress, "validator_src_address"), ZYX_F(ValidatorDstAddress, "validator_dst_address"),
             ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(MsgBeginRedelegate);
};

MsgBeginRedelegate NewMsgBeginRedelegate(sdk::types::AccAddress del_addr, sdk::types::ValAddress val_src_addr,
                                         sdk::types::ValAddress val_dst_addr, sdk::types::Coin amount);

}  // namespace zyx::sdk::staking::types
