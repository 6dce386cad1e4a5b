/*
 * Binds the block, commit and transaction lookups. Each name list follows the order of its
 * handler's arguments after the environment and context, so a changed signature needs its list
 * changed too.
 */
#include "core/consensus/vestragraph/rpc/core/route_bind.h"

namespace zyx::vestragraph::rpc::core::detail {

void AddBlockRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  r["blockchain"] = Bind(env, &BlockchainInfo, "minHeight,maxHeight");
  r["block"] = Bind(env, &Block, "height");
  r["block_by_hash"] = Bind(env, &BlockByHash, "hash");
  r["block_results"] = Bind(env, &BlockResults, "height");
  r["commit"] = Bind(env, &Commit, "height");
  r["tx"] = Bind(env, &Tx, "hash,prove");
  r["tx_search"] = Bind(env, &TxSearch, "query,prove,page,per_page,order_by");
}

}  // namespace zyx::vestragraph::rpc::core::detail
