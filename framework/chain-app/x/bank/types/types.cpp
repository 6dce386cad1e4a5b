/*
 * Implements the bank module's transfer messages from construction to signing. A message is
 * filled, checked by ValidateBasic, turned into sorted JSON for signing and, for the codec,
 * converted to a form with wrapped addresses. The single and multi transfers share the coin
 * checks, but build their sign bytes by different routes that must give the same layout. Two
 * file-level objects, the error table and the module codec, stand behind the accessors, and
 * RegisterModule prepares both at start-up.
 */
#include "framework/chain-app/x/bank/types/types.h"

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "framework/chain-app/types/sort_json.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::bank::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

// ---------------------------------------------------------------- errors

namespace {

// Position fixes the error code, one above the index: the outputs text at index 1 is code 2.
// Append new texts at the end, since an insertion shifts later codes and the indexes used by the
// accessors.
constexpr const char* kTexts[] = {"no inputs to send transaction", "no outputs to send transaction",
                                  "sum inputs != sum outputs", "send transactions are disabled"};
// Constant initialization means that static initializers in other units find the table already
// constructed.
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);

// The two coin checks every side of a transfer passes: a valid list, then
// all positive (the empty list is valid but not positive).
errors::Error CheckCoins(const Coins& coins) {
  // Both failures give the same error kind with the list's text, so 1zyx,1abc reads "invalid
  // coins: 1zyx,1abc" and an empty list leaves nothing after the colon.
  if (!coins.IsValid()) return sdkerrors::Wrap(sdkerrors::ErrInvalidCoins(), coins.String());
  if (!coins.IsAllPositive()) return sdkerrors::Wrap(sdkerrors::ErrInvalidCoins(), coins.String());
  return {};
}

errors::Error CheckSide(const AccAddress& addr, const Coins& coins, std::string_view missing) {
  if (addr.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), missing);
  return CheckCoins(coins);
}

// The codec's names of the two messages.
constexpr char kMsgSendName[] = "halden-sdk/MsgSend";
// These names appear in the sign bytes as the "type" value, so renaming one changes what is
// signed.
constexpr char kMsgMultiSendName[] = "halden-sdk/MsgMultiSend";

template <class M>
std::vector<uint8_t> SignBytesOf(const M& msg) {
  // Marshalling follows the record's field order; sorting then makes the bytes independent of it.
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
  return {sorted.begin(), sorted.end()};
}

}  // namespace

void RegisterErrors() { g_errors.Register(); }
errors::Error ErrNoInputs() { return g_errors[0]; }
errors::Error ErrNoOutputs() { return g_errors[1]; }
errors::Error ErrInputOutputMismatch() { return g_errors[2]; }
errors::Error ErrSendDisabled() { return g_errors[3]; }

// ---------------------------------------------------------------- MsgSend

MsgSend NewMsgSend(AccAddress from, AccAddress to, Coins amount) {
  MsgSend m;
  m.FromAddress = std::move(from);
  m.ToAddress = std::move(to);
  m.Amount = std::move(amount);
  return m;
}

std::string MsgSend::Route() const { return std::string(kRouterKey); }
std::string MsgSend::Type() const { return "send"; }

errors::Error MsgSend::ValidateBasic() const {
  if (FromAddress.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), "missing sender address");
  if (ToAddress.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), "missing recipient address");
  return CheckCoins(Amount);
}

std::vector<uint8_t> MsgSend::GetSignBytes() const {
  // The codec's JSON ({"type","value"}) in its sorted form, written directly:
  // every transfer's first check builds it.
  std::string out;
  // Only a first estimate: two coins reserve 192 + 128 = 320 bytes, and a longer text simply makes
  // the string grow.
  out.reserve(192 + 64 * Amount.items.size());
  // Keys are written in alphabetical order by hand: type, value, and inside it amount,
  // from_address, to_address. A new field must go in its sorted place, or the bytes differ from
  // the codec's sorted JSON.
  out += R"({"type":)";
  sdk::types::AppendSortedString(out, kMsgSendName);
  out += R"(,"value":{"amount":)";
  Amount.AppendSortedJSON(out);
  out += R"(,"from_address":)";
  // The helper writes the quotes too, which is why the literals around it have none.
  sdk::types::AppendSortedString(out, FromAddress.String());
  out += R"(,"to_address":)";
  sdk::types::AppendSortedString(out, ToAddress.String());
  out += "}}";
  return {out.begin(), out.end()};
}
std::vector<AccAddress> MsgSend::GetSigners() const { return {FromAddress}; }

