// The EVM module's messages signed the framework's way: MsgVelmor, a native
// EVM call or contract creation sent from a framework account, and
// MsgSetAccName, which names an account. Route "evm"; the sign bytes are the
// sorted compact ModuleCdc JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::chain::evm::types {

using sdk::types::AccAddress;
using sdk::types::AminoAddress;
using sdk::types::Int;

inline constexpr const char* kTypeMsgVelmor = "zyx_tx";
inline constexpr const char* kTypeMsgSetAccName = "setname";
inline constexpr size_t kAccNameLength = 10;

class MsgVelmor final : public sdk::types::Msg {
 public:
  uint64_t AccountNonce = 0;
  Int Price;
  uint64_t GasLimit = 0;
  std::optional<AccAddress> Recipient;  // none: a contract creation
  Int Amount;
  ethereum::Bytes Payload;
  AccAddress From;

  std::string Route() const override { return "evm"; }
  std::string Type() const override { return kTypeMsgVelmor; }
  // A gas price not above 0, then a negative amount, each written in
  // hexadecimal: a new error of "evm" code 1.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override { return {From}; }
  std::vector<std::shared_ptr<sdk::types::Msg>> GetMsgs() const;

  // The recipient as an Ethereum address (the last 20 bytes).
  std::optional<ethereum::Address> To() const;
  // Keccak-256 of the RLP list of the seven fields with each Int as the
  // empty list: messages differing only in price or amount hash alike.
  ethereum::Hash Hash() const;

  struct Amino {
    uint64_t AccountNonce = 0;
    Int Price;
    uint64_t GasLimit = 0;
    std::optional<AminoAddress<AccAddress>> Recipient;
    Int Amount;
    ethereum::Bytes Payload;
    AminoAddress<AccAddress> From;
    ZYX_RECORD(Amino, "types.MsgVelmor", ZYX_F(AccountNonce, "nonce"), ZYX_F(Price, "gasPrice"), ZYX_F(GasLimit, "gas"),
               ZYX_F(Recipient, "to"), ZYX_F(Amount, "value"), ZYX_F(Payload, "input"), ZYX_F(From, "from"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgVelmor, "types.MsgVelmor", ZYX_F(AccountNonce, "nonce"), ZYX_F(Price, "gasPrice"),
             ZYX_F(GasLimit, "gas"), ZYX_F(Recipient, "to"), ZYX_F(Amount, "value"), ZYX_F(Payload, "input"),
             ZYX_F(From, "from"))
  ZYX_AMINO_OUT_OF_LINE(MsgVelmor);
};

class MsgSetAccName final : public sdk::types::Msg {
 public:
  uint64_t AccountNonce = 0;
  std::string Name;  // exactly kAccNameLength bytes
  AccAddress Owner;

  std::string Route() const override { return "evm"; }
  std::string Type() const override { return kTypeMsgSetAccName; }
  // A name not of 10 bytes: ErrInvalidRequest wrapped with
  // "name length must be 10". The owner is not checked.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override { return {Owner}; }
  std::vector<std::shared_ptr<sdk::types::Msg>> GetMsgs() const;

  struct Amino {
    uint64_t AccountNonce = 0;
    std::string Name;
    AminoAddress<AccAddress> Owner;
    ZYX_RECORD(Amino, "types.MsgSetAccName", ZYX_F(AccountNonce, "nonce"), ZYX_F(Name, "name"), ZYX_F(Owner, "owner"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSetAccName, "types.MsgSetAccName", ZYX_F(AccountNonce, "nonce"), ZYX_F(Name, "name"),
             ZYX_F(Owner, "owner"))
  ZYX_AMINO_OUT_OF_LINE(MsgSetAccName);
};

}  // namespace zyx::chain::evm::types
