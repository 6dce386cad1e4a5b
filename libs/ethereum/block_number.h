// Block numbers as JSON-RPC names them: a height or one of the tags
// "pending" (-2), "latest" (-1) and "earliest" (0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::ethereum {

using BlockNumber = int64_t;

inline constexpr BlockNumber PendingBlockNumber = -2;
inline constexpr BlockNumber LatestBlockNumber = -1;
inline constexpr BlockNumber EarliestBlockNumber = 0;

// A JSON text (quoted or not): a tag or a hex quantity up to 2^63-1
// ("block number larger than int64" beyond).
errors::Result<BlockNumber> ParseBlockNumberJSON(std::string_view json);
// The tag name for -2 and -1, otherwise the hex quantity ("0x0" for 0).
std::string BlockNumberString(BlockNumber n);

}  // namespace zyx::ethereum
