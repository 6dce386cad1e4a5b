// Coins from a list, for the package's tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "framework/chain-app/types/coin.h"

namespace zyx::sdk::auth::vesting::types::testing_support {

inline sdk::types::Coins C(std::initializer_list<sdk::types::Coin> coins) {
  return sdk::types::Coins(std::vector<sdk::types::Coin>(coins));
}

}  // namespace zyx::sdk::auth::vesting::types::testing_support
