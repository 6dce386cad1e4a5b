// The crisis module's client-side records: the message that reports a
// broken invariant (to halt the chain), the genesis record with the
// module's constant fee, the module's errors and its codec.
//
//   RegisterModule();   // start-up: errors, ModuleCdc
//   auto msg = NewMsgVerifyInvariant(sender, "bank", "total-supply");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::crisis::types {

using sdk::types::AccAddress;

inline constexpr std::string_view kModuleName = "crisis";
inline constexpr std::string_view kRouterKey = "crisis";
inline constexpr const char* kDefaultCodespace = "crisis";
// The parameter-store key of the constant fee (read by the node).
inline constexpr std::string_view kParamStoreKeyConstantFee = "ConstantFee";

void RegisterErrors();
errors::Error ErrNoSender();          // 1 "sender address is empty"
errors::Error ErrUnknownInvariant();  // 2 "unknown invariant"

class MsgVerifyInvariant final : public sdk::types::Msg {
 public:
  AccAddress Sender;
  std::string InvariantModuleName;
  std::string InvariantRoute;

  std::string Route() const override;
  std::string Type() const override;  // "verify_invariant"
  // ErrNoSender for an empty sender; the names are not looked at.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override;  // the sender
  // "<module>/<route>", joined as they are.
  std::string FullInvariantRoute() const;

  struct Amino {
    sdk::types::AminoAddress<AccAddress> Sender;
    std::string InvariantModuleName;
    std::string InvariantRoute;
    ZYX_RECORD(Amino, "types.MsgVerifyInvariant", ZYX_F(Sender, "sender"),
               ZYX_F(InvariantModuleName, "invariant_module_name"), ZYX_F(InvariantRoute, "invariant_route"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgVerifyInvariant, "types.MsgVerifyInvariant", ZYX_F(Sender, "sender"),
             ZYX_F(InvariantModuleName, "invariant_module_name"), ZYX_F(InvariantRoute, "invariant_route"))
};

MsgVerifyInvariant NewMsgVerifyInvariant(AccAddress sender, std::string module_name, std::string route);

struct GenesisState {
  sdk::types::Coin ConstantFee;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(ConstantFee, "constant_fee"))
};
// 1000 "zyx".
GenesisState DefaultGenesisState();
// "constant fee must be positive: %s" unless the fee's amount is above zero
// (a fee without an amount included); the denomination is not checked.
errors::Error ValidateGenesis(const GenesisState& data);

// MsgVerifyInvariant as "halden-sdk/MsgVerifyInvariant".
void RegisterCodec(amino::Codec& cdc);
// Start-up: a new codec, RegisterCodec, the key types, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();
// RegisterErrors, then RegisterModuleCodec.
void RegisterModule();

}  // namespace zyx::sdk::crisis::types
