/*
 * Builds a validator's store key by appending the raw operator address to the prefix byte; an
 * empty address leaves the prefix alone.
 */
#include "framework/chain-app/x/staking/types/keys.h"

namespace zyx::sdk::staking::types {

std::vector<uint8_t> GetValidatorKey(const sdk::types::ValAddress& operator_addr) {
  std::vector<uint8_t> key;
  key.reserve(1 + operator_addr.Bytes().size());
  key.push_back(kValidatorsKey);
  key.insert(key.end(), operator_addr.Bytes().begin(), operator_addr.Bytes().end());
  return key;
}

}  // namespace zyx::sdk::staking::types
