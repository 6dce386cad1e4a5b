/*
 * Holds the one sealed codec for genesis transactions; both functions go through the same Get, so
 * either may come first.
 */
#include "framework/chain-app/x/genutil/types/codec.h"

#include <memory>
#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"

namespace zyx::sdk::genutil::types {
namespace {
// constinit rules out dynamic initialization of this object, so initializers in other source files
// can use it regardless of their order.
constinit codec::ModuleCodec g_cdc(
    [](amino::Codec& cdc) {
      staking::types::RegisterCodec(cdc);
      auth::types::RegisterCodec(cdc);
      sdk::types::RegisterCodec(cdc);
      codec::RegisterCrypto(cdc);
    },
    codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::sdk::genutil::types