errors::Result<MsgSend::Amino> MsgSend::MarshalAmino() const { return Amino{FromAddress, ToAddress, Amount}; }

// Replaces all three fields and reports no error of its own; a decoded message still needs
// ValidateBasic.
errors::Error MsgSend::UnmarshalAmino(Amino a) {
  FromAddress = std::move(a.FromAddress.addr);
  ToAddress = std::move(a.ToAddress.addr);
  Amount = std::move(a.Amount);
  return {};
}

// ---------------------------------------------------------------- Input, Output

errors::Error Input::ValidateBasic() const { return CheckSide(Address, Coins, "input address missing"); }
// Here Coins is the member, which hides the type of the same name.
errors::Result<IOFields> Input::MarshalAmino() const { return IOFields{Address, Coins}; }
errors::Error Input::UnmarshalAmino(IOFields a) {
  Address = std::move(a.Address.addr);
  Coins = std::move(a.Coins);
  return {};
}

errors::Error Output::ValidateBasic() const { return CheckSide(Address, Coins, "output address missing"); }
errors::Result<IOFields> Output::MarshalAmino() const { return IOFields{Address, Coins}; }
errors::Error Output::UnmarshalAmino(IOFields a) {
  Address = std::move(a.Address.addr);
  Coins = std::move(a.Coins);
  return {};
}

errors::Error ValidateInputsOutputs(const std::vector<Input>& inputs, const std::vector<Output>& outputs) {
  Coins total_in, total_out;
  for (const auto& in : inputs) {
    // The check must precede Add, so that only valid, positive lists enter the totals.
    if (auto err = in.ValidateBasic()) return err;
    total_in = total_in.Add(in.Coins);
  }
  for (const auto& out : outputs) {
    if (auto err = out.ValidateBasic()) return err;
    total_out = total_out.Add(out.Coins);
  }
  // Inputs of 10zyx and 5zyx match one output of 15zyx; how the sum is split does not matter.
  if (!total_in.IsEqual(total_out)) return ErrInputOutputMismatch();
  return {};
}

// ---------------------------------------------------------------- MsgMultiSend

std::string MsgMultiSend::Route() const { return std::string(kRouterKey); }
std::string MsgMultiSend::Type() const { return "multisend"; }

errors::Error MsgMultiSend::ValidateBasic() const {
  // Emptiness is tested here because ValidateInputsOutputs has no count check: two empty vectors
  // would skip both loops.
  if (Inputs.empty()) return ErrNoInputs();
  if (Outputs.empty()) return ErrNoOutputs();
  return ValidateInputsOutputs(Inputs, Outputs);
}

std::vector<uint8_t> MsgMultiSend::GetSignBytes() const { return SignBytesOf(*this); }

std::vector<AccAddress> MsgMultiSend::GetSigners() const {
  std::vector<AccAddress> signers;
  signers.reserve(Inputs.size());
  for (const auto& in : Inputs) signers.push_back(in.Address);
  return signers;
}

// ---------------------------------------------------------------- genesis

GenesisState DefaultGenesisState() { return GenesisState{true}; }
// A lone bool has no invalid setting; a field with a restricted range would need its check here.
errors::Error ValidateGenesis(const GenesisState&) { return {}; }

// ---------------------------------------------------------------- codec

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<MsgSend>(kMsgSendName);
  cdc.RegisterConcrete<MsgMultiSend>(kMsgMultiSendName);
}

namespace {
constinit codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); }, codec::ModuleCodec::kSealed);
}  // namespace

// The result is dropped: the call is made so that the codec is built at start-up rather than at
// first use.
void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

void RegisterModule() {
  RegisterErrors();
  RegisterModuleCodec();
}

}  // namespace zyx::sdk::bank::types

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::sdk::bank::types::MsgSend)
ZYX_RECORD_DEFINE(zyx::sdk::bank::types::MsgMultiSend)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::bank::types::MsgSend)
ZYX_AMINO_DEFINE(zyx::sdk::bank::types::MsgMultiSend)
ZYX_AMINO_DEFINE(zyx::sdk::bank::types::GenesisState)
