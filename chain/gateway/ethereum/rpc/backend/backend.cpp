/*
 * Answers Ethereum-style queries for blocks, headers, logs, pending transactions and blooms out of
 * the node's own blocks and results. Calls by number first turn tags into a height, calls by hash
 * first ask the application for the height, and both then fetch by height and convert. Logs have
 * two sources: lookups by hash query the application's log records, while lookups by number or
 * height read the events in the block results. The node client is taken afresh from the shared
 * context in each call that needs it.
 */
#include "chain/gateway/ethereum/rpc/backend/backend.h"

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/types/block.h"
#include "chain/txstore/txstore.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/trie.h"
#include "libs/format/format.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"

namespace zyx::chain::gateway::ethereum::rpc::backend {

namespace {

// Runs an application query and decodes the answer as amino JSON with the context's codec, so that
// codec must be set. Query and decode errors both come back to the caller, and no half-filled
// record does.
template <class R>
errors::Result<R> QueryRecord(const sdk::client::context::CLIContext& ctx, const std::string& path) {
  auto res = ctx.Query(path);
  if (res.err) return res.err;
  R r;
  const std::string text(res.value.value.begin(), res.value.value.end());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &r); err) return err;
  return r;
}

std::string HashToHeightPath(const eth::Hash& h) {
  return format::Sprintf("custom/%s/%s/%s", "evm", "hashToHeight", eth::HashHex(h));
}

// Takes a fixed 32-byte span so that both an Ethereum hash and a raw SHA-256 sum can be passed
// without conversion at the call.
std::string TxLogsPath(std::span<const uint8_t, 32> h) {
  eth::Hash hash;
  std::copy(h.begin(), h.end(), hash.begin());
  return format::Sprintf("custom/%s/%s/%s", "evm", "txLogs", eth::HashHex(hash));
}

}  // namespace

LumbrecBackend::LumbrecBackend(sdk::client::context::CLIContext ctx)
    : ctx_(std::move(ctx)), logger_(log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "json-rpc"})) {}

errors::Result<int64_t> LumbrecBackend::LatestBlockNumber() const {
  // The height source is optional and may have nothing to give yet; in either case the node is
  // asked instead. From the node's answer only the last height is used.
  if (heights_) {
    if (auto h = heights_->Get()) return *h;
  }
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto info = node.value->BlockchainInfo(0, 0);
  if (info.err) return info.err;
  return info.value.LastHeight;
}

errors::Result<int64_t> LumbrecBackend::BlockNumber() const {
  auto h = LatestBlockNumber();
  if (h.err) return h.err;
  // Reports one block behind the latest height but never lowers 1 to 0: 10 gives 9, 2 gives 1, and
  // 1 and 0 stay as they are.
  return h.value < 2 ? h.value : h.value - 1;
}

errors::Result<std::string> LumbrecBackend::BlockAt(int64_t height, bool full_tx) const {
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto res = node.value->Block(height);
  if (res.err) return res.err;
  // A call can succeed and still carry no block, so this test has to come before the pointer is
  // dereferenced.
  if (!res.value.Block) return format::Errorf("block not found for height %d", height);
  return types::EthBlockFromCorvane(ctx_, *res.value.Block, full_tx);
}

errors::Result<std::string> LumbrecBackend::GetBlockByNumber(eth::BlockNumber n, bool full_tx) const {
  int64_t height = n;
  // Pending and latest mean the same block here, the one BlockNumber reports, and a failure to get
  // it ends the call. Numbers that match no tag go to the node unchanged.
  if (n == eth::PendingBlockNumber || n == eth::LatestBlockNumber) {
    auto h = BlockNumber();
    if (h.err) return h.err;
    height = h.value;
  } else if (n == eth::EarliestBlockNumber) {
    height = 1;
  }
  return BlockAt(height, full_tx);
}

