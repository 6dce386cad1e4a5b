/*
 * Registers the auth types on a given codec and keeps the module's own shared codec. That codec is
 * set up with the same RegisterCodec plus the key types, and RegisterModuleCodec is just an early
 * ModuleCdc call with the result dropped.
 */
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
// constinit rules out a dynamic initializer, so start-up code in other units can use g_cdc
// whatever the order of static initialization. It stays unsealed because RegisterAccountTypeCodec
// adds types later.
constinit codec::ModuleCodec g_cdc(
    [](amino::Codec& cdc) {
      (void)EmptyCodeHash();
      RegisterCodec(cdc);
      codec::RegisterCrypto(cdc);
    },
    codec::ModuleCodec::kUnsealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::sdk::auth::types
