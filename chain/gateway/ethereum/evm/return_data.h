// The EVM result bytes: what an executed Ethereum transaction leaves in the
// Data of its result, read back by the tracer, the receipt lookup and
// eth_call.
//
//   offset 0    20 bytes  the created contract's address (zero for a call)
//   offset 20  256 bytes  the bloom of the block so far (zero without logs)
//   offset 276            the EVM's return bytes (the deployed code for a
//                         creation)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::evm {

inline constexpr size_t kReturnDataHeaderSize = 20 + 256;

struct ReturnData {
  ::zyx::ethereum::Address addr{};
  ::zyx::ethereum::Bloom bloom{};
  ::zyx::ethereum::Bytes ret;
};

::zyx::ethereum::Bytes EncodeReturnData(const ::zyx::ethereum::Address& addr, const ::zyx::ethereum::Bloom& bloom,
                                        const ::zyx::ethereum::Bytes& ret);
// Fewer than 276 bytes: "invalid format for encoded data, message must be
// an EVM state transition" and every part empty.
errors::Result<ReturnData> DecodeReturnData(std::span<const uint8_t> bytes);

}  // namespace zyx::chain::gateway::ethereum::evm
