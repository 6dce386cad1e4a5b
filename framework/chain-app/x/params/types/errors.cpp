#include "framework/chain-app/x/params/types/errors.h"

#include <array>
#include <mutex>
// Last: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::params::types {

namespace {
std::once_flag g_errors_once;
std::array<errors::Error, 6> g_errors;

const errors::Error& Get(size_t code) {
  RegisterErrors();
  return g_errors[code - 1];
}
}  // namespace

void RegisterErrors() {
  std::call_once(g_errors_once, [] {
    static constexpr std::array<const char*, 6> kTexts = {
        "unknown subspace",           "failed to set parameter",  "submitted parameter changes are empty",
        "parameter subspace is empty", "parameter key is empty", "parameter value is empty",
    };
    for (size_t i = 0; i < kTexts.size(); ++i) {
      g_errors[i] = sdk::types::errors::Register(kCodespace, static_cast<uint32_t>(i + 1), kTexts[i]);
    }
  });
}

errors::Error ErrUnknownSubspace() { return Get(1); }
errors::Error ErrSettingParameter() { return Get(2); }
errors::Error ErrEmptyChanges() { return Get(3); }
errors::Error ErrEmptySubspace() { return Get(4); }
errors::Error ErrEmptyKey() { return Get(5); }
errors::Error ErrEmptyValue() { return Get(6); }

}  // namespace zyx::sdk::params::types
