// Which Ethereum logs match a filter: `FilterLogs` over a list of logs, and
// `Filter`, a one-shot query over the chain through the backend (one block
// by hash, or a range of heights that skips blocks whose bloom cannot hold
// a match and stops at the range and log caps).
//
//   auto f = Filter::NewRangeFilter(logger, backend, 10, -1, addrs, topics);
//   auto logs = f.Logs(ctx, backend->RPCLogsCap(), backend->RPCBlockRangeCap());
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"
#include "chain/gateway/ethereum/rpc/types/header.h"
#include "libs/ethereum/log.h"
#include "libs/log/logger.h"
#include "libs/sync/context.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

using LogLists = backend::LogLists;
using LogPtrs = std::vector<std::shared_ptr<const ethlib::Log>>;

// What the filters ask of the node.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual errors::Result<ethlib::Bloom> BlockBloom(int64_t height) const = 0;
  virtual std::pair<uint64_t, uint64_t> BloomStatus() const = 0;
  virtual errors::Result<std::string> GetBlockByNumber(ethlib::BlockNumber n, bool full_tx) const = 0;
  virtual errors::Result<LogLists> GetLogs(const ethlib::Hash& block_hash) const = 0;
  virtual errors::Result<LogLists> GetLogsByNumber(ethlib::BlockNumber n) const = 0;
  // No header and no error: the node has none.
  virtual errors::Result<std::optional<types::EthHeader>> HeaderByHash(const ethlib::Hash& hash) const = 0;
  virtual errors::Result<std::optional<types::EthHeader>> HeaderByNumber(ethlib::BlockNumber n) const = 0;
  virtual int RPCBlockRangeCap() const = 0;
  virtual int RPCFilterCap() const = 0;
  virtual int RPCLogsCap() const = 0;
};

// The node-backed gateway backend seen as the filters' backend.
std::shared_ptr<Backend> FromLumbrec(std::shared_ptr<backend::LumbrecBackend> b);

// The three bloom bits of one item (address or topic), computed once.
using BloomBits = std::array<std::pair<uint16_t, uint8_t>, 3>;  // byte index, bit mask
BloomBits BloomBitsOf(std::span<const uint8_t> item);

// A filter's items as bloom bits: addresses, then each topic position.
struct BloomQuery {
  std::vector<BloomBits> addresses;
  std::vector<std::vector<BloomBits>> topics;
  static BloomQuery Of(const std::vector<ethlib::Address>& addresses,
                       const std::vector<std::vector<ethlib::Hash>>& topics);
};
// Whether the bloom may hold a matching log.
bool bloomFilter(const ethlib::Bloom& bloom, const BloomQuery& q);
bool bloomFilter(const ethlib::Bloom& bloom, const std::vector<ethlib::Address>& addresses,
                 const std::vector<std::vector<ethlib::Hash>>& topics);

bool includes(const std::vector<ethlib::Address>& addresses, const ethlib::Address& a);

// The logs kept, in input order: negative bounds restrict nothing.
std::vector<const ethlib::Log*> FilterLogs(
    const std::vector<const ethlib::Log*>& logs, std::optional<int64_t> from_block, std::optional<int64_t> to_block,
    const std::vector<ethlib::Address>& addresses, const std::vector<std::vector<ethlib::Hash>>& topics);
// The same over shared logs (the EVM result's).
LogPtrs FilterLogs(const LogPtrs& logs, std::optional<int64_t> from_block, std::optional<int64_t> to_block,
                   const std::vector<ethlib::Address>& addresses, const std::vector<std::vector<ethlib::Hash>>& topics);

// A range query never asks beyond this many blocks past the head.
inline constexpr int64_t kMaxToOverhang = 600;

class Filter {
 public:
  // A bound of -1 is the latest block.
  static Filter NewRangeFilter(log::Logger logger, std::shared_ptr<const Backend> backend, int64_t begin, int64_t end,
                               std::vector<ethlib::Address> addresses, std::vector<std::vector<ethlib::Hash>> topics);
  // For criteria that name a block hash.
  static Filter NewBlockFilter(log::Logger logger, std::shared_ptr<const Backend> backend, LogCriteria criteria);

  // Errors: "failed to fetch header by hash: %v", "unknown block header %s",
  // "failed to fetch header by number (latest): %v", "maximum [from, to]
  // blocks distance: %d", "failed to fetch block by number %d: failed to
  // fetch logs block number %d: %v", "query returned more than %d results";
  // a cap hit returns no partial result.
  errors::Result<std::vector<ethlib::Log>> Logs(const sync::Context& ctx, int log_limit, int64_t block_limit);

  const LogCriteria& Criteria() const { return criteria_; }

 private:
  Filter(log::Logger logger, std::shared_ptr<const Backend> backend, LogCriteria criteria);
  errors::Result<std::vector<ethlib::Log>> blockLogs(int64_t number, const ethlib::Bloom& bloom) const;

  log::Logger logger_;
  std::shared_ptr<const Backend> backend_;
  LogCriteria criteria_;
  BloomQuery bloom_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
