// For tests of the transition and the keeper: small EVM programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::evm::testing_support {

// Code that copies `data` (under 256 bytes) from behind itself into memory
// and ends with `op` over it: RETURN (0xf3) or REVERT (0xfd).
inline ::zyx::ethereum::Bytes EndWith(uint8_t op, const ::zyx::ethereum::Bytes& data) {
  const auto n = static_cast<uint8_t>(data.size());
  ::zyx::ethereum::Bytes code = {0x60, n, 0x80, 0x60, 11, 0x60, 0x00, 0x39, 0x60, 0x00, op};
  code.insert(code.end(), data.begin(), data.end());
  return code;
}

// Init code that deploys `runtime`.
inline ::zyx::ethereum::Bytes Deploy(const ::zyx::ethereum::Bytes& runtime) { return EndWith(0xf3, runtime); }

// Stores 42 in the first memory word and logs it with the one topic 7.
inline ::zyx::ethereum::Bytes LogRuntime() {
  return {0x60, 0x2a, 0x60, 0x00, 0x52, 0x60, 0x07, 0x60, 0x20, 0x60, 0x00, 0xa1, 0x00};
}

// Loops until the gas is gone.
inline ::zyx::ethereum::Bytes LoopRuntime() { return {0x5b, 0x60, 0x00, 0x56}; }

// Solidity's Error(string) return data: the selector, the offset word, a
// length word (the reason's length unless given) and the padded reason.
inline ::zyx::ethereum::Bytes RevertData(std::string_view reason, uint64_t lengthWord = UINT64_MAX) {
  if (lengthWord == UINT64_MAX) lengthWord = reason.size();
  ::zyx::ethereum::Bytes d = {0x08, 0xc3, 0x79, 0xa0};
  d.resize(4 + 32, 0);
  d.back() = 0x20;
  d.resize(4 + 64, 0);
  for (int i = 0; i < 8; ++i) d[4 + 63 - i] = static_cast<uint8_t>(lengthWord >> (8 * i));
  d.insert(d.end(), reason.begin(), reason.end());
  d.resize(d.size() + (32 - reason.size() % 32) % 32, 0);
  return d;
}

// Reverts with the given return data.
inline ::zyx::ethereum::Bytes RevertRuntime(const ::zyx::ethereum::Bytes& data) { return EndWith(0xfd, data); }

}  // namespace zyx::chain::gateway::ethereum::evm::testing_support