// The shared first step of the lookups by block hash. The mapping is kept by the application, not
// by the node client, so a hash it can't answer for fails before a block is fetched.
errors::Result<int64_t> LumbrecBackend::GetHeightByHash(const eth::Hash& hash) const {
  auto r = QueryRecord<evm::QueryResBlockNumber>(ctx_, HashToHeightPath(hash));
  if (r.err) return r.err;
  return r.value.Number;
}

errors::Result<std::string> LumbrecBackend::GetBlockByHash(const eth::Hash& hash, bool full_tx) const {
  auto h = GetHeightByHash(hash);
  if (h.err) return h.err;
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto res = node.value->Block(h.value);
  if (res.err) return res.err;
  if (!res.value.Block) return format::Errorf("block not found for height %d", h.value);
  // Serving a block indexes it; the store's own failure is its business.
  (void)txstore::StoreTxPairWithHeight(h.value);
  return types::EthBlockFromCorvane(ctx_, *res.value.Block, full_tx);
}

errors::Result<types::EthHeader> LumbrecBackend::HeaderAt(int64_t height) const {
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto res = node.value->Block(height);
  if (res.err) return res.err;
  if (!res.value.Block || !res.value.Block->Header) return format::Errorf("block not found for height %d", height);
  // The bloom isn't part of the node's header and needs a query of its own. If that fails the
  // whole header fails, so a caller never gets one with the bloom silently left out.
  auto bloom = types::QueryBlockBloom(ctx_, res.value.Block->Height());
  if (bloom.err) return bloom.err;
  auto header = types::EthHeaderFromCorvane(*res.value.Block->Header);
  header.Bloom = bloom.value;
  return header;
}

errors::Result<types::EthHeader> LumbrecBackend::HeaderByNumber(eth::BlockNumber n) const {
  int64_t height = n;
  if (n == eth::PendingBlockNumber || n == eth::LatestBlockNumber || n == eth::EarliestBlockNumber) {
    auto h = BlockNumber();
    if (h.err) return h.err;
    height = h.value;
  }
  return HeaderAt(height);
}

errors::Result<types::EthHeader> LumbrecBackend::HeaderByHash(const eth::Hash& hash) const {
  auto h = GetHeightByHash(hash);
  if (h.err) return h.err;
  return HeaderAt(h.value);
}

errors::Result<std::vector<eth::Log>> LumbrecBackend::GetTransactionLogs(const eth::Hash& tx_hash) const {
  auto r = QueryRecord<evm::QueryETHLogs>(ctx_, TxLogsPath(tx_hash));
  if (r.err) return r.err;
  return r.value.Logs;
}

// Builds one list for each transaction that has a logs record, in block order. Transactions
// without one leave no gap: if the second of three has none, the result holds two lists, so a
// position here is not a transaction index. A record that is found but can't be decoded fails the
// whole call.
errors::Result<LogLists> LumbrecBackend::GetLogs(const eth::Hash& block_hash) const {
  auto h = GetHeightByHash(block_hash);
  if (h.err) return h.err;
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto res = node.value->Block(h.value);
  if (res.err) return res.err;
  LogLists out;
  if (!res.value.Block) return out;
  for (const auto& tx : res.value.Block->Body.items) {
    // Records are looked up by the SHA-256 of the raw transaction bytes, the node's transaction
    // hash, not by a hash of the decoded Ethereum transaction.
    const auto sum = ::zyx::crypto::sha256::Sum(tx.bytes);
    auto answer = ctx_.Query(TxLogsPath(sum));
    if (answer.err) continue;  // no logs record for this transaction
    evm::QueryETHLogs logs;
    const std::string text(answer.value.value.begin(), answer.value.value.end());
    if (auto err = amino::json::UnmarshalJSON(*ctx_.Codec, text, &logs); err) return err;
    out.push_back(std::move(logs.Logs));
  }
  return out;
}

