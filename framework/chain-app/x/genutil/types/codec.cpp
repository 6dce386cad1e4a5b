#include "framework/chain-app/x/genutil/types/codec.h"

#include <memory>
#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"

namespace zyx::sdk::genutil::types {
namespace {
std::once_flag g_once;
const amino::Codec* g_cdc = nullptr;
}  // namespace

void RegisterModuleCodec() {
  std::call_once(g_once, [] {
    auto cdc = codec::New();
    staking::types::RegisterCodec(*cdc);
    auth::types::RegisterCodec(*cdc);
    sdk::types::RegisterCodec(*cdc);
    codec::RegisterCrypto(*cdc);
    cdc->Seal();
    g_cdc = cdc.release();  // lives for the process
  });
}

const amino::Codec& ModuleCdc() {
  RegisterModuleCodec();
  return *g_cdc;
}

}  // namespace zyx::sdk::genutil::types
