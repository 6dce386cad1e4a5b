/*
 * Carries out the arithmetic and checks of the total-supply record and puts the module's types on
 * its codecs. A supply record is not edited by its operations: deflating, inflating and setting
 * the total each build a new shared record. Start-up goes through RegisterModule, which first adds
 * ModuleAccount to auth's codec and then builds the module's own sealed codec.
 */
#include "framework/chain-app/x/supply/types/supply.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/supply/types/account.h"
#include "libs/amino/json/register.h"
#include "libs/format/format.h"

namespace zyx::sdk::supply::types {

Supply NewSupply(Coins total) { return Supply(std::move(total)); }

std::shared_ptr<SupplyI> Supply::Deflate(const Coins& amount) const {
  // SafeSub reports a shortfall through its flag, so the flag is tested before rest is used: 10zyx
  // less 11zyx stops here.
  auto [rest, negative] = Total.SafeSub(amount);
  if (negative) throw errors::Panic("negative coin amount");
  return std::make_shared<Supply>(std::move(rest));
}

std::shared_ptr<SupplyI> Supply::Inflate(const Coins& amount) const {
  return std::make_shared<Supply>(Total.Add(amount));
}

std::shared_ptr<SupplyI> Supply::SetTotal(const Coins& total) const { return std::make_shared<Supply>(total); }

std::string Supply::MarshalYAML() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

std::string Supply::String() const { return MarshalYAML(); }

errors::Error Supply::ValidateBasic() const {
  if (!Total.IsValid()) return format::Errorf("invalid total supply: %s", Total.String());
  return {};
}

GenesisState DefaultGenesisState() { return GenesisState{Coins{}}; }

errors::Error ValidateGenesis(const GenesisState& data) { return NewSupply(data.Supply).ValidateBasic(); }

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<ModuleAccountI>();
  cdc.RegisterInterface<SupplyI>();
  cdc.RegisterConcrete<ModuleAccount>("halden-sdk/ModuleAccount");
  cdc.RegisterConcrete<Supply>("halden-sdk/Supply");
}

namespace {
std::once_flag g_auth_once;
// constinit has the object ready before dynamic initialisers run, so construction order across
// source files does not matter.
constinit codec::ModuleCodec g_cdc(
    [](amino::Codec& cdc) {
      RegisterCodec(cdc);
      codec::RegisterCrypto(cdc);
    },
    codec::ModuleCodec::kSealed);
}  // namespace

void RegisterAuthAccountTypes() {
  // Auth's codec is shared, so call_once keeps a second start-up call from registering the type
  // again.
  std::call_once(g_auth_once, [] { authtypes::RegisterAccountTypeCodec(ModuleAccount{}, "halden-sdk/ModuleAccount"); });
}

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

void RegisterModule() {
  RegisterAuthAccountTypes();
  RegisterModuleCodec();
}

}  // namespace zyx::sdk::supply::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::sdk::supply::types::Supply)
