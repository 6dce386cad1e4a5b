// The client's block, commit, transaction and validator routes (the
// others: client.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/call_route.h"
#include "core/consensus/vestragraph/rpc/client/client.h"

namespace zyx::vestragraph::rpc::client {

using lib::types::Param;

namespace {
// An absent height still goes out, as a JSON null: Block(std::nullopt) sends {"height":null},
// while Block(5) sends {"height":"5"}.
Param BlockHeight(std::optional<int64_t> h) { return Param::Of(h); }
}  // namespace

// Both bounds are passed on as given, with no check here that min_height is not above max_height.
errors::Result<ResultBlockchainInfo> BaseRPCClient::BlockchainInfo(int64_t min_height, int64_t max_height) {
  return CallRoute<ResultBlockchainInfo>(
      "blockchain", "BlockchainInfo", {{"minHeight", Param::Of(min_height)}, {"maxHeight", Param::Of(max_height)}});
}

errors::Result<ResultGenesis> BaseRPCClient::Genesis() { return CallRoute<ResultGenesis>("genesis", "Genesis", {}); }

errors::Result<ResultBlock> BaseRPCClient::Block(std::optional<int64_t> height) {
  return CallRoute<ResultBlock>("block", "Block", {{"height", BlockHeight(height)}});
}

errors::Result<ResultBlockResults> BaseRPCClient::BlockResults(std::optional<int64_t> height) {
  // The second argument is the label that error texts begin with. Here it is "Block Result",
  // neither the route nor the method name, and callers see it in messages, so changing it changes
  // visible text.
  return CallRoute<ResultBlockResults>("block_results", "Block Result", {{"height", BlockHeight(height)}});
}

errors::Result<ResultCommit> BaseRPCClient::Commit(std::optional<int64_t> height) {
  return CallRoute<ResultCommit>("commit", "Commit", {{"height", BlockHeight(height)}});
}

errors::Result<ResultTx> BaseRPCClient::Tx(const std::vector<uint8_t>& hash, bool prove) {
  // The byte vector is sent as base64 text: 0A 0B 0C travels as "CgsM".
  return CallRoute<ResultTx>("tx", "Tx", {{"hash", Param::Of(hash)}, {"prove", Param::Of(prove)}});
}

errors::Result<ResultTxSearch> BaseRPCClient::TxSearch(const std::string& query, bool prove, int page, int per_page,
                                                       const std::string& order_by) {
  // The int values are widened to int64_t, so page and per_page travel like heights, as quoted
  // decimals: page 1 is sent as "1". The braces would refuse a narrowing conversion at compile
  // time.
  return CallRoute<ResultTxSearch>(
      "tx_search", "TxSearch",
      {{"query", Param::Of(query)},
       {"prove", Param::Of(prove)},
       {"page", Param::Of(int64_t{page})},
       {"per_page", Param::Of(int64_t{per_page})},
       {"order_by", Param::Of(order_by)}});
}

// Paging is always sent, even when the height is absent, so a call for (nullopt, 1, 100) gives
// {"height":null,"page":"1","per_page":"100"}.
errors::Result<ResultValidators> BaseRPCClient::Validators(std::optional<int64_t> height, int page, int per_page) {
  return CallRoute<ResultValidators>(
      "validators", "Validators",
      {{"height", BlockHeight(height)},
       {"page", Param::Of(int64_t{page})},
       {"per_page", Param::Of(int64_t{per_page})}});
}

}  // namespace zyx::vestragraph::rpc::client
