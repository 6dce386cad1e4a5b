// Blocks, transactions, receipts and proofs in Ethereum form, answered from
// node queries. Lookups by Ethereum hash first find the node's hash of the
// transaction: the EVM module's hash pairs, then the local store.
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/gateway/ethereum/rpc/types/block.h"
#include "chain/txstore/txstore.h"
#include "chain/types/chain_id.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/bigint/bytes.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/protowire/text.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace hexutil = ethlib::hexutil;
namespace evmq = ::zyx::chain::gateway::ethereum::evm;
using bigint::BigInt;
using detail::QueryEVM;
using sdk::client::context::CLIContext;

namespace {

// The Ethereum hash as the node's pair and log paths take it.
std::string PathHash(const ethlib::Hash& h) { return ethlib::HashHex(h); }

// Builds the query path for a lookup by hash: "txLogs" gives custom/evm/txLogs/ followed by the
// hash.
std::string HashPath(const std::string& query, const ethlib::Hash& h) {
  return format::Sprintf("custom/%s/%s/%s", "evm", query, PathHash(h));
}

}  // namespace

// Reads the block gas limit from the genesis document and keeps it in gas_limit_, where
// kNoGasLimit marks "not read yet". Failures are not kept, so the next call asks the node again. A
// genesis without consensus parameters gives 0.
errors::Result<int64_t> PublicEthAPI::getGasLimit() const {
  const int64_t cached = gas_limit_.load();
  if (cached != kNoGasLimit) return cached;
  auto node = ClientCtx().GetNode();
  if (node.err) return node.err;
  auto genesis = node.value->Genesis();
  if (genesis.err) return genesis.err;
  int64_t limit = 0;
  if (genesis.value.Genesis && genesis.value.Genesis->ConsensusParams) {
    limit = genesis.value.Genesis->ConsensusParams->Event.MaxGas;
  }
  // A MaxGas of -1 is reported as 4294967295 (2^32 - 1), so callers do not see a negative limit.
  if (limit == -1) limit = 4294967295;
  // The first writer wins; every caller answers the kept value.
  int64_t expected = kNoGasLimit;
  // On failure the exchange loads the value already kept into expected, so returning expected
  // hands out the other thread's result. The strong form matters: a weak one may fail without
  // cause and return kNoGasLimit.
  if (!gas_limit_.compare_exchange_strong(expected, limit)) return expected;
  return limit;
}

errors::Result<std::string> PublicEthAPI::GetBlockByHash(const ethlib::Hash& hash, bool full_tx) const {
  logger_.Debug("eth_getBlockByHash", {"hash", ethlib::HashHex(hash), "full", full_tx});
  auto block = backend_->GetBlockByHash(hash, full_tx);
  // A hash the chain never made is no block: null, as for a number past
  // the head. Other failures (the node out of reach) stay errors.
  static constexpr std::string_view kUnknownHash = "block with hash not found";
  // The text is matched by its ending, so a prefix added on the way does not hide it. The constant
  // must stay in step with the wording of the backend's error.
  if (block.err && std::string_view(block.err.Text()).ends_with(kUnknownHash)) return std::string("null");
  return block;
}

errors::Result<std::string> PublicEthAPI::GetBlockByNumber(ethlib::BlockNumber n, bool full_tx) const {
  return getEthBlockByNumber(changeBlockNr(n), full_tx);
}

