// The error codes of the codespace "gov".
#pragma once

#include "libs/errors/errors.h"

namespace zyx::sdk::gov::types {

inline constexpr const char* kCodespace = "gov";

// Start-up: registers the eight errors in code order. Idempotent; every
// accessor below runs it.
void RegisterErrors();

errors::Error ErrUnknownProposal();          // 1 "unknown proposal"
errors::Error ErrInactiveProposal();         // 2 "inactive proposal"
errors::Error ErrAlreadyActiveProposal();    // 3 "proposal already active"
errors::Error ErrInvalidProposalContent();   // 4 "invalid proposal content"
errors::Error ErrInvalidProposalType();      // 5 "invalid proposal type"
errors::Error ErrInvalidVote();              // 6 "invalid vote option"
errors::Error ErrInvalidGenesis();           // 7 "invalid genesis state"
errors::Error ErrNoProposalHandlerExists();  // 8 "no handler exists for proposal type"

}  // namespace zyx::sdk::gov::types
