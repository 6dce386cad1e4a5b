/*
 * Registers the vesting account types under the names that tag them in codec JSON. RegisterCodec
 * adds them to a codec the caller supplies, and the module's own sealed codec is filled through
 * it. RegisterAuthAccountTypes separately adds the four concrete types to the auth module's codec
 * under the same names.
 */
#include "framework/chain-app/x/auth/vesting/types/codec.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/account.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::auth::vesting::types {

namespace {
// These names are written into the JSON, so changing one makes records written under the old name
// unreadable.
constexpr const char* kBaseName = "halden-sdk/BaseVestingAccount";
constexpr const char* kContinuousName = "halden-sdk/ContinuousVestingAccount";
constexpr const char* kDelayedName = "halden-sdk/DelayedVestingAccount";
constexpr const char* kPeriodicName = "halden-sdk/PeriodicVestingAccount";

std::once_flag g_auth_once;
}  // namespace

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<VestingAccount>();
  cdc.RegisterConcrete<BaseVestingAccount>(kBaseName);
  cdc.RegisterConcrete<ContinuousVestingAccount>(kContinuousName);
  cdc.RegisterConcrete<DelayedVestingAccount>(kDelayedName);
  cdc.RegisterConcrete<PeriodicVestingAccount>(kPeriodicName);
}

namespace {
// constinit makes the compiler reject any run-time initialisation, so the object is ready before
// other static initialisers run.
constinit codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); }, codec::ModuleCodec::kSealed);
}  // namespace

void RegisterVestingCodec() { g_cdc.Get(); }

const amino::Codec& VestingCdc() { return g_cdc.Get(); }

void RegisterAuthAccountTypes() {
  std::call_once(g_auth_once, [] {
    authtypes::RegisterAccountTypeCodec(BaseVestingAccount{}, kBaseName);
    authtypes::RegisterAccountTypeCodec(ContinuousVestingAccount{}, kContinuousName);
    authtypes::RegisterAccountTypeCodec(DelayedVestingAccount{}, kDelayedName);
    authtypes::RegisterAccountTypeCodec(PeriodicVestingAccount{}, kPeriodicName);
  });
}

}  // namespace zyx::sdk::auth::vesting::types
