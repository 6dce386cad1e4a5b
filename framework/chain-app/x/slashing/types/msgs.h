// MsgUnjail: a jailed validator's operator asks to be let back. Signed by
// the account of the same bytes as the operator address.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::slashing::types {

class MsgUnjail final : public sdk::types::Msg {
 public:
  sdk::types::ValAddress ValidatorAddr;

  std::string Route() const override;
  std::string Type() const override;  // "unjail"
  // ErrBadValidatorAddr (unwrapped) for an empty address; nothing else.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override;

  struct Amino {
    sdk::types::AminoAddress<sdk::types::ValAddress> ValidatorAddr;
    ZYX_RECORD(Amino, "types.MsgUnjail", ZYX_F(ValidatorAddr, "address"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgUnjail, "types.MsgUnjail", ZYX_F(ValidatorAddr, "address"))
};

MsgUnjail NewMsgUnjail(sdk::types::ValAddress validator);

}  // namespace zyx::sdk::slashing::types
