// Gov's own codec ModuleCdc (never sealed) and the module's start-up.
//
// Start-up (RegisterModule, idempotent): ModuleCdc is created, the "gov"
// errors registered, the defaults set, the valid proposal types made
// {"Text"} and RegisterCodec run on ModuleCdc. Modules with proposal
// contents register theirs afterwards with RegisterProposalType and
// RegisterProposalTypeCodec. ModuleCdc serves the messages' sign bytes,
// GenesisState.Equal and gov's genesis JSON.
#pragma once

#include <string>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

// Registers, in this order: the Content interface, "halden-sdk/MsgSubmitProposal",
// "halden-sdk/MsgDeposit", "halden-sdk/MsgVote", "halden-sdk/TextProposal".
void RegisterCodec(amino::Codec& cdc);

void RegisterModule();
amino::Codec& ModuleCdc();  // runs RegisterModule

// A concrete content type on ModuleCdc under `name`; a duplicate name or
// type is fatal (the codec's own rule).
template <class T>
void RegisterProposalTypeCodec(const T& /*sample*/, std::string name) {
  ModuleCdc().RegisterConcrete<T>(std::move(name));
}

// The defaults set at start-up.
const sdk::types::Int& DefaultMinDepositTokens();  // 10 x 10^18
const sdk::types::Dec& DefaultQuorum();            // 0.334
const sdk::types::Dec& DefaultThreshold();         // 0.5
const sdk::types::Dec& DefaultVeto();              // 0.334

}  // namespace zyx::sdk::gov::types
