/*
 * Holds gov's error texts in one table and gives each error a named accessor that picks its entry
 * by index.
 */
#include "framework/chain-app/x/gov/types/errors.h"

// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"

namespace zyx::sdk::gov::types {

namespace {
// The position fixes the code, which is the index plus one: "invalid proposal content" at index 3
// has code 4. Inserting or reordering texts would change the codes and shift what the accessors
// return.
constexpr const char* kTexts[] = {
    "unknown proposal",      "inactive proposal",   "proposal already active", "invalid proposal content",
    "invalid proposal type", "invalid vote option", "invalid genesis state",   "no handler exists for proposal type",
};
constinit sdk::types::errors::ErrorTable g_errors(kCodespace, kTexts);
}  // namespace

void RegisterErrors() { g_errors.Register(); }

errors::Error ErrUnknownProposal() { return g_errors[0]; }
errors::Error ErrInactiveProposal() { return g_errors[1]; }
errors::Error ErrAlreadyActiveProposal() { return g_errors[2]; }
errors::Error ErrInvalidProposalContent() { return g_errors[3]; }
errors::Error ErrInvalidProposalType() { return g_errors[4]; }
errors::Error ErrInvalidVote() { return g_errors[5]; }
errors::Error ErrInvalidGenesis() { return g_errors[6]; }
errors::Error ErrNoProposalHandlerExists() { return g_errors[7]; }

}  // namespace zyx::sdk::gov::types
