#include "framework/chain-app/x/gov/types/errors.h"

#include <array>
#include <mutex>
// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::gov::types {

namespace {
std::once_flag g_errors_once;
std::array<errors::Error, 8> g_errors;

const errors::Error& Get(size_t code) {
  RegisterErrors();
  return g_errors[code - 1];
}
}  // namespace

void RegisterErrors() {
  std::call_once(g_errors_once, [] {
    static constexpr std::array<const char*, 8> kTexts = {
        "unknown proposal",        "inactive proposal",
        "proposal already active", "invalid proposal content",
        "invalid proposal type",   "invalid vote option",
        "invalid genesis state",   "no handler exists for proposal type",
    };
    for (size_t i = 0; i < kTexts.size(); ++i) {
      g_errors[i] = sdk::types::errors::Register(kCodespace, static_cast<uint32_t>(i + 1), kTexts[i]);
    }
  });
}

errors::Error ErrUnknownProposal() { return Get(1); }
errors::Error ErrInactiveProposal() { return Get(2); }
errors::Error ErrAlreadyActiveProposal() { return Get(3); }
errors::Error ErrInvalidProposalContent() { return Get(4); }
errors::Error ErrInvalidProposalType() { return Get(5); }
errors::Error ErrInvalidVote() { return Get(6); }
errors::Error ErrInvalidGenesis() { return Get(7); }
errors::Error ErrNoProposalHandlerExists() { return Get(8); }

}  // namespace zyx::sdk::gov::types
