#include "chain/x/evm/types/errors.h"

#include <array>
#include <mutex>

#include "framework/chain-app/types/errors/errors.h"

namespace zyx::chain::evm::types {
namespace {

constexpr uint32_t kFirstCode = 20;
constexpr std::array<const char*, 5> kTexts = {
    "invalid storage state",
    "chain configuration not found",
    "invalid chain configuration",
    "EVM Create operation is disabled",
    "EVM Call operation is disabled",
};

// Registered on first use, once per process; never destroyed.
const std::array<errors::Error, 5>& Table() {
  static const auto* table = [] {
    auto* t = new std::array<errors::Error, 5>();
    for (size_t i = 0; i < kTexts.size(); ++i) {
      (*t)[i] = sdk::types::errors::Register(kDefaultCodespace, kFirstCode + static_cast<uint32_t>(i), kTexts[i]);
    }
    return t;
  }();
  return *table;
}

}  // namespace

void RegisterErrors() {
  (void)Table();
  static std::once_flag once;
  // Registered for the code alone: each failure is made as its own error.
  std::call_once(once,
                 [] { static_cast<void>(sdk::types::errors::Register(kDefaultCodespace, 1, "invalid evm message")); });
}

errors::Error NewValidationError(std::string text) {
  RegisterErrors();
  return errors::Error::New(std::move(text)).WithCode(kDefaultCodespace, 1);
}

errors::Error ErrInvalidState() { return Table()[0]; }
errors::Error ErrChainConfigNotFound() { return Table()[1]; }
errors::Error ErrInvalidChainConfig() { return Table()[2]; }
errors::Error ErrCreateDisabled() { return Table()[3]; }
errors::Error ErrCallDisabled() { return Table()[4]; }

}  // namespace zyx::chain::evm::types
