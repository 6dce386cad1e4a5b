// The bank module's client-side records: the two transfer messages with
// their checks, sign bytes and signers, the genesis record, the balance
// query's request record, the module's errors and its codec.
//
//   RegisterModule();                           // start-up: errors, ModuleCdc
//   auto msg = NewMsgSend(from, to, coins);
//   if (auto err = msg.ValidateBasic()) ...;    // "invalid address: missing sender address", ...
//
// Sign bytes are the sorted compact JSON of the message under ModuleCdc:
// {"type":"halden-sdk/MsgSend","value":{"amount":[...],"from_address":...,"to_address":...}}.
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
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::bank::types {

using sdk::types::AccAddress;
using sdk::types::AminoAddress;
using sdk::types::Coins;

inline constexpr std::string_view kModuleName = "bank";
inline constexpr std::string_view kRouterKey = "bank";
inline constexpr std::string_view kQuerierRoute = "bank";
inline constexpr const char* kDefaultCodespace = "bank";
inline constexpr const char* kQueryBalance = "balances";

// The parameter-store key of the send switch; read by the node only.
inline constexpr std::string_view kParamStoreKeySendEnabled = "sendenabled";

// ------------------------------------------------------------------ errors
// Registers the four errors under "bank" once. Idempotent; every accessor
// calls it.
void RegisterErrors();
errors::Error ErrNoInputs();             // 1
errors::Error ErrNoOutputs();            // 2
errors::Error ErrInputOutputMismatch();  // 3
errors::Error ErrSendDisabled();         // 4 (the node's)

// ------------------------------------------------------------------ messages
class MsgSend final : public sdk::types::Msg {
 public:
  AccAddress FromAddress;
  AccAddress ToAddress;
  Coins Amount;

  std::string Route() const override;
  std::string Type() const override;  // "send"
  // Sender, recipient, amount valid, amount positive: the first failure.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<AccAddress> GetSigners() const override;  // the sender

  // The binary and codec-JSON form: the addresses as bytes / bech32.
  struct Amino {
    AminoAddress<AccAddress> FromAddress;
    AminoAddress<AccAddress> ToAddress;
    Coins Amount;
    ZYX_RECORD(Amino, "types.MsgSend", ZYX_F(FromAddress, "from_address"), ZYX_F(ToAddress, "to_address"),
               ZYX_F(Amount, "amount"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSend, "types.MsgSend", ZYX_F(FromAddress, "from_address"), ZYX_F(ToAddress, "to_address"),
             ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(MsgSend);
};

MsgSend NewMsgSend(AccAddress from, AccAddress to, Coins amount);

// One side of a multi-send: an address and its coins. Input and Output
// share the form; only their checks' texts differ.
struct IOFields {
  AminoAddress<AccAddress> Address;
  sdk::types::Coins Coins;
  ZYX_RECORD(IOFields, "types.IOFields", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"))
};

struct Input {
  AccAddress Address;
  sdk::types::Coins Coins;

  // "invalid address: input address missing", then the coin checks.
  errors::Error ValidateBasic() const;
  errors::Result<IOFields> MarshalAmino() const;
  errors::Error UnmarshalAmino(IOFields a);
  ZYX_RECORD(Input, "types.Input", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"))
};

struct Output {
  AccAddress Address;
  sdk::types::Coins Coins;

  // "invalid address: output address missing", then the coin checks.
  errors::Error ValidateBasic() const;
  errors::Result<IOFields> MarshalAmino() const;
  errors::Error UnmarshalAmino(IOFields a);
  ZYX_RECORD(Output, "types.Output", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"))
};

class MsgMultiSend final : public sdk::types::Msg {
 public:
  std::vector<Input> Inputs;
  std::vector<Output> Outputs;

  std::string Route() const override;
  std::string Type() const override;  // "multisend"
  // ErrNoInputs, ErrNoOutputs (both unwrapped), then ValidateInputsOutputs.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  // One per input, in input order (an address in two inputs comes twice).
  std::vector<AccAddress> GetSigners() const override;

  ZYX_RECORD(MsgMultiSend, "types.MsgMultiSend", ZYX_F(Inputs, "inputs"), ZYX_F(Outputs, "outputs"))
  ZYX_AMINO_OUT_OF_LINE(MsgMultiSend);
};

// Each input's and then each output's own check (the first failure), then
// the two totals compared: ErrInputOutputMismatch when they differ in any
// denomination or amount.
errors::Error ValidateInputsOutputs(const std::vector<Input>& inputs, const std::vector<Output>& outputs);

// ------------------------------------------------------------------ genesis and queries
struct GenesisState {
  bool SendEnabled = false;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(SendEnabled, "send_enabled"))
  ZYX_AMINO_OUT_OF_LINE(GenesisState);
};
GenesisState DefaultGenesisState();                       // sending enabled
errors::Error ValidateGenesis(const GenesisState& data);  // accepts every record

// The request of custom/bank/balances: {"Address": bech32}.
struct QueryBalanceParams {
  AccAddress Address;
  ZYX_RECORD(QueryBalanceParams, "types.QueryBalanceParams", ZYX_F(Address))
};

// ------------------------------------------------------------------ codec
// MsgSend as "halden-sdk/MsgSend", then MsgMultiSend as "halden-sdk/MsgMultiSend".
void RegisterCodec(amino::Codec& cdc);
// Start-up: a new codec, RegisterCodec, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();
// RegisterErrors, then RegisterModuleCodec.
void RegisterModule();

}  // namespace zyx::sdk::bank::types
