#include "chain/gateway/ethereum/evm/log_codec.h"

#include "chain/x/evm/types/codec.h"
#include "libs/amino/amino.h"

namespace zyx::chain::gateway::ethereum::evm {

// Stored log lists are written by the EVM module's codec, the one peers use.
const amino::Codec& LogsCodec() { return ::zyx::chain::evm::types::ModuleCdc(); }

errors::Result<std::vector<uint8_t>> EncodeLogs(const std::vector<::zyx::ethereum::Log>& logs) {
  return LogsCodec().MarshalBinaryLengthPrefixed(logs);
}

errors::Result<std::vector<::zyx::ethereum::Log>> DecodeLogs(const amino::Codec& cdc, std::span<const uint8_t> bz) {
  std::vector<::zyx::ethereum::Log> logs;
  auto err = cdc.UnmarshalBinaryLengthPrefixed(bz, &logs);
  return {std::move(logs), err};
}

}  // namespace zyx::chain::gateway::ethereum::evm
