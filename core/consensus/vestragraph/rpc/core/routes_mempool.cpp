/*
 * Binds the subscription routes, the mempool views and the transaction broadcasts, and apart from
 * them the unsafe flush of the mempool.
 */
#include "core/consensus/vestragraph/rpc/core/route_bind.h"

namespace zyx::vestragraph::rpc::core::detail {

void AddMempoolAndEventRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  // Websocket only: a subscription's events go back on its connection.
  r["subscribe"] = Bind(env, &Subscribe, "query", true);
  r["unsubscribe"] = Bind(env, &Unsubscribe, "query", true);
  r["unsubscribe_all"] = Bind(env, &UnsubscribeAll, "", true);

  r["unconfirmed_txs"] = Bind(env, &UnconfirmedTxs, "limit");
  r["num_unconfirmed_txs"] = Bind(env, &NumUnconfirmedTxs, "");
  // Made with Bind, not BindLater, so the handler keeps its calling thread until it returns, even
  // while it waits for a block.
  r["broadcast_tx_commit"] = Bind(env, &BroadcastTxCommit, "tx");
  r["broadcast_tx_sync"] = Bind(env, &BroadcastTxSync, "tx");
  r["broadcast_tx_async"] = Bind(env, &BroadcastTxAsync, "tx");
}

void AddUnsafeMempoolRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  r["unsafe_flush_mempool"] = Bind(env, &UnsafeFlushMempool, "");
}

}  // namespace zyx::vestragraph::rpc::core::detail
