// The filter object of the Ethereum JSON-RPC filter methods, as the filters
// read it, and the kinds of filter subscription.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/ethereum/block_number.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace ethlib = ::zyx::ethereum;

// Block bounds: -1 "latest", -2 "pending", 0 "earliest"; a block hash
// excludes both bounds. An empty address list matches every address; an
// empty topic position matches any topic there.
struct LogCriteria {
  std::optional<ethlib::Hash> BlockHash;
  std::optional<ethlib::BlockNumber> FromBlock;
  std::optional<ethlib::BlockNumber> ToBlock;
  std::vector<ethlib::Address> Addresses;
  std::vector<std::vector<ethlib::Hash>> Topics;
};

// {"blockHash","fromBlock","toBlock","address","topics"}: "address" one
// address or a list; "topics" a list whose items are null (any), a hash or
// a list of hashes (a null among them: any). Errors:
//   "cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other"
//   "invalid address at index %d: %v", "invalid address: %v", "invalid addresses in query"
//   "invalid topic(s)"
errors::Result<LogCriteria> ParseLogCriteria(std::string_view json);

enum class SubscriptionKind : uint8_t {
  kUnknown = 0,
  kLogs = 1,
  kPendingLogs = 2,
  kMinedAndPendingLogs = 3,
  kPendingTransactions = 4,
  kBlocks = 5,
};
inline constexpr int kLastIndexSubscription = 6;

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
