/*
 * Turns node events from the bus into what Ethereum filters report: transaction hashes, headers,
 * block hashes and matching logs. Each extractor first narrows the event's payload to the type it
 * needs through one shared checked cast. A payload of another type is logged at debug level and
 * gives an empty result, not an error. No state is kept between calls.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/events.h"

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/header_hash.h"
#include "chain/x/evm/types/result_data.h"
#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

namespace cv = ::zyx::vestragraph::types;

// Null is tested first because every cast of a null pointer fails, which would report it as the
// generic "types.CVEventData".
const char* TypeName(const cv::CVEventData* d) {
  if (d == nullptr) return "<nil>";
  if (dynamic_cast<const cv::EventDataTx*>(d)) return "types.EventDataTx";
  if (dynamic_cast<const cv::EventDataNewBlockHeader*>(d)) return "types.EventDataNewBlockHeader";
  if (dynamic_cast<const cv::EventDataNewBlock*>(d)) return "types.EventDataNewBlock";
  if (dynamic_cast<const cv::EventDataValidatorSetUpdates*>(d)) return "types.EventDataValidatorSetUpdates";
  return "types.CVEventData";
}

// The returned pointer borrows from ev.Data, so it must not outlive the event's payload. A null
// payload also ends up as nullptr here, logged as "<nil>".
template <class T>
const T* DataAs(const pubsub::Event& ev, const log::Logger& logger) {
  const auto* d = dynamic_cast<const T*>(ev.Data.get());
  if (d == nullptr) logger.Debug("event data type mismatch", {"type", TypeName(ev.Data.get())});
  return d;
}

}  // namespace

// The hash is SHA-256 over the raw transaction bytes, not a Keccak hash of an Ethereum
// transaction.
std::optional<ethlib::Hash> TxHashOf(const pubsub::Event& ev, const log::Logger& logger) {
  const auto* tx = DataAs<cv::EventDataTx>(ev, logger);
  if (tx == nullptr) return std::nullopt;
  return ::zyx::crypto::sha256::Sum(tx->TxResult.Tx.bytes);
}

std::optional<types::EthHeader> HeaderOf(const pubsub::Event& ev, const log::Logger& logger) {
  const auto* h = DataAs<cv::EventDataNewBlockHeader>(ev, logger);
  if (h == nullptr || !h->Header) {
    // DataAs has already logged a wrong type, so only a right-typed event with no header is logged
    // here.
    if (h != nullptr) logger.Debug("event data type mismatch", {"type", "types.EventDataNewBlockHeader"});
    return std::nullopt;
  }
  auto header = types::EthHeaderFromCorvane(*h->Header);
  // The hash is computed from the converted header, so this must follow the conversion.
  header.Hash = EthHeaderHash(header);
  return header;
}

// Goes through HeaderOf so that the hash equals the one in the reported header.
std::optional<ethlib::Hash> BlockHashOf(const pubsub::Event& ev, const log::Logger& logger) {
  auto h = HeaderOf(ev, logger);
  if (!h) return std::nullopt;
  return h->Hash;
}

// An empty list can mean a wrong payload type, a failed decode or no match; callers cannot tell
// which.
LogPtrs MatchingLogs(const pubsub::Event& ev, const LogCriteria& crit, const log::Logger& logger) {
  const auto* tx = DataAs<cv::EventDataTx>(ev, logger);
  if (tx == nullptr) return {};
  const std::vector<uint8_t> none;  // no static: event threads may outlive the exit handlers
  const auto& raw = tx->TxResult.Result.Data;
  // A result without data is decoded as zero bytes.
  auto data = ::zyx::chain::evm::types::DecodeResultData(raw ? *raw : none);
  if (data.err) {
    // One undecodable result is skipped; the subscription goes on.
    logger.Error("failed to decode EVM result data", {"error", data.err.Text()});
    return {};
  }
  LogPtrs logs(data.value.Logs.begin(), data.value.Logs.end());
  return FilterLogs(logs, crit.FromBlock, crit.ToBlock, crit.Addresses, crit.Topics);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
