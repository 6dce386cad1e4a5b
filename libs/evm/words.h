// The number of 32-byte words a byte length spans, the unit of the memory,
// copy and precompile prices. Written so that no length overflows.
#pragma once

#include <cstdint>

namespace zyx::evm::detail {

inline uint64_t Words(uint64_t size) { return size / 32 + (size % 32 != 0); }

}  // namespace zyx::evm::detail