// Builds the block answer from the node's block, the cached gas limit and the block's bloom. A
// block that cannot be fetched answers null, whatever the cause, while later failures of the gas
// limit or the bloom are returned as errors.
errors::Result<std::string> PublicEthAPI::getEthBlockByNumber(int64_t height, bool full_tx) const {
  const CLIContext ctx = ClientCtx();
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  // Height 0 is sent as "no height", which asks the node for its newest block. From here on
  // header.Height is the real height, as height itself may still be 0.
  auto res = node.value->Block(height == 0 ? std::nullopt : std::optional<int64_t>(height));
  if (res.err || !res.value.Block || !res.value.Block->Header) return std::string("null");
  const auto& block = *res.value.Block;
  const auto& header = *block.Header;

  auto last = backend_->BlockNumber();
  // A failed BlockNumber counts as 0, so a positive height then skips the store step and the block
  // is still answered.
  if ((last.err ? 0 : last.value) >= height) {
    // The block path feeds the local store; its outcome does not matter here.
    if (txstore_ != nullptr) {
      static_cast<void>(txstore_->StoreTxPairWithHeight(height));
    } else {
      static_cast<void>(txstore::StoreTxPairWithHeight(height));
    }
  }

  auto gas_limit = getGasLimit();
  if (gas_limit.err) return gas_limit.err;

  std::vector<std::string> transactions;
  // Gas used comes from converting the full transactions, so it stays absent when the caller asks
  // for hashes only.
  std::optional<BigInt> gas_used;
  if (full_tx) {
    auto rpc = types::ConvertTransactionsToRPC(
        ctx, block.Body, types::HashFromBytes(header.Hash()), static_cast<uint64_t>(header.Height));
    transactions = std::move(rpc.transactions);
    gas_used = rpc.gas_used;
  } else {
    for (const auto& raw : block.Body.items) {
      auto tx = types::BytesToEthTx(ctx, raw.bytes);
      // A transaction that does not decode keeps its place as null, so the position in the list
      // still equals the index in the block.
      transactions.push_back(tx.err ? "null" : hexutil::HashJSON(tx.value->Hash()));
    }
  }
  auto bloom = types::QueryBlockBloom(ctx, header.Height);
  if (bloom.err) return bloom.err;
  return types::FormatBlock(
      header, static_cast<uint64_t>(block.Size()), block.Hash(), gas_limit.value, gas_used, transactions, bloom.value);
}

// Finds the node's hash for an Ethereum hash, with three outcomes: an error when the pair query
// fails, a hash when the module or the store knows it, and an empty optional when neither does.
// Callers turn the empty optional into null.
errors::Result<std::optional<ethlib::Hash>> PublicEthAPI::nodeHash(const ethlib::Hash& hash, bool print_line) const {
  const CLIContext ctx = ClientCtx();
  auto answer = ctx.Query(HashPath("txHashPair", hash));
  // Printed before the error check, so a failed query leaves its line too.
  if (print_line) detail::PrintPairLine(hash, answer.err);
  if (answer.err) return answer.err;
  const auto pair = detail::DecodeEVM<evmq::QueryResTxHashPair>(ctx, answer.value.value);
  if (!pair.Hash.empty()) return std::optional<ethlib::Hash>(types::HashFromBytes(pair.Hash));
  // The store is asked when the module answers without a hash. A failed read counts as not found,
  // not as an error.
  auto stored = txstore_ != nullptr ? txstore_->GetTxCvhash(hash) : txstore::GetTxCvhash(hash);
  if (stored.err || stored.value.empty()) return std::optional<ethlib::Hash>();
  return std::optional<ethlib::Hash>(types::HashFromBytes(stored.value));
}

// Looks for a mined transaction first and falls back to the pending ones. The lookup and both
// comparisons use the node's hash; the Ethereum hash in a mined answer is computed again from the
// decoded transaction.
errors::Result<std::string> PublicEthAPI::GetTransactionByHash(const ethlib::Hash& hash) const {
  logger_.Debug("eth_getTransactionByHash", {"hash", ethlib::HashHex(hash)});
  const CLIContext ctx = ClientCtx();
  auto found = nodeHash(hash, true);
  if (found.err) return found.err;
  if (!found.value) return std::string("null");
  // Points into found, which must stay alive and unchanged while node_hash is in use.
  const ethlib::Hash* node_hash = &*found.value;
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  auto tx = node.value->Tx(std::vector<uint8_t>(node_hash->begin(), node_hash->end()), false);
  // A failed lookup may just mean the transaction is not in a block yet, so the pending list is
  // searched. If that list cannot be read either, the caller gets the first error, not the second.
  if (tx.err) {
    auto pending = backend_->PendingTransactions();
    if (pending.err) return tx.err;
    for (const auto& p : pending.value) {
      if (p.Hash == *node_hash) return p.MarshalJSON();
    }
    return std::string("null");
  }
  auto block = node.value->Block(tx.value.Height);
  if (block.err) return block.err;
  if (!block.value.Block || !block.value.Block->Header) return std::string("null");
  // The node's hash is the SHA-256 of the raw transaction bytes. If the bytes returned do not hash
  // to the value asked for, the answer is null and not some other transaction.
  const auto digest = ::zyx::crypto::sha256::Sum(tx.value.Tx.bytes);
  if (!std::equal(digest.begin(), digest.end(), node_hash->begin())) return std::string("null");
  auto eth_tx = types::BytesToEthTx(ctx, tx.value.Tx.bytes);
  if (eth_tx.err) return eth_tx.err;
  return types::NewRPCTransaction(*eth_tx.value, types::HashFromBytes(block.value.Block->Header->Hash()),
                                  eth_tx.value->Hash(), static_cast<uint64_t>(tx.value.Height), tx.value.Index)
      .MarshalJSON();
}

