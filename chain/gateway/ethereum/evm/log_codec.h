// The binary form of a transaction's stored log list: the amino
// length-prefixed encoding of the list of log records. All encoding and
// decoding of stored log lists goes through here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/log.h"

namespace zyx::chain::gateway::ethereum::evm {

// The codec the EVM types encode stored log lists with. A list of concrete
// log records needs no registration.
const amino::Codec& LogsCodec();

errors::Result<std::vector<uint8_t>> EncodeLogs(const std::vector<::zyx::ethereum::Log>& logs);
// Decodes with the given codec (the state database decodes its walk with
// its own codec).
errors::Result<std::vector<::zyx::ethereum::Log>> DecodeLogs(const amino::Codec& cdc, std::span<const uint8_t> bz);

}  // namespace zyx::chain::gateway::ethereum::evm
