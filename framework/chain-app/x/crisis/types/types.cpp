/*
 * Builds, checks and encodes the message that reports a broken invariant, and holds the default
 * genesis with its fee check. Sign bytes go through the module codec, which is made from
 * RegisterCodec plus the crypto types, so the message's registered name becomes part of what is
 * signed. RegisterModule sets up the error table first and the codec second.
 */
#include "framework/chain-app/x/crisis/types/types.h"

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "framework/chain-app/types/sort_json.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/format/format.h"

namespace zyx::sdk::crisis::types {

namespace {

// Order matters: the position decides both the index used by the accessors and the error code, so
// index 1 is the unknown invariant with code 2.
constexpr const char* kTexts[] = {"sender address is empty", "unknown invariant"};
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);

}  // namespace

void RegisterErrors() { g_errors.Register(); }
errors::Error ErrNoSender() { return g_errors[0]; }
errors::Error ErrUnknownInvariant() { return g_errors[1]; }

MsgVerifyInvariant NewMsgVerifyInvariant(AccAddress sender, std::string module_name, std::string route) {
  MsgVerifyInvariant m;
  m.Sender = std::move(sender);
  m.InvariantModuleName = std::move(module_name);
  m.InvariantRoute = std::move(route);
  return m;
}

std::string MsgVerifyInvariant::Route() const { return std::string(kRouterKey); }
std::string MsgVerifyInvariant::Type() const { return "verify_invariant"; }

errors::Error MsgVerifyInvariant::ValidateBasic() const {
  if (Sender.Empty()) return ErrNoSender();
  return {};
}

std::vector<uint8_t> MsgVerifyInvariant::GetSignBytes() const {
  // Sorting fixes the key order, so the signed bytes do not depend on how the fields are declared:
  // sender is declared first yet comes out last.
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), *this));
  return {sorted.begin(), sorted.end()};
}

std::vector<AccAddress> MsgVerifyInvariant::GetSigners() const { return {Sender}; }
std::string MsgVerifyInvariant::FullInvariantRoute() const { return InvariantModuleName + "/" + InvariantRoute; }

errors::Result<MsgVerifyInvariant::Amino> MsgVerifyInvariant::MarshalAmino() const {
  return Amino{Sender, InvariantModuleName, InvariantRoute};
}

errors::Error MsgVerifyInvariant::UnmarshalAmino(Amino a) {
  // The wire record wraps the address; addr takes the bare AccAddress out of it.
  Sender = std::move(a.Sender.addr);
  InvariantModuleName = std::move(a.InvariantModuleName);
  InvariantRoute = std::move(a.InvariantRoute);
  return {};
}

GenesisState DefaultGenesisState() { return GenesisState{sdk::types::NewInt64Coin("zyx", 1000)}; }

errors::Error ValidateGenesis(const GenesisState& data) {
  const auto& fee = data.ConstantFee;
  // The nil test comes first, so IsPositive is not asked about a fee that has no amount.
  if (fee.amount.IsNil() || !fee.IsPositive()) {
    return format::Errorf("constant fee must be positive: %s", fee.String());
  }
  return {};
}

void RegisterCodec(amino::Codec& cdc) { cdc.RegisterConcrete<MsgVerifyInvariant>("halden-sdk/MsgVerifyInvariant"); }

namespace {
// constinit rules out dynamic initialization, so this object is ready before the constructors of
// other globals run.
constinit codec::ModuleCodec g_cdc(
    [](amino::Codec& cdc) {
      RegisterCodec(cdc);
      codec::RegisterCrypto(cdc);
    },
    codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

void RegisterModule() {
  RegisterErrors();
  RegisterModuleCodec();
}

}  // namespace zyx::sdk::crisis::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::sdk::crisis::types::MsgVerifyInvariant)
