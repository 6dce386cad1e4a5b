/*
 * Turns an engine block into the JSON text of an Ethereum block. EthBlockFromCorvane drives the
 * work: it asks the node for the gas limit, turns the transactions into hashes or full objects,
 * asks for the bloom of that height and hands the results to FormatBlock, which only builds text.
 * A failed gas limit or bloom request ends the conversion, while a transaction that does not
 * decode becomes null. GetBlockCumulativeGas stands apart and needs just the codec and the block.
 */
#include "chain/gateway/ethereum/rpc/types/block.h"

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

namespace hexutil = eth::hexutil;

std::string FormatBlock(const vestragraph::types::Header& header, uint64_t size, std::span<const uint8_t> block_hash,
                        int64_t gas_limit, const std::optional<BigInt>& gas_used,
                        const std::vector<std::string>& transactions, const eth::Bloom& bloom) {
  static const eth::Bytes kZero32(32, 0);
  // An empty hash is shown as 32 zero bytes, so the field keeps its full width. The span borrows
  // from the header or from the static buffer, and copies neither.
  const std::span<const uint8_t> parent =
      header.LastBlockID.Hash.empty() ? std::span<const uint8_t>(kZero32)
                                      : std::span<const uint8_t>(header.LastBlockID.Hash);
  const std::span<const uint8_t> state =
      header.AppHash.empty() ? std::span<const uint8_t>(kZero32) : std::span<const uint8_t>(header.AppHash);
  std::string out = "{";
  auto key = [&out](std::string_view k) {
    // For the first key the text is just "{", size 1, so no comma is written; every later key
    // finds a longer text and gets one.
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
  };
  // Keys in byte order, as an Ethereum map is written.
  key("difficulty"), out += "\"0x0\"";
  // The comma operator finishes key() before the append, so the name always lands ahead of its
  // value.
  key("extraData"), out += "\"0x\"";
  key("gasLimit"), out += hexutil::Uint64JSON(static_cast<uint64_t>(gas_limit));
  key("gasUsed"), out += BigJSON(gas_used ? *gas_used : BigInt(0));
  key("hash"), out += hexutil::BytesJSON(block_hash);
  key("logsBloom"), out += hexutil::BloomJSON(bloom);
  key("miner"), out += hexutil::AddressJSON(eth::Address{});
  key("mixHash"), out += hexutil::HashJSON(eth::Hash{});
  key("nonce"), out += "\"0x0000000000000000\"";
  key("number"), out += BigJSON(BigInt(header.Height));
  key("parentHash"), out += hexutil::BytesJSON(parent);
  key("receiptsRoot"), out += hexutil::HashJSON(RootFromBytes(header.ReceiptsHash));
  key("sha3Uncles"), out += hexutil::HashJSON(EmptyUncleHash());
  key("size"), out += hexutil::Uint64JSON(size);
  key("stateRoot"), out += hexutil::BytesJSON(state);
  key("timestamp"), out += hexutil::Uint64JSON(static_cast<uint64_t>(header.TimeStamp.Unix()));
  key("totalDifficulty"), out += "\"0x0\"";
  key("transactions"), out += '[';
  for (size_t i = 0; i < transactions.size(); ++i) {
    if (i > 0) out += ',';
    out += transactions[i];
  }
  out += ']';
  key("transactionsRoot"), out += hexutil::HashJSON(RootFromBytes(header.TxsHash));
  key("uncles"), out += "[]";
  out += '}';
  return out;
}

errors::Result<int64_t> BlockMaxGasFromConsensusParams(const sdk::client::context::CLIContext& ctx) {
  auto node = ctx.GetNode();
  // The 0 beside an error is a filler, so callers must test err before they use the value.
  if (node.err) return errors::Result<int64_t>(0, node.err);
  auto res = node.value->ConsensusParams(std::nullopt);
  if (res.err) return errors::Result<int64_t>(0, res.err);
  int64_t gas = res.value.ConsensusParams.Event.MaxGas;
  if (gas == -1) gas = 4294967295;
  return gas;
}

