/*
 * Asks a node for committed transactions and turns its answers into decoded responses. Both
 * queries take the same path: the node is asked for proofs when the context does not trust it, the
 * results are validated, their blocks fetched, and only then are the transactions decoded.
 * Validation has to stay ahead of the other two steps, so that an unproven result costs no block
 * request. The first error on the path ends the call and is returned with an empty value.
 */
#include "framework/chain-app/x/auth/client/utils/query.h"

#include <cmath>
#include <span>
#include <utility>

#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::client::utils {

namespace {

errors::Result<std::shared_ptr<sdk::types::Tx>> parseTx(const CLIContext& ctx, const std::vector<uint8_t>& bytes) {
  if (!ctx.Codec) return {nullptr, errors::Error::New("no codec set to decode transactions")};
  auto tx = std::make_shared<auth::types::StdTx>();
  if (auto err =
          ctx.Codec->UnmarshalBinaryLengthPrefixed(std::span<const uint8_t>(bytes.data(), bytes.size()), tx.get());
      err) {
    return {nullptr, err};
  }
  return {std::move(tx), {}};
}

errors::Result<std::vector<sdk::types::TxResponse>> formatTxResults(
    const CLIContext& ctx, const std::vector<std::shared_ptr<ResultTx>>& results) {
  std::vector<sdk::types::TxResponse> out;
  out.reserve(results.size());
  for (const auto& res : results) {
    // GetBlocksForTxResults skips null entries, and the search looks for them only when the node
    // is untrusted. With a trusted node this check is what keeps a null from being dereferenced.
    if (!res) return {{}, errors::Error::New("node answered with an empty transaction result")};
    auto r = FormatTxResult(ctx, *res);
    if (r.err) return {{}, r.err};
    out.push_back(std::move(r.value));
  }
  return {std::move(out), {}};
}

}  // namespace

errors::Result<sdk::types::TxResponse> FormatTxResult(const CLIContext& ctx, const ResultTx& res) {
  auto tx = parseTx(ctx, res.Tx.bytes);
  if (tx.err) return {{}, tx.err};
  return {sdk::types::NewResponseResultTx(&res, std::move(tx.value), ""), {}};
}

// The header is verified first because its TxsHash is the root the proof is measured against. With
// a trusted node the early return means that no verifier is needed.
errors::Error ValidateTxResult(const CLIContext& ctx, const ResultTx& res) {
  if (ctx.TrustNode) return {};
  auto header = ctx.Verify(res.Height);
  if (header.err) return header.err;
  if (!header.value.Header) return errors::Error::New("verified header is missing");
  if (auto err = res.Proof.Validate(header.value.Header->TxsHash); err) return err;
  // The proof vouches for its own Data only; a result whose transaction is
  // another would pass for proven otherwise.
  if (res.Proof.Data != res.Tx) return errors::Error::New("proof is of another transaction than the result's");
  return {};
}

errors::Result<std::map<int64_t, ResultBlock>> GetBlocksForTxResults(
    const CLIContext& ctx, const std::vector<std::shared_ptr<ResultTx>>& results) {
  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};
  std::map<int64_t, ResultBlock> blocks;
  for (const auto& res : results) {
    // The lookup in the map comes before the request, so heights 5, 5, 6 cost two requests. Null
    // entries are passed over here and left for formatTxResults to report.
    if (!res || blocks.count(res->Height) != 0) continue;
    auto block = node.value->Block(res->Height);
    if (block.err) return {{}, block.err};
    blocks.emplace(res->Height, std::move(block.value));
  }
  return {std::move(blocks), {}};
}

errors::Result<sdk::types::SearchTxsResult> QueryTxsByEvents(
    const CLIContext& ctx, const std::vector<std::string>& events, int page, int limit) {
  if (events.empty()) return {{}, errors::Error::New("must declare at least one event to search")};
  if (page <= 0) return {{}, errors::Error::New("page must greater than 0")};
  if (limit <= 0) return {{}, errors::Error::New("limit must greater than 0")};

  std::string query;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) query += " AND ";
    query += events[i];
  }

  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};
  // The second argument asks for proofs. It must be true whenever ValidateTxResult is going to
  // check them, hence the same TrustNode flag in both places.
  auto found = node.value->TxSearch(query, !ctx.TrustNode, page, limit, kTxSearchOrder);
  if (found.err) return {{}, found.err};

  if (!ctx.TrustNode) {
    for (const auto& res : found.value.Txs) {
      if (!res) return {{}, errors::Error::New("node answered with an empty transaction result")};
      if (auto err = ValidateTxResult(ctx, *res); err) return {{}, err};
    }
  }
  auto blocks = GetBlocksForTxResults(ctx, found.value.Txs);
  if (blocks.err) return {{}, blocks.err};
  auto txs = formatTxResults(ctx, found.value.Txs);
  if (txs.err) return {{}, txs.err};

  sdk::types::SearchTxsResult out;
  // TotalCount is the node's figure for the whole query, while Count below is the number of
  // results on this page.
  out.TotalCount = found.value.TotalCount;
  out.Count = static_cast<int64_t>(txs.value.size());
  out.PageNumber = page;
  // Divided as doubles so that a partly filled last page counts: 31 results at limit 30 give 1.03,
  // rounded up to 2, and 0 results give 0 pages. The limit was checked above to be at least 1.
  out.PageTotal = static_cast<int64_t>(std::ceil(static_cast<double>(found.value.TotalCount) / limit));
  out.Limit = limit;
  out.Txs = std::move(txs.value);
  return {std::move(out), {}};
}

errors::Result<sdk::types::TxResponse> QueryTx(const CLIContext& ctx, std::string_view hash_hex) {
  auto hash = encoding::HexDecode(hash_hex);
  if (hash.err) return {{}, hash.err};
  auto node = ctx.GetNode();
  if (node.err) return {{}, node.err};
  auto res = node.value->Tx(hash.value, !ctx.TrustNode);
  if (res.err) return {{}, res.err};
  if (auto err = ValidateTxResult(ctx, res.value); err) return {{}, err};
  // A proven transaction is still no answer unless it is the one asked for.
  if (!ctx.TrustNode && res.value.Tx.Hash() != hash.value) {
    return {
        {},
        format::Errorf("node answered with transaction %X, not the one asked for %X", res.value.Tx.Hash(), hash.value)};
  }
  // The single result is copied into a one-element list to reuse the search's block fetch; a block
  // that cannot be fetched fails the lookup too.
  auto blocks = GetBlocksForTxResults(ctx, {std::make_shared<ResultTx>(res.value)});
  if (blocks.err) return {{}, blocks.err};
  return FormatTxResult(ctx, res.value);
}

}  // namespace zyx::sdk::auth::client::utils
