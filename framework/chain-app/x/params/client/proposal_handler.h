// The parameter-change proposal kind as governance takes it: the
// `param-change` command for `tx gov submit-proposal` and the REST
// sub-route "param_change" under /gov/proposals.
//
//   auto gov = gov::NewAppModuleBasic({params::client::ProposalHandler(), ...});
#pragma once

#include "framework/chain-app/x/gov/client/proposal_handler.h"

namespace zyx::sdk::params::client {

// Start-up: builds the handler from cli::GetCmdSubmitProposal and
// rest::ProposalRESTHandler. Idempotent; ProposalHandler runs it.
void RegisterProposalHandler();

const gov::client::ProposalHandler& ProposalHandler();

}  // namespace zyx::sdk::params::client
