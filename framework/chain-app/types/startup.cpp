/*
 * Runs the decimal set-up, then the staking one, once per process; concurrent callers wait until
 * both finish.
 */
#include "framework/chain-app/types/startup.h"

#include <mutex>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/staking.h"

namespace zyx::sdk::types {

void RegisterAmounts() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitDecimals();
    InitStakingUnits();
  });
}

}  // namespace zyx::sdk::types
