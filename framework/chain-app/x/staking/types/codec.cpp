#include "framework/chain-app/x/staking/types/codec.h"

#include <memory>
#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<MsgCreateValidator>("halden-sdk/MsgCreateValidator");
  cdc.RegisterConcrete<MsgEditValidator>("halden-sdk/MsgEditValidator");
  cdc.RegisterConcrete<MsgDelegate>("halden-sdk/MsgDelegate");
  cdc.RegisterConcrete<MsgUndelegate>("halden-sdk/MsgUndelegate");
  cdc.RegisterConcrete<MsgBeginRedelegate>("halden-sdk/MsgBeginRedelegate");
}

namespace {
std::once_flag g_once;
const amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterModuleCodec() {
  std::call_once(g_once, [] {
    auto cdc = codec::New();
    RegisterCodec(*cdc);
    codec::RegisterCrypto(*cdc);
    cdc->Seal();
    g_cdc = cdc.release();  // lives for the process
  });
}

const amino::Codec& ModuleCdc() {
  RegisterModuleCodec();
  return *g_cdc;
}

}  // namespace zyx::sdk::staking::types
