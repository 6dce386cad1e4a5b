// The IAM messages: a main account grants permissions to a sub-account
// (MsgSetPerm) or deletes it (MsgDelSubAcc). Route "iam"; the sign bytes are
// the sorted compact ModuleCdc JSON {"type":"iam/Msg...","value":{...}}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/types/perm.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::chain::iam::types {

using chain::types::PermValues;
using sdk::types::AccAddress;
using sdk::types::AminoAddress;

// Both messages return this from Route, so Type is what tells them apart.
inline constexpr const char* kRouterKey = "iam";
// Second segment of the path "custom/iam/subacc/..." that SubAccountRetriever queries; the REST
// handler uses its store_name argument there instead.
inline constexpr const char* kQuerierRoute = "iam";
// Also the last segment of the matching REST route, which is spelled out separately, so changing
// this constant leaves the URL as it is.
inline constexpr const char* kTypeMsgSetPerm = "setperm";
inline constexpr const char* kTypeMsgDelSubAcc = "delacc";

// A default-constructed message has empty addresses, so it fails ValidateBasic until both are set.
class MsgSetPerm final : public sdk::types::Msg {
 public:
  uint64_t AccountNonce = 0;  // the main account's sequence
  // Permission numbers in the order given, possibly none. The sign bytes show them by name, for
  // example 1 as "PermTransferMainCoin".
  PermValues Perms;
  AccAddress MainAddr;
  AccAddress SubAddr;

  std::string Route() const override { return kRouterKey; }
  std::string Type() const override { return kTypeMsgSetPerm; }
  // The main account is the sole signer; the sub-account does not have to agree.
  std::vector<AccAddress> GetSigners() const override { return {MainAddr}; }
  std::vector<uint8_t> GetSignBytes() const override;
  // Empty main address, empty sub address, equal addresses, a permission
  // outside 1 to 8: the first that applies. Duplicates and order pass.
  errors::Error ValidateBasic() const override;
  // One element holding a copy, so later changes to this message do not reach the returned one.
  std::vector<std::shared_ptr<sdk::types::Msg>> GetMsgs() const;

  // The form the codec encodes in place of the message itself: MarshalAmino copies into it,
  // UnmarshalAmino moves out of it. Amino numbers binary fields by position, so reordering these
  // would change the encoded bytes.
  struct Amino {
    uint64_t AccountNonce = 0;
    PermValues Perms;
    AminoAddress<AccAddress> MainAddr;
    AminoAddress<AccAddress> SubAddr;
    ZYX_RECORD(Amino, "types.MsgSetPerm", ZYX_F(AccountNonce, "nonce"), ZYX_F(Perms, "perms"),
               ZYX_F(MainAddr, "main_addr"), ZYX_F(SubAddr, "sub_addr"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSetPerm, "types.MsgSetPerm", ZYX_F(AccountNonce, "nonce"), ZYX_F(Perms, "perms"),
             ZYX_F(MainAddr, "main_addr"), ZYX_F(SubAddr, "sub_addr"))
};

// Does no validation; an invalid permission or address is stored as given.
MsgSetPerm NewMsgSetPerm(uint64_t nonce, PermValues perms, AccAddress main_addr, AccAddress sub_addr);

class MsgDelSubAcc final : public sdk::types::Msg {
 public:
  // The main account's sequence, which the REST handler fetches from the node; ValidateBasic does
  // not look at it.
  uint64_t AccountNonce = 0;
  AccAddress MainAddr;
  AccAddress SubAddr;

  std::string Route() const override { return kRouterKey; }
  std::string Type() const override { return kTypeMsgDelSubAcc; }
  std::vector<AccAddress> GetSigners() const override { return {MainAddr}; }
  std::vector<uint8_t> GetSignBytes() const override;
  // The address checks of MsgSetPerm.
  errors::Error ValidateBasic() const override;
  std::vector<std::shared_ptr<sdk::types::Msg>> GetMsgs() const;

  // Plays the same part as the record in MsgSetPerm; with no permissions, sub_addr is the third
  // field here and not the fourth.
  struct Amino {
    uint64_t AccountNonce = 0;
    AminoAddress<AccAddress> MainAddr;
    AminoAddress<AccAddress> SubAddr;
    ZYX_RECORD(Amino, "types.MsgDelSubAcc", ZYX_F(AccountNonce, "nonce"), ZYX_F(MainAddr, "main_addr"),
               ZYX_F(SubAddr, "sub_addr"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgDelSubAcc, "types.MsgDelSubAcc", ZYX_F(AccountNonce, "nonce"), ZYX_F(MainAddr, "main_addr"),
             ZYX_F(SubAddr, "sub_addr"))
};

MsgDelSubAcc NewMsgDelSubAcc(uint64_t nonce, AccAddress main_addr, AccAddress sub_addr);

}  // namespace zyx::chain::iam::types
