/*
 * Converts block numbers between JSON text and signed integers, in which small negative values
 * stand for tags.
 */
#include "libs/ethereum/block_number.h"

#include <cstdint>

#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::ethereum {

errors::Result<BlockNumber> ParseBlockNumberJSON(std::string_view json) {
  std::string_view input = json::TrimSpace(json);
  // The size test keeps a lone quote from being taken as both ends.
  if (input.size() >= 2 && input.front() == '"' && input.back() == '"') input = input.substr(1, input.size() - 2);
  if (input == "earliest") return EarliestBlockNumber;
  if (input == "latest") return LatestBlockNumber;
  if (input == "pending") return PendingBlockNumber;
  auto n = hexutil::DecodeUint64(input);
  if (n.err) return n.err;
  // Without this bound the cast could produce a tag: 2^64-1 would become -1, "latest".
  if (n.value > static_cast<uint64_t>(INT64_MAX)) return errors::Error::New("block number larger than int64");
  return static_cast<BlockNumber>(n.value);
}

std::string BlockNumberString(BlockNumber n) {
  if (n == PendingBlockNumber) return "pending";
  if (n == LatestBlockNumber) return "latest";
  return hexutil::EncodeUint64(static_cast<uint64_t>(n));
}

}  // namespace zyx::ethereum
