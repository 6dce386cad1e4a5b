/*
 * Registers the module's concrete types under their amino names and keeps the one shared codec
 * that signing and sub-account decoding use.
 */
#include "chain/x/iam/types/codec.h"

#include <mutex>

#include "chain/x/iam/types/msgs.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::iam::types {

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<MsgSetPerm>("iam/MsgSetPerm");
  cdc.RegisterConcrete<MsgDelSubAcc>("iam/MsgDelSubAcc");
  cdc.RegisterConcrete<SubAccount>(kSubAccountName);
}

namespace {
// Constant-initialized, so no other file's static initializer can find it unconstructed.
constinit sdk::codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); },
                                        sdk::codec::ModuleCodec::kUnsealed);
}  // namespace

// The returned reference is dropped; the call is made for its set-up effect.
void RegisterModuleCodec() { g_cdc.Get(); }

amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::chain::iam::types
