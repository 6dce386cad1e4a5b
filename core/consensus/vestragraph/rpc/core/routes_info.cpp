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
  r["abci_query"] = Bind(env, &ABCIQuery, "path,data,height,prove");
  // A JSON-RPC query alone in its request holds no thread while the
  // application answers.
  r["abci_query"].call_later = [env](const Ctx&, std::vector<std::any>& args, const amino::Codec& cdc, bool laid_out,
                                     lib::server::RPCFunc::Done done) {
    if (args.size() < 4) throw errors::Panic("reflect: Call with too few input arguments");
    ABCIQueryThen(env, std::any_cast<std::string&>(args[0]), std::any_cast<vestragraph::types::HexBytes&>(args[1]),
                  std::any_cast<int64_t&>(args[2]), std::any_cast<bool&>(args[3]),
                  [&cdc, laid_out, done = std::move(done)](Result<ctypes::ResultABCIQuery> r) {
                    done(lib::server::OutcomeOf(cdc, std::move(r), laid_out));
                  });
  };
  r["abci_info"] = Bind(env, &ABCIInfo, "");
}

void AddUnsafeInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env) {
  r["dial_seeds"] = Bind(env, &UnsafeDialSeeds, "seeds");
  r["dial_peers"] = Bind(env, &UnsafeDialPeers, "peers,persistent");
  r["unsafe_start_cpu_profiler"] = Bind(env, &UnsafeStartCPUProfiler, "filename");
  r["unsafe_stop_cpu_profiler"] = Bind(env, &UnsafeStopCPUProfiler, "");
  r["unsafe_write_heap_profile"] = Bind(env, &UnsafeWriteHeapProfile, "filename");
}

}  // namespace zyx::vestragraph::rpc::core::detail