// Turns the block hash into a height and then shares the path of the lookup by number. A failed
// hash query is returned as an error, whereas GetBlockByHash answers null for an unknown hash.
errors::Result<std::string> PublicEthAPI::GetTransactionByBlockHashAndIndex(const ethlib::Hash& hash,
                                                                            uint64_t index) const {
  logger_.Debug("eth_getTransactionByBlockHashAndIndex", {"hash", ethlib::HashHex(hash), "index", index});
  auto number = QueryEVM<evmq::QueryResBlockNumber>(ClientCtx(), HashPath("hashToHeight", hash));
  if (number.err) return number.err;
  return getTransactionByBlockNumberAndIndex(number.value.Number, index);
}

errors::Result<std::string> PublicEthAPI::GetTransactionByBlockNumberAndIndex(ethlib::BlockNumber n,
                                                                              uint64_t index) const {
  logger_.Debug("eth_getTransactionByBlockNumberAndIndex", {"number", n, "index", index});
  int64_t height = n;
  // Pending transactions are in no block, so index counts into the backend's pending list and the
  // node's blocks are not read.
  if (n == ethlib::PendingBlockNumber) {
    auto pending = backend_->PendingTransactions();
    if (pending.err) return pending.err;
    if (index >= pending.value.size()) return std::string("null");
    return pending.value[index].MarshalJSON();
  }
  // The tag is a negative number, so it must become a real height before the block is fetched.
  if (n == ethlib::LatestBlockNumber) {
    auto latest = backend_->LatestBlockNumber();
    if (latest.err) return latest.err;
    height = latest.value;
  }
  return getTransactionByBlockNumberAndIndex(height, index);
}

// Common end of the lookups by block hash and by number. A failed block request is an error; a
// missing block or an index past the end is null, so a block with 3 transactions answers for 0 to
// 2.
errors::Result<std::string> PublicEthAPI::getTransactionByBlockNumberAndIndex(int64_t height, uint64_t index) const {
  const CLIContext ctx = ClientCtx();
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  auto block = node.value->Block(height);
  if (block.err) return block.err;
  if (!block.value.Block || !block.value.Block->Header) return std::string("null");
  const auto& txs = block.value.Block->Body.items;
  if (index >= txs.size()) return std::string("null");
  auto tx = types::BytesToEthTx(ctx, txs[index].bytes);
  // A single transaction that does not decode is an error here, while the hash list of a block
  // writes null in its place.
  if (tx.err) return tx.err;
  const auto& header = *block.value.Block->Header;
  return types::NewRPCTransaction(*tx.value, types::HashFromBytes(header.Hash()), tx.value->Hash(),
                                  static_cast<uint64_t>(header.Height), index)
      .MarshalJSON();
}

