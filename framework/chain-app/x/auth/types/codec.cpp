#include "framework/chain-app/x/auth/types/codec.h"

#include <memory>
#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::auth::types {

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<GenesisAccount>();
  cdc.RegisterInterface<Account>();
  cdc.RegisterConcrete<BaseAccount>("halden-sdk/Account");
  cdc.RegisterConcrete<StdTx>("halden-sdk/StdTx");
}

namespace {
std::once_flag g_once;
amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterModuleCodec() {
  std::call_once(g_once, [] {
    (void)EmptyCodeHash();
    auto cdc = codec::New();
    RegisterCodec(*cdc);
    codec::RegisterCrypto(*cdc);
    g_cdc = cdc.release();  // lives for the process, never sealed
  });
}

amino::Codec& ModuleCdc() {
  RegisterModuleCodec();
  return *g_cdc;
}

}  // namespace zyx::sdk::auth::types
