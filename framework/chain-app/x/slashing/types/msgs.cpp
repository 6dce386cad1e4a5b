#include "framework/chain-app/x/slashing/types/msgs.h"

#include <array>
#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::slashing::types {

std::vector<uint8_t> GetValidatorSigningInfoKey(const sdk::types::ConsAddress& addr) {
  std::vector<uint8_t> key;
  key.reserve(1 + addr.Bytes().size());
  key.push_back(kValidatorSigningInfoKey);
  key.insert(key.end(), addr.Bytes().begin(), addr.Bytes().end());
  return key;
}

// ---------------------------------------------------------------- errors

namespace {

const std::array<errors::Error, 7>& ErrorTable() {
  static const auto* table = [] {
    constexpr std::array<const char*, 7> kTexts = {
        "address is not associated with any known validator",
        "validator does not exist for that address",
        "validator still jailed; cannot be unjailed",
        "validator not jailed; cannot be unjailed",
        "validator has no self-delegation; cannot be unjailed",
        "validator's self delegation less than minimum; cannot be unjailed",
        "no validator signing info found",
    };
    auto* t = new std::array<errors::Error, 7>();  // registered errors live for the process
    for (size_t i = 0; i < kTexts.size(); ++i) {
      (*t)[i] = sdk::types::errors::Register(kDefaultCodespace, static_cast<uint32_t>(i + 1), kTexts[i]);
    }
    return t;
  }();
  return *table;
}

}  // namespace

void RegisterErrors() { (void)ErrorTable(); }
errors::Error ErrNoValidatorForAddress() { return ErrorTable()[0]; }
errors::Error ErrBadValidatorAddr() { return ErrorTable()[1]; }
errors::Error ErrValidatorJailed() { return ErrorTable()[2]; }
errors::Error ErrValidatorNotJailed() { return ErrorTable()[3]; }
errors::Error ErrMissingSelfDelegation() { return ErrorTable()[4]; }
errors::Error ErrSelfDelegationTooLowToUnjail() { return ErrorTable()[5]; }
errors::Error ErrNoSigningInfoFound() { return ErrorTable()[6]; }

// ---------------------------------------------------------------- MsgUnjail

MsgUnjail NewMsgUnjail(sdk::types::ValAddress validator) {
  MsgUnjail m;
  m.ValidatorAddr = std::move(validator);
  return m;
}

std::string MsgUnjail::Route() const { return std::string(kRouterKey); }
std::string MsgUnjail::Type() const { return "unjail"; }

errors::Error MsgUnjail::ValidateBasic() const {
  if (ValidatorAddr.Empty()) return ErrBadValidatorAddr();
  return {};
}

std::vector<uint8_t> MsgUnjail::GetSignBytes() const {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), *this));
  return {sorted.begin(), sorted.end()};
}

std::vector<sdk::types::AccAddress> MsgUnjail::GetSigners() const {
  return {sdk::types::AccAddress(ValidatorAddr.Bytes())};
}

errors::Result<MsgUnjail::Amino> MsgUnjail::MarshalAmino() const { return Amino{ValidatorAddr}; }

errors::Error MsgUnjail::UnmarshalAmino(Amino a) {
  ValidatorAddr = std::move(a.ValidatorAddr.addr);
  return {};
}

// ---------------------------------------------------------------- codec

void RegisterCodec(amino::Codec& cdc) { cdc.RegisterConcrete<MsgUnjail>("halden-sdk/MsgUnjail"); }

namespace {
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

}  // namespace zyx::sdk::slashing::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::sdk::slashing::types::MsgUnjail)