errors::Result<LogLists> LumbrecBackend::GetLogsByNumber(eth::BlockNumber n) const {
  // Refuses numbers below the pending tag before the node is contacted.
  if (n < eth::PendingBlockNumber) return format::Errorf("incorrect block height: %d", n);
  int64_t height = n;
  if (n == eth::PendingBlockNumber || n == eth::LatestBlockNumber) {
    auto h = BlockNumber();
    // Without a usable height the tag goes on to the node, which refuses it.
    if (!h.err && h.value != 0) height = h.value;
  } else if (n == eth::EarliestBlockNumber) {
    height = 1;
  }
  return GetLogsByHeight(height);
}

errors::Result<EthBlock> LumbrecBackend::BlockByNumber(eth::BlockNumber n) const {
  int64_t height = n;
  if (n == eth::PendingBlockNumber || n == eth::LatestBlockNumber) {
    auto h = BlockNumber();
    // Without a usable height the tag goes on to the node, which refuses it.
    if (!h.err && h.value != 0) height = h.value;
  } else if (n == eth::EarliestBlockNumber) {
    height = 1;
  }
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto res = node.value->Block(height);
  if (res.err) {
    logger_.Debug("HeaderByNumber failed", {"height", height});
    return res.err;
  }
  if (!res.value.Block || !res.value.Block->Header) return format::Errorf("block not found for height %d", height);
  return EthBlockFromCv(*res.value.Block);
}

// Converts what it can and can't fail: a transaction that doesn't decode is logged and dropped.
// The transaction list and the encodings for the root grow together, so with one bad entry in
// three both hold two, and the root covers just those two. Without a header the default one is
// used, and the hashes below are still set on it.
EthBlock LumbrecBackend::EthBlockFromCv(const vestragraph::types::Block& block) const {
  EthBlock out;
  if (block.Header) out.Header = types::EthHeaderFromCorvane(*block.Header);
  std::vector<eth::Bytes> encoded;
  for (const auto& raw : block.Body.items) {
    auto tx = types::RawTxToEthTx(ctx_, raw.bytes);
    if (tx.err) {
      logger_.Debug("failed to decode transaction in block", {"height", block.Height(), "error", tx.err.Text()});
      continue;
    }
    out.Transactions.push_back(tx.value->AsTransaction());
    // The unsigned transaction, as the block's transactions root sees it.
    ::zyx::chain::evm::types::MsgEthereumTx unsigned_tx;
    unsigned_tx.Data = tx.value->Data;
    // Zeroing the signature changes only this copy; the transaction already added to the block
    // keeps its own values. A root taken over signed encodings would come out different.
    unsigned_tx.Data.V = unsigned_tx.Data.R = unsigned_tx.Data.S = bigint::BigInt(0);
    encoded.push_back(unsigned_tx.EncodeRLP());
  }
  // Must follow the loop, since the root depends on the complete list. An empty list takes the
  // fixed empty root. The receipt and uncle hashes are constants, not derived from the block.
  out.Header.TxHash = encoded.empty() ? types::EmptyRootHash() : eth::DeriveListRoot(encoded);
  out.Header.ReceiptHash = types::EmptyRootHash();
  out.Header.UncleHash = types::EmptyUncleHash();
  return out;
}

// Gives one list per "tx_log" event, in event order, even when the event has no "txLog" attribute.
// A transfer event, a "tx_log" with two logs and a "tx_log" with none give lists of sizes 2 and 0.
// One log that fails to parse discards everything gathered so far and returns the error.
errors::Result<LogLists> AllTxLogsFromEvents(const std::vector<::zyx::abci::types::Event>& events,
                                             const eth::Hash& block_hash) {
  LogLists out;
  for (const auto& ev : events) {
    if (ev.Type != "tx_log") continue;
    std::vector<eth::Log> logs;
    for (const auto& attr : ev.Attributes) {
      const auto& key = attr.Key;
      // Keys and values may both be null: a null key is skipped, while a null value goes to the
      // parser as empty text.
      if (!key || std::string_view(reinterpret_cast<const char*>(key->data()), key->size()) != "txLog") continue;
      eth::Log log;
      const std::string text = attr.Value ? std::string(attr.Value->begin(), attr.Value->end()) : std::string();
      if (auto err = log.UnmarshalJSON(text); err) return err;
      // Fills in only a missing block hash; one that the log already carries is kept.
      if (log.BlockHash == eth::Hash{}) log.BlockHash = block_hash;
      logs.push_back(std::move(log));
    }
    out.push_back(std::move(logs));
  }
  return out;
}

