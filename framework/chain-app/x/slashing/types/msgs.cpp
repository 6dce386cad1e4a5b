/*
 * Builds the signing-info store key, the module's errors, the unjail message and the codec they
 * share a module with. The message depends on that codec: GetSignBytes encodes through
 * ModuleCdc(), where RegisterCodec has given the type its name. ModuleCdc() and
 * RegisterModuleCodec() reach the same g_cdc object, so registering early and fetching on demand
 * lead to one codec.
 */
#include "framework/chain-app/x/slashing/types/msgs.h"

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::slashing::types {

// The prefix byte must come first to match the node's store layout: a 20-byte address gives a
// 21-byte key starting with 0x01.
std::vector<uint8_t> GetValidatorSigningInfoKey(const sdk::types::ConsAddress& addr) {
  std::vector<uint8_t> key;
  key.reserve(1 + addr.Bytes().size());
  key.push_back(kValidatorSigningInfoKey);
  key.insert(key.end(), addr.Bytes().begin(), addr.Bytes().end());
  return key;
}

// ---------------------------------------------------------------- errors

namespace {

// The order is fixed: the accessors below pick errors by position, and their published numbers are
// the position plus one, so index 6 is error 7. A text inserted in the middle would shift the ones
// after it.
constexpr const char* kTexts[] = {
    "address is not associated with any known validator",
    "validator does not exist for that address",
    "validator still jailed; cannot be unjailed",
    "validator not jailed; cannot be unjailed",
    "validator has no self-delegation; cannot be unjailed",
    "validator's self delegation less than minimum; cannot be unjailed",
    "no validator signing info found",

};
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);

}  // namespace

void RegisterErrors() { g_errors.Register(); }
errors::Error ErrNoValidatorForAddress() { return g_errors[0]; }
errors::Error ErrBadValidatorAddr() { return g_errors[1]; }
errors::Error ErrValidatorJailed() { return g_errors[2]; }
errors::Error ErrValidatorNotJailed() { return g_errors[3]; }
errors::Error ErrMissingSelfDelegation() { return g_errors[4]; }
errors::Error ErrSelfDelegationTooLowToUnjail() { return g_errors[5]; }
errors::Error ErrNoSigningInfoFound() { return g_errors[6]; }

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

// The JSON is sorted so that the signed bytes do not depend on field order. The registered type
// name is part of them, so renaming the type would change what signatures cover.
std::vector<uint8_t> MsgUnjail::GetSignBytes() const {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), *this));
  return {sorted.begin(), sorted.end()};
}

// The signer is derived from the validator address by reusing its bytes, so the message needs no
// separate sender field.
std::vector<sdk::types::AccAddress> MsgUnjail::GetSigners() const {
  return {sdk::types::AccAddress(ValidatorAddr.Bytes())};
}

errors::Result<MsgUnjail::Amino> MsgUnjail::MarshalAmino() const { return Amino{ValidatorAddr}; }

// Takes the address as decoded, even when empty; rejecting that is left to ValidateBasic.
errors::Error MsgUnjail::UnmarshalAmino(Amino a) {
  ValidatorAddr = std::move(a.ValidatorAddr.addr);
  return {};
}

// ---------------------------------------------------------------- codec

void RegisterCodec(amino::Codec& cdc) { cdc.RegisterConcrete<MsgUnjail>("halden-sdk/MsgUnjail"); }

namespace {
// constinit guarantees constant initialisation, so the object is ready before dynamic initialisers
// in other files run. The message and the key types are registered in one callback because a
// sealed codec takes no further types.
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
