// The precompiled contracts at addresses 1 to 9 under the rules in force.
#pragma once

#include <cstdint>

#include "libs/errors/errors.h"
#include "libs/evm/evm.h"

namespace zyx::evm {

struct Precompile {
  uint64_t (*RequiredGas)(const Bytes& input);
  errors::Result<Bytes> (*Run)(const Bytes& input);
};

// nullptr when addr is not a precompile under the rules.
const Precompile* FindPrecompile(const Address& addr, const Rules& rules);

// Runs a precompile on `gas`: out of gas when its price is higher.
CallResult RunPrecompile(const Precompile& p, const Bytes& input, uint64_t gas);

}  // namespace zyx::evm
