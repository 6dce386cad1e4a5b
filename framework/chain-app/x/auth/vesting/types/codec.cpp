#include "framework/chain-app/x/auth/vesting/types/codec.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/account.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::auth::vesting::types {

namespace {
constexpr const char* kBaseName = "halden-sdk/BaseVestingAccount";
constexpr const char* kContinuousName = "halden-sdk/ContinuousVestingAccount";
constexpr const char* kDelayedName = "halden-sdk/DelayedVestingAccount";
constexpr const char* kPeriodicName = "halden-sdk/PeriodicVestingAccount";

std::once_flag g_cdc_once;
std::once_flag g_auth_once;
amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<VestingAccount>();
  cdc.RegisterConcrete<BaseVestingAccount>(kBaseName);
  cdc.RegisterConcrete<ContinuousVestingAccount>(kContinuousName);
  cdc.RegisterConcrete<DelayedVestingAccount>(kDelayedName);
  cdc.RegisterConcrete<PeriodicVestingAccount>(kPeriodicName);
}

void RegisterVestingCodec() {
  std::call_once(g_cdc_once, [] {
    auto cdc = codec::New();
    RegisterCodec(*cdc);
    cdc->Seal();
    g_cdc = cdc.release();  // lives for the process
  });
}

const amino::Codec& VestingCdc() {
  RegisterVestingCodec();
  return *g_cdc;
}

void RegisterAuthAccountTypes() {
  std::call_once(g_auth_once, [] {
    authtypes::RegisterAccountTypeCodec(BaseVestingAccount{}, kBaseName);
    authtypes::RegisterAccountTypeCodec(ContinuousVestingAccount{}, kContinuousName);
    authtypes::RegisterAccountTypeCodec(DelayedVestingAccount{}, kDelayedName);
    authtypes::RegisterAccountTypeCodec(PeriodicVestingAccount{}, kPeriodicName);
  });
}

}  // namespace zyx::sdk::auth::vesting::types
