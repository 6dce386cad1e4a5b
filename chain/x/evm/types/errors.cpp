/*
 * Provides the module's errors: five fixed ones from a shared table, and validation errors that
 * carry their own text under code 1. RegisterErrors sets up both kinds and may be called
 * repeatedly.
 */
#include "chain/x/evm/types/errors.h"

#include <array>
#include <mutex>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"

namespace zyx::chain::evm::types {
namespace {

constexpr uint32_t kFirstCode = 20;
// The functions at the end pick errors by position, so a text inserted or moved here shifts their
// indexes.
constexpr std::array<const char*, 5> kTexts = {
    "invalid storage state",          "chain configuration not found",
    "invalid chain configuration",    "EVM Create operation is disabled",
    "EVM Call operation is disabled",
};

// Registered on first use, once per process; never destroyed.
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts, kFirstCode);

}  // namespace

void RegisterErrors() {
  // Outside the once-guard, so it runs on each call.
  g_errors.Register();
  static std::once_flag once;
  // Registered for the code alone: each failure is made as its own error.
  std::call_once(
      once, [] { static_cast<void>(sdk::types::errors::Register(kDefaultCodespace, 1, "invalid evm message")); });
}

errors::Error NewValidationError(std::string text) {
  // Makes sure code 1 is registered before an error carries it.
  RegisterErrors();
  return errors::Error::New(std::move(text)).WithCode(kDefaultCodespace, 1);
}

errors::Error ErrInvalidState() { return g_errors[0]; }
errors::Error ErrChainConfigNotFound() { return g_errors[1]; }
errors::Error ErrInvalidChainConfig() { return g_errors[2]; }
errors::Error ErrCreateDisabled() { return g_errors[3]; }
errors::Error ErrCallDisabled() { return g_errors[4]; }

}  // namespace zyx::chain::evm::types
