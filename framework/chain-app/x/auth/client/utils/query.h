// Committed transactions from the node's index: by hash (QueryTx) or by a
// conjunction of event conditions, one page at a time (QueryTxsByEvents).
// Unless the context trusts the node, each result's inclusion proof is
// checked against the light-client verified header of its height. The
// blocks of the results are fetched (one request per distinct height) and
// each transaction is decoded as a StdTx with the context's codec; a result
// that is not a StdTx fails the whole call. Nothing is retried and no
// partial page is returned.
//
//   auto page = utils::QueryTxsByEvents(ctx, {"message.action='send'", "tx.height=5"}, 1, 30);
//   if (page.err) return page.err;
//   auto one = utils::QueryTx(ctx, "0A1B...");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/result.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::utils {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using ResultTx = ::zyx::vestragraph::rpc::client::ResultTx;
using ResultBlock = ::zyx::vestragraph::rpc::client::ResultBlock;

// The order every search asks the node for.
inline constexpr char kTxSearchOrder[] = "asc";

// The conditions joined with " AND " in their order; page and limit at
// least 1 ("must declare at least one event to search", "page must greater
// than 0", "limit must greater than 0", checked in that order before any
// node call). Page total = ceil(total count / limit).
errors::Result<sdk::types::SearchTxsResult> QueryTxsByEvents(
    const CLIContext& ctx, const std::vector<std::string>& events, int page, int limit);

// The transaction of the hexadecimal hash (either case); a malformed hash
// fails with the hexadecimal decoder's error before any node call. From an
// untrusted node the proven transaction must also be the one asked for
// ("node answered with transaction %X, not the one asked for %X").
errors::Result<sdk::types::TxResponse> QueryTx(const CLIContext& ctx, std::string_view hash_hex);

// The result's proof against the verified header of its height, and the
// proof's transaction must be the result's ("proof is of another
// transaction than the result's"); nothing is checked when the context
// trusts the node.
errors::Error ValidateTxResult(const CLIContext& ctx, const ResultTx& res);

// The blocks of the results keyed by height, each distinct height fetched
// once, in the results' order; the first failure is returned.
errors::Result<std::map<int64_t, ResultBlock>> GetBlocksForTxResults(
    const CLIContext& ctx, const std::vector<std::shared_ptr<ResultTx>>& results);

// A result as a TxResponse (no timestamp): its bytes decoded as the
// length-prefixed binary form of a StdTx with the context's codec.
errors::Result<sdk::types::TxResponse> FormatTxResult(const CLIContext& ctx, const ResultTx& res);

}  // namespace zyx::sdk::auth::client::utils
