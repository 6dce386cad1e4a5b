// The gateway's one access path to the node for block-level data: block
// numbers, blocks and headers by number or hash, transaction logs, the
// pending pool and block blooms. It keeps nothing of its own: every answer
// comes from node calls and EVM-module queries, except the latest height,
// which a LatestHeightCache may answer while the node's block events feed it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/gateway/ethereum/rpc/backend/latest_height.h"
#include "chain/gateway/ethereum/rpc/types/header.h"
#include "chain/gateway/ethereum/rpc/types/transaction.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/ethereum/block_number.h"
#include "libs/ethereum/log.h"
#include "core/abci/types/event.h"
#include "libs/log/logger.h"

namespace zyx::chain::gateway::ethereum::rpc::backend {

namespace eth = ::zyx::ethereum;
// Block numbers: -2 "pending", -1 "latest", 0 "earliest", else the height.
using LogLists = std::vector<std::vector<eth::Log>>;

// An Ethereum block as the log filters see it: the converted header (its
// transactions root over the unsigned transactions, the empty receipts
// root and uncle hash) and the block's Ethereum transactions.
struct EthBlock {
  types::EthHeader Header;
  std::vector<::zyx::chain::evm::types::Transaction> Transactions;
};

// What the `eth` and `debug` namespaces ask of the node. Blocks are the
// block objects' JSON texts; a block that is not there is an error.
class Backend {
 public:
  virtual ~Backend() = default;
  // The node's last height minus one once that is at least 2.
  virtual errors::Result<int64_t> BlockNumber() const = 0;
  virtual errors::Result<std::string> GetBlockByHash(const eth::Hash& hash, bool full_tx) const = 0;
  virtual errors::Result<std::string> GetBlockByNumber(eth::BlockNumber n, bool full_tx) const = 0;
  virtual errors::Result<int64_t> GetHeightByHash(const eth::Hash& hash) const = 0;
  virtual errors::Result<LogLists> GetLogs(const eth::Hash& block_hash) const = 0;
  virtual errors::Result<std::vector<eth::Log>> GetTransactionLogs(const eth::Hash& tx_hash) const = 0;
  virtual errors::Result<types::EthHeader> HeaderByHash(const eth::Hash& hash) const = 0;
  virtual errors::Result<types::EthHeader> HeaderByNumber(eth::BlockNumber n) const = 0;
  // The node's last height.
  virtual errors::Result<int64_t> LatestBlockNumber() const = 0;
  virtual errors::Result<std::vector<types::Transaction>> PendingTransactions() const = 0;
};

class LumbrecBackend final : public Backend {
 public:
  explicit LumbrecBackend(sdk::client::context::CLIContext ctx);

  // The latest height comes from `cache` whenever it knows it, from the
  // node's "blockchain" call otherwise. Set before serving.
  void UseLatestHeight(std::shared_ptr<const LatestHeightCache> cache) { heights_ = std::move(cache); }

  errors::Result<int64_t> BlockNumber() const override;
  errors::Result<std::string> GetBlockByHash(const eth::Hash& hash, bool full_tx) const override;
  errors::Result<std::string> GetBlockByNumber(eth::BlockNumber n, bool full_tx) const override;
  errors::Result<int64_t> GetHeightByHash(const eth::Hash& hash) const override;
  errors::Result<LogLists> GetLogs(const eth::Hash& block_hash) const override;
  errors::Result<std::vector<eth::Log>> GetTransactionLogs(const eth::Hash& tx_hash) const override;
  errors::Result<types::EthHeader> HeaderByHash(const eth::Hash& hash) const override;
  errors::Result<types::EthHeader> HeaderByNumber(eth::BlockNumber n) const override;
  errors::Result<int64_t> LatestBlockNumber() const override;
  errors::Result<std::vector<types::Transaction>> PendingTransactions() const override;

  // The filters' side.
  // "block not found for height %d" when the node answers no block.
  errors::Result<EthBlock> BlockByNumber(eth::BlockNumber n) const;
  // Transactions that do not decode are left out (and logged).
  EthBlock EthBlockFromCv(const vestragraph::types::Block& block) const;
  // "incorrect block height: %d" below -2.
  errors::Result<LogLists> GetLogsByNumber(eth::BlockNumber n) const;
  errors::Result<LogLists> GetLogsByHeight(int64_t height) const;
  // The "bloom" of the first "block_bloom" end-block event; none: zero bytes.
  errors::Result<eth::Bloom> BlockBloom(int64_t height) const;
  std::pair<uint64_t, uint64_t> BloomStatus() const { return {4096, 0}; }
  int RPCBlockRangeCap() const { return 100; }
  int RPCFilterCap() const { return 10000; }
  int RPCLogsCap() const { return 100; }

 private:
  errors::Result<std::string> BlockAt(int64_t height, bool full_tx) const;
  errors::Result<types::EthHeader> HeaderAt(int64_t height) const;

  sdk::client::context::CLIContext ctx_;
  log::Logger logger_;
  std::shared_ptr<const LatestHeightCache> heights_;
};

// The logs of one delivered transaction's events: one list per "tx_log"
// event, each "txLog" attribute one log; a log with the zero block hash
// gets `block_hash`.
errors::Result<LogLists> AllTxLogsFromEvents(const std::vector<::zyx::abci::types::Event>& events,
                                             const eth::Hash& block_hash);

}  // namespace zyx::chain::gateway::ethereum::rpc::backend
