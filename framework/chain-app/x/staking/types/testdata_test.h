// The package's testdata files, for its tests.
#pragma once

#include <string>

#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::staking::types::testing_support {

inline std::string ReadTestdata(const std::string& name) {
  return ::zyx::testsupport::ReadTestdata("framework/chain-app/x/staking/types", name);
}

}  // namespace zyx::sdk::staking::types::testing_support