// Gathers the receipt from several sources: the node's transaction result, the block that holds
// it, the signer, the module's logs and the returned data. The order matters, as the height and
// index come from the result and the block hash must be known before the logs are written.
errors::Result<std::string> PublicEthAPI::GetTransactionReceipt(const ethlib::Hash& hash) const {
  const CLIContext ctx = ClientCtx();
  auto node_hash = nodeHash(hash, false);
  if (node_hash.err) return node_hash.err;
  if (!node_hash.value) return std::string("null");
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  auto tx = node.value->Tx(std::vector<uint8_t>(node_hash.value->begin(), node_hash.value->end()), false);
  // A receipt exists once the transaction is in a block, so a failed lookup answers null and the
  // pending list is not searched.
  if (tx.err) return std::string("null");
  auto block = node.value->Block(tx.value.Height);
  if (block.err) return block.err;
  if (!block.value.Block || !block.value.Block->Header) return std::string("null");
  const ethlib::Hash block_hash = types::HashFromBytes(block.value.Block->Header->Hash());
  auto eth_tx = types::BytesToEthTx(ctx, tx.value.Tx.bytes);
  if (eth_tx.err) return eth_tx.err;
  // The sender is not stored in the transaction. It is recovered from the signature, using the
  // chain ID derived from V.
  auto from = eth_tx.value->VerifySig(::zyx::chain::evm::types::deriveChainID(eth_tx.value->Data.V));
  if (from.err) return from.err;

  const auto& result = tx.value.TxResult;
  const bool ok = result.Code == 0;
  // A failed transaction is reported as using its whole gas limit: with a limit of 100000 and
  // 30000 really used, the receipt shows 100000.
  const uint64_t gas_used = ok ? static_cast<uint64_t>(result.GasUsed) : eth_tx.value->Data.GasLimit;
  // Starts from this transaction's own gas and adds the block's share for its index. With 21000
  // from GetBlockCumulativeGas and 30000 of its own, the result is 51000; index 0 has nothing
  // before it.
  uint64_t cumulative = gas_used;
  if (tx.value.Index != 0) {
    cumulative += types::GetBlockCumulativeGas(*ctx.Codec, *block.value.Block, tx.value.Index);
  }

  // Logs are kept under the Ethereum hash the caller gave, not under the node's hash used for the
  // lookup above.
  auto logs = QueryEVM<evmq::QueryETHLogs>(ctx, HashPath("txLogs", hash));
  if (logs.err) return logs.err;
  std::string logs_json = "[";
  for (auto& l : logs.value.Logs) {
    // The block hash is set here, over whatever the stored log holds, so every log agrees with the
    // receipt's blockHash.
    l.BlockHash = block_hash;
    if (logs_json.size() > 1) logs_json += ',';
    logs_json += l.MarshalJSON();
  }
  logs_json += ']';
  logger_.Debug("eth_getTransactionReceipt", {"hash", ethlib::HashHex(hash), "logs", logs_json});

  // Data too short for the result layout leaves address and bloom zero.
  auto data = evmq::DecodeReturnData(result.Data ? std::span<const uint8_t>(*result.Data) : std::span<const uint8_t>());
  const evmq::ReturnData parts = data.err ? evmq::ReturnData{} : data.value;
  // The zero address stands for "no contract created" and is written as null below.
  const bool created = parts.addr != ethlib::Address{};

  // Keys in byte order, as an Ethereum map is written.
  std::string out = "{";
  out += "\"blockHash\":" + hexutil::HashJSON(block_hash);
  out += ",\"blockNumber\":" + hexutil::Uint64JSON(static_cast<uint64_t>(tx.value.Height));
  out += ",\"contractAddress\":" + (created ? hexutil::AddressJSON(parts.addr) : std::string("null"));
  out += ",\"cumulativeGasUsed\":" + hexutil::Uint64JSON(cumulative);
  out += ",\"from\":" + hexutil::AddressJSON(from.value);
  out += ",\"gasUsed\":" + hexutil::Uint64JSON(gas_used);
  out += ",\"logs\":" + logs_json;
  out += ",\"logsBloom\":" + hexutil::BloomJSON(parts.bloom);
  out += ",\"status\":" + hexutil::Uint64JSON(ok ? 1 : 0);
  // A transaction without a recipient, as in a contract creation, has null here.
  out += ",\"to\":" + (eth_tx.value->To() ? hexutil::AddressJSON(*eth_tx.value->To()) : std::string("null"));
  out += ",\"transactionHash\":" + hexutil::HashJSON(hash);
  out += ",\"transactionIndex\":" + hexutil::Uint64JSON(tx.value.Index);
  return out + "}";
}

