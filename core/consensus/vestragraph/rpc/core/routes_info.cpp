/*
 * Binds the routes that report on the node, its peers, its consensus and its application, and in a
 * separate function the unsafe dialing and profiling ones. Most go through Bind and return their
 * result; the two application queries go through BindLater, which also gives them a completion
 * form.
 */
#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/rpc/core/route_bind.h"

namespace zyx::vestragraph::rpc::core::detail {

void AddInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  r["graph"] = Bind(env, &GetGraph, "");
  r["graph_by_height_and_duration"] = Bind(env, &GetGraphByHeightAndDuration, "height,duration");
  r["health"] = Bind(env, &Health, "");
  r["status"] = Bind(env, &Status, "");
  r["net_info"] = Bind(env, &NetInfo, "");
  r["genesis"] = Bind(env, &Genesis, "");
  r["validators"] = Bind(env, &Validators, "height,page,per_page");
  r["consensus_state"] = Bind(env, &ConsensusState, "");
  r["consensus_params"] = Bind(env, &ConsensusParams, "height");
  // Both hold no thread while the application answers.
  r["abci_query"] = BindLater<ctypes::ResultABCIQueryShared>(env, &ABCIQuery, &ABCIQueryThen, "path,data,height,prove");
  // With no Later type given, the completion carries the handler's own result type, while
  // abci_query's carries the shared record.
  r["abci_info"] = BindLater(env, &ABCIInfo, &ABCIInfoThen, "");
}

void AddUnsafeInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  r["dial_seeds"] = Bind(env, &UnsafeDialSeeds, "seeds");
  r["dial_peers"] = Bind(env, &UnsafeDialPeers, "peers,persistent");
  r["unsafe_start_cpu_profiler"] = Bind(env, &UnsafeStartCPUProfiler, "filename");
  r["unsafe_stop_cpu_profiler"] = Bind(env, &UnsafeStopCPUProfiler, "");
  r["unsafe_write_heap_profile"] = Bind(env, &UnsafeWriteHeapProfile, "filename");
}

}  // namespace zyx::vestragraph::rpc::core::detail
