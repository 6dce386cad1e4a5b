// The four distribution messages. Sign bytes are the sorted compact JSON of
// the message under the copy's module codec:
// {"type":"halden-sdk/MsgModifyWithdrawAddress","value":{"delegator_address":...,"withdraw_address":...}}.
// The framework copy's MsgFundCommunityPool has no amino name, so its sign
// bytes are the bare {"amount":[...],"depositor":...}.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::distribution::types {

using sdk::types::AccAddress;
using sdk::types::AminoAddress;
using sdk::types::Coins;
using sdk::types::ValAddress;

// Names the account that is to receive a delegator's withdrawals. It is signed by the delegator
// alone; the withdraw address need not sign.
class MsgSetWithdrawAddress final : public sdk::types::Msg {
 public:
  AccAddress DelegatorAddress;
  AccAddress WithdrawAddress;

  std::string Route() const override;
  std::string Type() const override;  // "set_withdraw_address"
  // ErrEmptyDelegatorAddr, then ErrEmptyWithdrawAddr (both unwrapped).
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override;  // the delegator

  // The form that is encoded: the same fields and names as the message, with each address wrapped
  // in AminoAddress. MarshalAmino fills it by position, and both fields here have the same type,
  // so swapping them would still compile and would exchange the two addresses.
  struct Amino {
    AminoAddress<AccAddress> DelegatorAddress;
    AminoAddress<AccAddress> WithdrawAddress;
    ZYX_RECORD(Amino, "types.MsgSetWithdrawAddress", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(WithdrawAddress, "withdraw_address"))
  };
  // MarshalAmino and UnmarshalAmino are a pair: a field added to the message must be added to
  // Amino and to both functions, or it is lost in encoding.
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSetWithdrawAddress, "types.MsgSetWithdrawAddress", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(WithdrawAddress, "withdraw_address"))
  ZYX_AMINO_OUT_OF_LINE(MsgSetWithdrawAddress);
};

// Concerns one delegator and one validator, so withdrawing from three validators takes three
// messages. The validator address is checked for presence only; whether such a validator exists is
// not tested by ValidateBasic.
class MsgWithdrawDelegatorReward final : public sdk::types::Msg {
 public:
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;

  std::string Route() const override;
  std::string Type() const override;  // "withdraw_delegator_reward"
  // ErrEmptyDelegatorAddr, then ErrEmptyValidatorAddr (both unwrapped).
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override;  // the delegator

  // Here the two addresses differ in type, account and validator, and the wrappers keep that
  // difference in the encoded form.
  struct Amino {
    AminoAddress<AccAddress> DelegatorAddress;
    AminoAddress<ValAddress> ValidatorAddress;
    ZYX_RECORD(Amino, "types.MsgWithdrawDelegatorReward", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorAddress, "validator_address"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgWithdrawDelegatorReward, "types.MsgWithdrawDelegatorReward",
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"))
  ZYX_AMINO_OUT_OF_LINE(MsgWithdrawDelegatorReward);
};

// The one message of the four without an account address: its single field says both whose
// commission is withdrawn and, through GetSigners, who must sign.
class MsgWithdrawValidatorCommission final : public sdk::types::Msg {
 public:
  ValAddress ValidatorAddress;

  std::string Route() const override;
  std::string Type() const override;  // "withdraw_validator_commission"
  // ErrEmptyValidatorAddr (unwrapped).
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  // The account of the validator address's bytes.
  std::vector<AccAddress> GetSigners() const override;

  // A record with one field, so the encoded value is still an object, {"validator_address":...},
  // and not a bare address.
  struct Amino {
    AminoAddress<ValAddress> ValidatorAddress;
    ZYX_RECORD(Amino, "types.MsgWithdrawValidatorCommission", ZYX_F(ValidatorAddress, "validator_address"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgWithdrawValidatorCommission, "types.MsgWithdrawValidatorCommission",
             ZYX_F(ValidatorAddress, "validator_address"))
  ZYX_AMINO_OUT_OF_LINE(MsgWithdrawValidatorCommission);
};

// Carries one more field than it encodes: Origin is absent from both the record and Amino. Two
// messages that differ only in Origin therefore encode alike under a given codec, yet their sign
// bytes differ.
class MsgFundCommunityPool final : public sdk::types::Msg {
 public:
  // Must pass Coins::IsValid; ValidateBasic checks that before it looks at the depositor.
  Coins Amount;
  AccAddress Depositor;
  // Which copy built it: picks the codec of the sign bytes. Not encoded.
  Copy Origin = Copy::kChain;

  std::string Route() const override;
  std::string Type() const override;  // "fund_community_pool"
  // ErrInvalidCoins wrapped with the amount's text, then ErrInvalidAddress
  // wrapped with the depositor's text (empty: "invalid address: ").
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override;  // the depositor

  // Leaves Origin out on purpose of the format: a decoded message cannot tell which copy built it,
  // and the receiver has to set Origin if it is not the chain's.
  struct Amino {
    Coins Amount;
    AminoAddress<AccAddress> Depositor;
    ZYX_RECORD(Amino, "types.MsgFundCommunityPool", ZYX_F(Amount, "amount"), ZYX_F(Depositor, "depositor"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgFundCommunityPool, "types.MsgFundCommunityPool", ZYX_F(Amount, "amount"), ZYX_F(Depositor, "depositor"))
  ZYX_AMINO_OUT_OF_LINE(MsgFundCommunityPool);
};

// The New functions take their arguments by value and move them into the message, so a caller that
// is done with an address can move it in.
MsgSetWithdrawAddress NewMsgSetWithdrawAddress(AccAddress delegator, AccAddress withdraw);
MsgWithdrawDelegatorReward NewMsgWithdrawDelegatorReward(AccAddress delegator, ValAddress validator);
MsgWithdrawValidatorCommission NewMsgWithdrawValidatorCommission(ValAddress validator);
// There is no default for origin here, unlike the field itself, so each caller states which copy
// it acts for. With kChain the sign bytes wrap the message in type and value; with kFramework they
// are the bare amount and depositor.
MsgFundCommunityPool NewMsgFundCommunityPool(Coins amount, AccAddress depositor, Copy origin);

}  // namespace zyx::sdk::distribution::types
