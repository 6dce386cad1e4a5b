/*
 * Registers the staking messages on a given codec and holds the one module codec, built from that
 * same registration plus the key types. Start-up and later readers both go through g_cdc.Get, so
 * they reach the same codec.
 */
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
// Constant initialisation makes the holder usable even from other units' static initialisers.
constinit codec::ModuleCodec g_cdc(
    [](amino::Codec& cdc) {
      RegisterCodec(cdc);
      codec::RegisterCrypto(cdc);
    },
    codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::sdk::staking::types
