/*
 * Builds one table from the codespace and the texts at compile time; RegisterErrors registers it
 * and the accessors index into it.
 */
#include "framework/chain-app/x/params/types/errors.h"

// Last: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"

namespace zyx::sdk::params::types {

namespace {
// Position fixes the code, which is the index plus one: "parameter key is empty" at index 4 is
// code 5. Append new texts at the end, or existing codes shift.
constexpr const char* kTexts[] = {
    "unknown subspace",
    "failed to set parameter",
    "submitted parameter changes are empty",
    "parameter subspace is empty",
    "parameter key is empty",
    "parameter value is empty",
};
constinit sdk::types::errors::ErrorTable g_errors(kCodespace, kTexts);
}  // namespace

void RegisterErrors() { g_errors.Register(); }

errors::Error ErrUnknownSubspace() { return g_errors[0]; }
errors::Error ErrSettingParameter() { return g_errors[1]; }
errors::Error ErrEmptyChanges() { return g_errors[2]; }
errors::Error ErrEmptySubspace() { return g_errors[3]; }
errors::Error ErrEmptyKey() { return g_errors[4]; }
errors::Error ErrEmptyValue() { return g_errors[5]; }

}  // namespace zyx::sdk::params::types