errors::Result<LogLists> LumbrecBackend::GetLogsByHeight(int64_t height) const {
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto results = node.value->BlockResults(height);
  if (results.err) return results.err;
  eth::Hash block_hash{};
  // The hash is a best effort, unlike the results above: if the block can't be fetched it stays
  // zero, and logs are still returned, with that zero hash where they carry none themselves.
  if (auto block = node.value->Block(height); !block.err) block_hash = types::HashFromBytes(block.value.BlockHash);
  LogLists out;
  for (const auto& tx : results.value.TxsResults) {
    if (!tx) continue;
    auto lists = AllTxLogsFromEvents(tx->Events, block_hash);
    if (lists.err) return lists.err;
    // Flattens the lists of all transactions into one sequence. A transaction with no log event
    // adds nothing and one with two adds two, so positions don't follow transaction indexes.
    for (auto& l : lists.value) out.push_back(std::move(l));
  }
  return out;
}

errors::Result<std::vector<types::Transaction>> LumbrecBackend::PendingTransactions() const {
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  // Asks for at most 1000 transactions, so a longer queue may be reported only in part.
  auto pending = node.value->UnconfirmedTxs(1000);
  if (pending.err) return pending.err;
  std::vector<types::Transaction> out;
  for (const auto& raw : pending.value.Txs) {
    auto tx = types::RawTxToEthTx(ctx_, raw.bytes);
    // Entries that aren't decodable as Ethereum transactions are passed over, but a failure to
    // build the answer from a decoded one ends the call.
    if (tx.err) continue;
    const auto sum = ::zyx::crypto::sha256::Sum(raw.bytes);
    // The hash is again the SHA-256 of the raw bytes. The remaining arguments are empty because
    // the transaction is not in a block yet.
    auto t = types::NewTransaction(*tx.value, types::HashFromBytes(sum), {}, 0, 0);
    if (t.err) return t.err;
    out.push_back(std::move(t.value));
  }
  return out;
}

// Scans the end-block events and returns the first "bloom" attribute of a "block_bloom" event;
// later ones are not looked at. Finding none is not an error and gives an empty bloom, whereas a
// node failure gives an empty bloom together with the error, so callers must check the error to
// tell them apart.
errors::Result<eth::Bloom> LumbrecBackend::BlockBloom(int64_t height) const {
  auto node = ctx_.GetNode();
  if (node.err) return errors::Result<eth::Bloom>(eth::Bloom{}, node.err);
  auto results = node.value->BlockResults(height);
  if (results.err) return errors::Result<eth::Bloom>(eth::Bloom{}, results.err);
  for (const auto& ev : results.value.EndBlockEvents) {
    if (ev.Type != "block_bloom") continue;
    for (const auto& attr : ev.Attributes) {
      if (!attr.Key || std::string_view(reinterpret_cast<const char*>(attr.Key->data()), attr.Key->size()) != "bloom") {
        continue;
      }
      const std::vector<uint8_t> value = attr.Value ? *attr.Value : std::vector<uint8_t>{};
      // A bloom holds 256 bytes, so 256 passes and 257 throws. This is an exception, not an error
      // in the result, and checking err won't catch it.
      if (value.size() > 256) throw errors::Panic(format::Sprintf("bloom bytes too big %d 256", value.size()));
      return eth::BytesToBloom(value);
    }
  }
  logger_.Debug("block bloom event is not found", {"height ", height});
  return eth::Bloom{};
}

}  // namespace zyx::chain::gateway::ethereum::rpc::backend
