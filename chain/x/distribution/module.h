// The chain's copy of the distribution module: the one the application
// registers. It shares the framework copy's implementation and registered
// errors; its codec also names MsgFundCommunityPool.
#pragma once

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/distribution/module.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/distribution/types/msgs.h"

namespace zyx::chain::distribution {

class AppModuleBasic final : public sdk::distribution::AppModuleBasic {
 public:
  AppModuleBasic() : sdk::distribution::AppModuleBasic(sdk::distribution::types::Copy::kChain) {}
};

// What the EVM's distribution contract builds its reward messages with.
using sdk::distribution::types::NewMsgWithdrawDelegatorReward;

// The chain copy's sealed module codec.
const amino::Codec& ModuleCdc();
void RegisterCodec(amino::Codec& cdc);
// Governance's community-pool-spend entry, handed to gov's module basic.
const sdk::gov::client::ProposalHandler& ProposalHandler();

}  // namespace zyx::chain::distribution