RPCTransactions ConvertTransactionsToRPC(const sdk::client::context::CLIContext& ctx,
                                         const vestragraph::types::Txs& txs, const eth::Hash& block_hash,
                                         uint64_t height) {
  RPCTransactions out;
  // The index i counts every transaction, decoded or not. With gas limits 21000 and 50000 around
  // one that fails to decode, the outputs are object, null, object; the objects carry indexes 0
  // and 2, and gas_used is 71000.
  for (size_t i = 0; i < txs.items.size(); ++i) {
    auto tx = BytesToEthTx(ctx, txs.items[i].bytes);
    if (tx.err) {
      out.transactions.emplace_back("null");
      continue;
    }
    // The total adds up gas limits from the transactions themselves; no execution result is
    // consulted here.
    out.gas_used += BigInt(tx.value->Data.GasLimit);
    out.transactions.push_back(NewRPCTransaction(*tx.value, block_hash, tx.value->Hash(), height, i).MarshalJSON());
  }
  return out;
}

// A failed query comes back as an error the caller can handle, but an answer that does not parse
// is thrown and passes straight through EthBlockFromCorvane, which catches nothing.
errors::Result<eth::Bloom> QueryBlockBloom(const sdk::client::context::CLIContext& ctx, int64_t height) {
  auto res = ctx.Query(format::Sprintf("custom/%s/%s/%d", "evm", "logsBloom", height));
  if (res.err) return res.err;
  evm::QueryBloomFilter bloom;
  const std::string text(res.value.value.begin(), res.value.value.end());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &bloom); err) {
    throw errors::Panic(err);  // the node answered something no bloom record reads as
  }
  return bloom.Bloom;
}

errors::Result<std::string> EthBlockFromCorvane(const sdk::client::context::CLIContext& ctx,
                                                const vestragraph::types::Block& block, bool full_tx) {
  auto gas_limit = BlockMaxGasFromConsensusParams(ctx);
  if (gas_limit.err) return gas_limit.err;
  // This check must stay ahead of the code below, which dereferences Header for the hash and for
  // FormatBlock.
  if (!block.Header) return errors::Error::New("block without header");
  std::vector<std::string> transactions;
  std::optional<BigInt> gas_used;
  if (full_tx) {
    auto rpc = ConvertTransactionsToRPC(
        ctx, block.Body, HashFromBytes(block.Header->Hash()), static_cast<uint64_t>(block.Height()));
    transactions = std::move(rpc.transactions);
    gas_used = rpc.gas_used;
  } else {
    // The short form lists hashes only and leaves gas_used unset, so FormatBlock writes zero for
    // it. Failed decodes still take a slot, which keeps list positions equal to block positions.
    for (const auto& raw : block.Body.items) {
      auto tx = BytesToEthTx(ctx, raw.bytes);
      transactions.push_back(tx.err ? "null" : hexutil::HashJSON(tx.value->Hash()));
    }
  }
  auto bloom = QueryBlockBloom(ctx, block.Height());
  if (bloom.err) return bloom.err;
  return FormatBlock(*block.Header, static_cast<uint64_t>(block.Size()), block.Hash(), gas_limit.value, gas_used,
                     transactions, bloom.value);
}

uint64_t GetBlockCumulativeGas(const amino::Codec& cdc, const vestragraph::types::Block& block, size_t idx) {
  uint64_t gas = 0;
  auto decode = ::zyx::chain::evm::types::TxDecoder(cdc);
  const auto& txs = block.Body.items;
  // The transaction at idx itself is not counted, and an idx past the end sums the whole block.
  // For an Ethereum gas limit of 21000 followed by a standard fee gas of 50000, idx 0 gives 0, idx
  // 1 gives 21000 and idx 2 or more gives 71000.
  for (size_t i = 0; i < idx && i < txs.size(); ++i) {
    auto tx = decode(txs[i].bytes);
    if (tx.err) continue;
    // The decoder yields a general transaction pointer, so the concrete type decides which gas
    // field counts; a type matching neither cast adds nothing.
    if (auto eth_tx = std::dynamic_pointer_cast<MsgEthereumTx>(tx.value)) {
      gas += eth_tx->Data.GasLimit;
    } else if (auto std_tx = std::dynamic_pointer_cast<sdk::auth::types::StdTx>(tx.value)) {
      gas += std_tx->Fee.Gas;
    }
  }
  return gas;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::types
