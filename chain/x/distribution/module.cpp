/*
 * Forwards to the framework's distribution module, choosing Copy::kChain for both codec functions;
 * the proposal handler is the framework's own, with no copy to choose.
 */
#include "chain/x/distribution/module.h"

namespace zyx::chain::distribution {

const amino::Codec& ModuleCdc() { return sdk::distribution::types::ModuleCdc(sdk::distribution::types::Copy::kChain); }

void RegisterCodec(amino::Codec& cdc) {
  sdk::distribution::types::RegisterCodec(cdc, sdk::distribution::types::Copy::kChain);
}

const sdk::gov::client::ProposalHandler& ProposalHandler() { return sdk::distribution::ProposalHandler(); }

}  // namespace zyx::chain::distribution
