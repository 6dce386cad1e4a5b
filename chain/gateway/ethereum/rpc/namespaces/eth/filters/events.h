// What collectors and forwarders take from a node event: data of another
// type is logged "event data type mismatch" (debug) and gives nothing.
#pragma once

#include <optional>
#include <vector>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/pubsub/event_bus.h"
#include "chain/gateway/ethereum/rpc/types/header.h"
#include "libs/log/logger.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

// A transaction event: SHA-256 of the raw transaction.
std::optional<ethlib::Hash> TxHashOf(const pubsub::Event& ev, const log::Logger& logger);
// A new-block-header event: the Ethereum header, its hash filled in.
std::optional<types::EthHeader> HeaderOf(const pubsub::Event& ev, const log::Logger& logger);
// A new-block-header event: the Ethereum header's hash.
std::optional<ethlib::Hash> BlockHashOf(const pubsub::Event& ev, const log::Logger& logger);
// A transaction event: the logs the node repeats in its "tx_log.txLog"
// attributes (one JSON log per value), in order. Decoding stops at the
// first value that does not decode (logged); those before it are kept.
// The delivery result's data is not read: it holds the return bytes and
// the bloom, not the logs.
std::vector<ethlib::Log> TxLogsOf(const pubsub::Event& ev, const log::Logger& logger);
// A transaction event: its logs that the criteria keep.
LogPtrs MatchingLogs(const pubsub::Event& ev, const LogCriteria& crit, const log::Logger& logger);

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