// Joins the backend's pending transactions in the order given; an empty list gives "[]".
errors::Result<std::string> PublicEthAPI::PendingTransactions() const {
  auto pending = backend_->PendingTransactions();
  if (pending.err) return pending.err;
  std::string out = "[";
  for (const auto& tx : pending.value) {
    // A length above 1 means an entry already follows the bracket, so a comma comes first.
    if (out.size() > 1) out += ',';
    out += tx.MarshalJSON();
  }
  return out + "]";
}

// Reads the account with one query and then each storage key with its own, all with the same
// height and proof options. The first query that fails ends the call, so no partial proof is
// returned.
errors::Result<std::string> PublicEthAPI::GetProof(
    const ethlib::Address& addr, const std::vector<std::string>& storage_keys, ethlib::BlockNumber n) const {
  // The keys go into the query path, so they follow the storage-key rule.
  for (const auto& key : storage_keys) {
    // All keys are checked before the first query goes out, so one bad key means the node is not
    // asked at all.
    if (auto err = CheckStorageKey(key); err) return err;
  }
  const CLIContext ctx = ClientCtx();
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  vestragraph::rpc::client::ABCIQueryOptions opts;
  opts.Height = n;  // the tags are passed on unchanged
  opts.Prove = true;
  const std::string checksum = ethlib::AddressHex(addr);
  // A refused query is an error with the node's log, like any query of the
  // client context.
  auto query = [&](const std::string& path) -> errors::Result<abci::types::ResponseQuery> {
    auto res = node.value->ABCIQueryWithOptions(path, {}, opts);
    if (res.err) return res.err;
    if (res.value.Response.Code != 0) return errors::Error::New(res.value.Response.Log);
    return res.value.Response;
  };
  auto account = query(format::Sprintf("custom/%s/%s/%s", "evm", "account", checksum));
  if (account.err) return account.err;
  // An answer without a value is decoded as empty bytes.
  const auto acc = detail::DecodeEVM<evmq::QueryResAccount>(ctx, account.value.Value.value_or(std::vector<uint8_t>{}));

  std::string proofs = "[";
  for (const auto& key : storage_keys) {
    auto res = query(format::Sprintf("custom/%s/%s/%s/%s", "evm", "storage", checksum, key));
    if (res.err) return res.err;
    const auto value = detail::DecodeEVM<evmq::QueryResStorage>(ctx, res.value.Value.value_or(std::vector<uint8_t>{}));
    // The value is taken as a 32-byte word and read as a big-endian number: 31 zero bytes followed
    // by 0x10 give "0x10", without leading zeros.
    const ethlib::Hash word = types::HashFromBytes(value.Value);
    // The whole proof becomes one text, so the proof array has a single element; an answer without
    // a proof gives an empty string there.
    const std::string proof = res.value.Proof ? protowire::CompactText(*res.value.Proof) : std::string();
    if (proofs.size() > 1) proofs += ',';
    proofs += "{\"key\":" + json::Quote(key) + ",\"value\":" + types::BigJSON(bigint::FromBigEndian(word)) +
              ",\"proof\":[" + json::Quote(proof) + "]}";
  }
  proofs += ']';

  const BigInt balance = ::zyx::chain::types::MustUnmarshalBigInt(acc.Balance);
  std::string out = "{\"address\":" + hexutil::AddressJSON(addr);
  out += ",\"accountProof\":[\"\"]";
  out += ",\"balance\":" + types::BigJSON(balance);
  out += ",\"codeHash\":" + hexutil::HashJSON(types::HashFromBytes(acc.CodeHash));
  out += ",\"nonce\":" + hexutil::Uint64JSON(acc.Nonce);
  out += ",\"storageHash\":" + hexutil::HashJSON(ethlib::Hash{});
  out += ",\"storageProof\":" + proofs;
  return out + "}";
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
