// Amounts as users type them: a list of coins or decimal coins that parses
// prints as text that parses to the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/types/startup.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace types = zyx::sdk::types;
  types::RegisterAmounts();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = types::ParseCoins(text); !c.err) {
    auto again = types::ParseCoins(c.value.String());
    ZYX_FUZZ_CHECK(!again.err && again.value.String() == c.value.String());
  }
  if (auto d = types::ParseDecCoins(text); !d.err) {
    auto again = types::ParseDecCoins(d.value.String());
    ZYX_FUZZ_CHECK(!again.err && again.value.String() == d.value.String());
  }
  return 0;
}
