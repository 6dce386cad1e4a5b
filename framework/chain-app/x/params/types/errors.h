// The error codes of the codespace "params".
#pragma once

#include "libs/errors/errors.h"

namespace zyx::sdk::params::types {

inline constexpr const char* kCodespace = "params";

// Start-up: registers the six errors in code order. Idempotent; every
// accessor below runs it.
void RegisterErrors();

errors::Error ErrUnknownSubspace();   // 1 "unknown subspace"
errors::Error ErrSettingParameter();  // 2 "failed to set parameter"
errors::Error ErrEmptyChanges();      // 3 "submitted parameter changes are empty"
errors::Error ErrEmptySubspace();     // 4 "parameter subspace is empty"
errors::Error ErrEmptyKey();          // 5 "parameter key is empty"
errors::Error ErrEmptyValue();        // 6 "parameter value is empty"

}  // namespace zyx::sdk::params::types
