// Block, transaction and search routes.
#include <algorithm>

#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/paging.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "libs/format/format.h"
#include "libs/pubsub/query/query.h"

namespace zyx::vestragraph::rpc::core {

namespace cv = ::zyx::vestragraph::types;

namespace {

// Answers read-only queries about blocks, commits, block results and indexed transactions from the
// stores held in Environment, keeping no state of its own. Routes that take an optional height
// resolve it through StoredHeight before reading anything at that height. Transaction routes first
// check that indexing is on, then read the indexer, and go back to the block store just to build
// proofs. Failures travel as error values, and a route returns at the first one it does not
// tolerate.
constexpr int64_t kBlockchainLimit = 20;

// The height of a block route: given, or the newest stored.
errors::Result<int64_t> StoredHeight(const Environment& env, OptHeight height) {
  auto last = env.BlockStore->LastBlockHeight();
  if (last.err) return last.err;
  // A height above the newest is refused here, but 0 is not taken as omitted: it passes through
  // and the block store reports it as not found.
  return getHeight(last.value, height);
}

bool IndexingOff(const Environment& env) {
  // The null test has to stand on its own: casting a null pointer gives null again, which would
  // read as indexing on and let the callers dereference it.
  return !env.TxIndexer || dynamic_cast<const state::txindex::null::TxIndex*>(env.TxIndexer.get()) != nullptr;
}

// The proof of the index-th transaction of the block at the height; empty
// when that block is not stored or holds no such transaction.
cv::TxProof ProofOf(const Environment& env, int64_t height, uint32_t index) {
  auto block = env.BlockStore->GetBlock(height);
  // Index counts from zero, so an index equal to the size is already outside. A failed read also
  // ends in the empty proof, so the caller still answers with the transaction.
  if (block.err || !block.value || index >= block.value->Body.size()) return {};
  return block.value->Body.Proof(index);
}

}  // namespace

Result<ctypes::ResultBlockchainInfo> BlockchainInfo(const Environment& env, const Ctx&, int64_t minHeight,
                                                    int64_t maxHeight) {
  auto last = env.BlockStore->LastBlockHeight();
  if (last.err) return last.err;
  // Zero bounds mean unset. With 50 blocks stored, 0 and 0 give 50 down to 31, and 45 and 0 give
  // 50 down to 45. A minimum above the newest height is an error.
  auto range = filterMinMax(last.value, minHeight, maxHeight, kBlockchainLimit);
  if (range.err) return range.err;
  env.Logger.Debug("BlockchainInfoHandler", {"maxHeight", range.value.max, "minHeight", range.value.min});
  ctypes::ResultBlockchainInfo res;
  res.LastHeight = last.value;
  // Runs newest first with both ends included; one unreadable meta fails the whole answer instead
  // of leaving a gap.
  for (int64_t h = range.value.max; h >= range.value.min; --h) {
    auto meta = env.BlockStore->GetBlockMeta(h);
    if (meta.err) return meta.err;
    res.BlockMetas.push_back(std::make_shared<cv::BlockMeta>(std::move(meta.value)));
  }
  return res;
}

Result<ctypes::ResultBlock> Block(const Environment& env, const Ctx&, OptHeight height) {
  auto h = StoredHeight(env, height);
  if (h.err) return h.err;
  auto block = env.BlockStore->GetBlock(h.value);
  if (block.err) return block.err;
  ctypes::ResultBlock res;
  // A missing meta is tolerated: the block is still returned, with an empty hash.
  if (auto meta = env.BlockStore->GetBlockMeta(h.value); !meta.err) res.BlockHash = meta.value.BlockID.Hash;
  res.Block = block.value;
  return res;
}

Result<ctypes::ResultBlock> BlockByHash(const Environment& env, const Ctx&, const std::vector<uint8_t>& hash) {
  auto block = env.BlockStore->GetBlockByHash(hash);
  // An unknown hash is answered with an empty result and no error, so callers must test Block
  // before using it.
  if (block.err || !block.value) return ctypes::ResultBlock{};
  auto meta = env.BlockStore->GetBlockMeta(block.value->Height());
  if (meta.err) return meta.err;
  ctypes::ResultBlock res;
  res.BlockHash = meta.value.BlockID.Hash;
  res.Block = block.value;
  return res;
}

Result<ctypes::ResultCommit> Commit(const Environment& env, const Ctx&, OptHeight height) {
  auto h = StoredHeight(env, height);
  if (h.err) return h.err;
  auto meta = env.BlockStore->GetBlockMeta(h.value);
  if (meta.err) return meta.err;
  // A meta without a header gets a default one, since the lines below dereference it.
  auto header = meta.value.Header ? meta.value.Header : std::make_shared<cv::Header>();
  auto commit = std::make_shared<cv::Commit>();
  // The commit is assembled from the header's own fields, not read from the store; its round is
  // the header's RoundReceived.
  commit->Height = header->Height;
  commit->Round = header->RoundReceived;
  commit->BlockHash = header->Hash();
  return ctypes::NewResultCommit(header, commit, true);
}

Result<ctypes::ResultBlockResults> BlockResults(const Environment& env, const Ctx&, OptHeight height) {
  auto h = StoredHeight(env, height);
  if (h.err) return h.err;
  // Results live in the state database, apart from the blocks, so a stored block can still have
  // none and end in an error here.
  auto results = state::LoadABCIResponses(*env.StateDB, h.value);
  if (results.err) return results.err;
  ctypes::ResultBlockResults res;
  res.Height = h.value;
  for (auto& r : results.value.DeliverTxs) {
    res.TxsResults.push_back(std::make_shared<abci::types::ResponseDeliverTx>(std::move(r)));
  }
  res.BeginBlockEvents = std::move(results.value.BeginBlock.Events);
  res.EndBlockEvents = std::move(results.value.EndBlock.Events);
  res.ValidatorUpdates = std::move(results.value.EndBlock.ValidatorUpdates);
  // The pointer stays null when the block changed no consensus parameters.
  if (results.value.EndBlock.ConsensusParamUpdates) {
    res.ConsensusParamUpdates =
        std::make_shared<abci::types::ConsensusParams>(std::move(*results.value.EndBlock.ConsensusParamUpdates));
  }
  return res;
}

Result<ctypes::ResultTx> Tx(const Environment& env, const Ctx&, const std::vector<uint8_t>& hash, bool prove) {
  if (IndexingOff(env)) return errors::Error::New("transaction indexing is disabled");
  auto r = env.TxIndexer->Get(hash);
  if (r.err) return r.err;
  // A lookup that succeeds with no value means an unknown hash, reported in upper-case hex: bytes
  // AB CD give "tx (ABCD) not found".
  if (!r.value) return format::Errorf("tx (%X) not found", hash);
  ctypes::ResultTx res;
  res.Hash = hash;
  res.Height = r.value->Height;
  res.Index = r.value->Index;
  res.TxResult = r.value->Result;
  res.Tx = r.value->Tx;
  if (prove) res.Proof = ProofOf(env, r.value->Height, r.value->Index);
  return res;
}

Result<ctypes::ResultTxSearch> TxSearch(const Environment& env, const Ctx& ctx, const std::string& queryText,
                                        bool prove, int page, int perPage, const std::string& orderBy) {
  if (IndexingOff(env)) return errors::Error::New("transaction indexing is disabled");
  auto q = pubsub::query::New(queryText);
  if (q.err) return q.err;
  auto found = env.TxIndexer->Search(ctx.Ctx(), *q.value);
  if (found.err) return found.err;
  auto& results = found.value;

  auto byPlace = [](const state::txindex::TxResultPtr& a, const state::txindex::TxResultPtr& b) {
    // Orders by height, then by index within the block, which is the order the transactions have
    // in the chain.
    return a->Height != b->Height ? a->Height < b->Height : a->Index < b->Index;
  };
  if (orderBy.empty() || orderBy == "asc") {
    std::sort(results.begin(), results.end(), byPlace);
  } else if (orderBy == "desc") {
    // Swapping the arguments keeps the ordering strict; negating byPlace would call equal elements
    // less than each other, which std::sort does not allow.
    std::sort(results.begin(), results.end(), [&](const auto& a, const auto& b) { return byPlace(b, a); });
  } else {
    return errors::Error::New("expected order_by to be either `asc` or `desc` or empty");
  }

  perPage = validatePerPage(perPage);
  // perPage must be settled first, because the range of valid pages depends on it and on the
  // number of matches.
  auto p = validatePage(page, perPage, static_cast<int>(results.size()));
  if (p.err) return p.err;
  const size_t skip = static_cast<size_t>(validateSkipCount(p.value, perPage));

  ctypes::ResultTxSearch res;
  // The last page may be short: 3 matches, page 2 and 2 per page skip 2 and yield one entry.
  for (size_t i = skip; i < results.size() && i < skip + static_cast<size_t>(perPage); ++i) {
    const auto& r = *results[i];
    auto tx = std::make_shared<ctypes::ResultTx>();
    tx->Hash = cv::HexBytes(r.Tx.Hash());
    tx->Height = r.Height;
    tx->Index = r.Index;
    tx->TxResult = r.Result;
    tx->Tx = r.Tx;
    // Each proof loads its block again, even when neighbouring results share one.
    if (prove) tx->Proof = ProofOf(env, r.Height, r.Index);
    res.Txs.push_back(std::move(tx));
  }
  // Counts all matches, not just this page, so a client can work out how many pages there are.
  res.TotalCount = static_cast<int64_t>(results.size());
  return res;
}

}  // namespace zyx::vestragraph::rpc::core
