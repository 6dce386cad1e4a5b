// The block object every `eth` method answers, and the conversions from
// engine blocks that fill it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/rpc/types/transaction.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/amino/codec.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

// The 20-key JSON object. `transactions` holds raw JSON texts (hashes,
// transaction objects or null) and is written unchanged; gas used absent
// shows "0x0".
std::string FormatBlock(const vestragraph::types::Header& header, uint64_t size, std::span<const uint8_t> block_hash,
                        int64_t gas_limit, const std::optional<BigInt>& gas_used,
                        const std::vector<std::string>& transactions, const eth::Bloom& bloom);

// The node's event maximum gas at the latest height; -1 (no limit) is
// 4294967295.
errors::Result<int64_t> BlockMaxGasFromConsensusParams(const sdk::client::context::CLIContext& ctx);

struct RPCTransactions {
  std::vector<std::string> transactions;  // raw JSON, null where a transaction is no Ethereum one
  BigInt gas_used;
};
RPCTransactions ConvertTransactionsToRPC(const sdk::client::context::CLIContext& ctx,
                                         const vestragraph::types::Txs& txs, const eth::Hash& block_hash,
                                         uint64_t height);

// The block object of an engine block (gas limit from the node, bloom from
// the "logsBloom" query; an undecodable bloom answer is a broken
// invariant).
errors::Result<std::string> EthBlockFromCorvane(const sdk::client::context::CLIContext& ctx,
                                                const vestragraph::types::Block& block, bool full_tx);

// Gas of the transactions before position idx: an Ethereum transaction's
// gas limit, a standard transaction's fee gas, 0 for anything else.
uint64_t GetBlockCumulativeGas(const amino::Codec& cdc, const vestragraph::types::Block& block, size_t idx);

// The bloom query's answer for a height ("custom/evm/logsBloom/%d").
errors::Result<eth::Bloom> QueryBlockBloom(const sdk::client::context::CLIContext& ctx, int64_t height);

}  // namespace zyx::chain::gateway::ethereum::rpc::types
