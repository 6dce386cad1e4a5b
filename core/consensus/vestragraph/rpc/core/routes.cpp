#include "core/consensus/vestragraph/rpc/core/routes.h"

#include <functional>
#include <string_view>
#include <utility>

#include "core/consensus/vestragraph/rpc/core/handlers.h"

namespace zyx::vestragraph::rpc::core {

namespace {

namespace ls = lib::server;

template <class R, class... A>
ls::RPCFunc Bind(const std::shared_ptr<const Environment>& env, Result<R> (*h)(const Environment&, const Ctx&, A...),
                 std::string_view names, bool wsOnly = false) {
  std::function<Result<R>(const Ctx&, A...)> f = [env, h](const Ctx& ctx, A... args) {
    return h(*env, ctx, std::forward<A>(args)...);
  };
  return wsOnly ? ls::NewWSRPCFunc(std::move(f), names) : ls::NewRPCFunc(std::move(f), names);
}

}  // namespace

FuncMap Routes(std::shared_ptr<const Environment> env) {
  FuncMap r;
  // subscribe/unsubscribe are reserved words for websocket events.
  r["subscribe"] = Bind(env, &Subscribe, "query", true);
  r["unsubscribe"] = Bind(env, &Unsubscribe, "query", true);
  r["unsubscribe_all"] = Bind(env, &UnsubscribeAll, "", true);

  // info
  r["graph"] = Bind(env, &GetGraph, "");
  r["graph_by_height_and_duration"] = Bind(env, &GetGraphByHeightAndDuration, "height,duration");
  r["health"] = Bind(env, &Health, "");
  r["status"] = Bind(env, &Status, "");
  r["net_info"] = Bind(env, &NetInfo, "");
  r["blockchain"] = Bind(env, &BlockchainInfo, "minHeight,maxHeight");
  r["genesis"] = Bind(env, &Genesis, "");
  r["block"] = Bind(env, &Block, "height");
  r["block_by_hash"] = Bind(env, &BlockByHash, "hash");
  r["block_results"] = Bind(env, &BlockResults, "height");
  r["commit"] = Bind(env, &Commit, "height");
  r["tx"] = Bind(env, &Tx, "hash,prove");
  r["tx_search"] = Bind(env, &TxSearch, "query,prove,page,per_page,order_by");
  r["validators"] = Bind(env, &Validators, "height,page,per_page");
  r["consensus_state"] = Bind(env, &ConsensusState, "");
  r["consensus_params"] = Bind(env, &ConsensusParams, "height");
  r["unconfirmed_txs"] = Bind(env, &UnconfirmedTxs, "limit");
  r["num_unconfirmed_txs"] = Bind(env, &NumUnconfirmedTxs, "");

  // tx broadcast API
  r["broadcast_tx_commit"] = Bind(env, &BroadcastTxCommit, "tx");
  r["broadcast_tx_sync"] = Bind(env, &BroadcastTxSync, "tx");
  r["broadcast_tx_async"] = Bind(env, &BroadcastTxAsync, "tx");

  // abci API
  r["abci_query"] = Bind(env, &ABCIQuery, "path,data,height,prove");
  r["abci_info"] = Bind(env, &ABCIInfo, "");
  return r;
}

void AddUnsafeRoutes(FuncMap& routes, std::shared_ptr<const Environment> env) {
  // control API
  routes["dial_seeds"] = Bind(env, &UnsafeDialSeeds, "seeds");
  routes["dial_peers"] = Bind(env, &UnsafeDialPeers, "peers,persistent");
  routes["unsafe_flush_mempool"] = Bind(env, &UnsafeFlushMempool, "");

  // profiler API
  routes["unsafe_start_cpu_profiler"] = Bind(env, &UnsafeStartCPUProfiler, "filename");
  routes["unsafe_stop_cpu_profiler"] = Bind(env, &UnsafeStopCPUProfiler, "");
  routes["unsafe_write_heap_profile"] = Bind(env, &UnsafeWriteHeapProfile, "filename");
}

}  // namespace zyx::vestragraph::rpc::core
