// The params module's codec and start-up.
//
// Start-up (RegisterModule, idempotent, after governance's own): the six
// "params" errors; ModuleCdc, a new codec with ParameterChangeProposal on
// it, sealed; the proposal type "ParameterChange" added to governance's
// valid set and ParameterChangeProposal registered on governance's codec,
// so that a MsgSubmitProposal carrying it checks and signs.
#pragma once

#include "libs/amino/amino.h"

namespace zyx::sdk::params::types {

inline constexpr const char* kParameterChangeProposalName = "halden-sdk/ParameterChangeProposal";

// ParameterChangeProposal under "halden-sdk/ParameterChangeProposal".
void RegisterCodec(amino::Codec& cdc);

void RegisterModule();
// The sealed module codec (runs RegisterModule).
const amino::Codec& ModuleCdc();

}  // namespace zyx::sdk::params::types
