/*
 * Registers the module's types by handing the codec to types::RegisterCodec.
 */
#include "framework/chain-app/x/params/module.h"

namespace zyx::sdk::params {

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

}  // namespace zyx::sdk::params
