// The staking module's names and the layout of its store as far as the
// client reads it: each record kind lives under a one-byte key prefix, and a
// validator is kept under ValidatorsKey followed by its operator address
// bytes (the value is the validator's length-prefixed binary form).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"

namespace zyx::sdk::staking::types {

// The module's name, its store key, and the route of its messages and queries.
inline constexpr std::string_view kModuleName = "staking";
inline constexpr std::string_view kStoreKey = kModuleName;
inline constexpr std::string_view kQuerierRoute = kModuleName;
inline constexpr std::string_view kRouterKey = kModuleName;

inline constexpr uint8_t kLastValidatorPowerKey = 0x11;
inline constexpr uint8_t kLastTotalPowerKey = 0x12;
inline constexpr uint8_t kValidatorsKey = 0x21;
inline constexpr uint8_t kValidatorsByConsAddrKey = 0x22;
inline constexpr uint8_t kValidatorsByPowerIndexKey = 0x23;
inline constexpr uint8_t kDelegationKey = 0x31;
inline constexpr uint8_t kUnbondingDelegationKey = 0x32;
inline constexpr uint8_t kUnbondingDelegationByValIndexKey = 0x33;
inline constexpr uint8_t kRedelegationKey = 0x34;
inline constexpr uint8_t kRedelegationByValSrcIndexKey = 0x35;
inline constexpr uint8_t kRedelegationByValDstIndexKey = 0x36;
inline constexpr uint8_t kUnbondingQueueKey = 0x41;
inline constexpr uint8_t kRedelegationQueueKey = 0x42;
inline constexpr uint8_t kValidatorQueueKey = 0x43;
inline constexpr uint8_t kHistoricalInfoKey = 0x50;

// ValidatorsKey followed by the operator address bytes.
std::vector<uint8_t> GetValidatorKey(const sdk::types::ValAddress& operator_addr);

// The prefix under which every key is a validator record (one byte).
inline std::vector<uint8_t> ValidatorsKeyPrefix() { return {kValidatorsKey}; }

}  // namespace zyx::sdk::staking::types
