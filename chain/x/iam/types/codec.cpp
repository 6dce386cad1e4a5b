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
std::once_flag g_once;
amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterModuleCodec() {
  std::call_once(g_once, [] {
    auto cdc = sdk::codec::New();
    RegisterCodec(*cdc);
    g_cdc = cdc.release();  // lives for the process
  });
}

amino::Codec& ModuleCdc() {
  RegisterModuleCodec();
  return *g_cdc;
}

}  // namespace zyx::chain::iam::types
