// The EVM module's registered errors of the state and chain configuration:
// codespace "evm", codes 20 to 24. Compare a returned error with `Is`.
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::chain::evm::types {

inline constexpr const char* kDefaultCodespace = "evm";

// Start-up: registers the errors once, in code order. Idempotent; every
// accessor below calls it.
void RegisterErrors();

errors::Error ErrInvalidState();         // 20 "invalid storage state"
errors::Error ErrChainConfigNotFound();  // 21 "chain configuration not found"
errors::Error ErrInvalidChainConfig();   // 22 "invalid chain configuration"
errors::Error ErrCreateDisabled();       // 23 "EVM Create operation is disabled"
errors::Error ErrCallDisabled();         // 24 "EVM Call operation is disabled"

// Code 1 of "evm", shared by the messages' ValidateBasic failures: each
// call gives a new error with that codespace and code and `text` as its
// whole text. Registers the code on first use.
errors::Error NewValidationError(std::string text);

}  // namespace zyx::chain::evm::types
