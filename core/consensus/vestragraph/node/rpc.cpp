/*
 * Prepares what the RPC servers answer with, and takes those servers down again. startRPC calls
 * configureRPC before it creates any server, because the environment and route table made there
 * feed the JSON-RPC servers and the gRPC service alike. WithCORS wraps the finished HTTP handler
 * from outside, so the routes know nothing of origins. Shutdown has two phases, closing the
 * listeners and then joining their threads, since a serving thread ends only when its listener
 * closes.
 */
#include <algorithm>

#include "core/abci/grpc/server/server.h"
#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/node/rpc_servers.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/rpc/core/adapters.h"
#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/core/grpc_api.h"
#include "core/consensus/vestragraph/rpc/core/routes.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"
#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/pubsub/pubsub.h"
#include "libs/strings/ascii.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::node {

namespace server = rpc::lib::server;

namespace {

// Compares whole entries without regard to ASCII case. A "*" has no special meaning here; WithCORS
// handles it through anyOrigin.
bool containsFold(const std::vector<std::string>& list, std::string_view v) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return strings::EqualFoldAscii(s, v); });
}

// The header names of a request list ("content-type, x-a"), trimmed.
std::vector<std::string> headerList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Letting start equal the size allows one last, possibly empty piece. For "a, b" the pieces are
  // "a" and " b"; start then becomes 5, past the size of 4, and the loop ends.
  while (start <= list.size()) {
    size_t at = list.find(',', start);
    if (at == std::string_view::npos) at = list.size();
    std::string_view piece = list.substr(start, at - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = at + 1;
  }
  return out;
}

}  // namespace

server::Handler WithCORS(server::Handler next, const config::RPCConfig& rpc) {
  struct Allowed {
    std::vector<std::string> origins, methods, headers;
    bool anyOrigin;
  };
  // Copied once into shared storage: the handler outlives the rpc reference, and copies of the
  // handler all use this one set.
  auto a = std::make_shared<Allowed>(Allowed{
      rpc.CORSAllowedOrigins, rpc.CORSAllowedMethods, rpc.CORSAllowedHeaders,
      std::find(rpc.CORSAllowedOrigins.begin(), rpc.CORSAllowedOrigins.end(), "*") != rpc.CORSAllowedOrigins.end()});
  // The simple headers a browser may always send.
  for (const char* h : {"Origin", "Accept", "Content-Type"}) {
    if (!containsFold(a->headers, h)) a->headers.push_back(h);
  }
  return [a, next = std::move(next)](server::ResponseWriter& w, rpc::lib::types::HTTPRequest& r) {
    const std::string origin = r.Header("Origin");
    // A request without an Origin header never qualifies, not even when any origin is allowed.
    const bool originOK = !origin.empty() && (a->anyOrigin || containsFold(a->origins, origin));
    // Added to each answer, refusals included, because the answer depends on the origin and a
    // cache must not reuse it for another one.
    w.Header().emplace_back("Vary", "Origin");
    const std::string reqMethod = r.Header("Access-Control-Request-Method");
    // Only OPTIONS together with a requested method is a preflight; a plain OPTIONS request goes
    // on to the wrapped handler.
    if (r.Method == "OPTIONS" && !reqMethod.empty()) {
      const auto reqHeaders = headerList(r.Header("Access-Control-Request-Headers"));
      // A single unlisted header refuses the whole preflight, while an absent header list passes.
      const bool ok = originOK && containsFold(a->methods, reqMethod) &&
                      std::all_of(reqHeaders.begin(), reqHeaders.end(),
                                  [&](const std::string& h) { return containsFold(a->headers, h); });
      if (ok) {
        w.SetHeader("Access-Control-Allow-Origin", a->anyOrigin ? "*" : origin);
        w.SetHeader("Access-Control-Allow-Methods", strings::ToUpperAscii(reqMethod));
        std::string joined;
        for (const auto& h : reqHeaders) joined += (joined.empty() ? "" : ", ") + h;
        if (!joined.empty()) w.SetHeader("Access-Control-Allow-Headers", joined);
      }
      // A refused preflight gets 204 as well; the missing allow headers are what tell the browser
      // no. The wrapped handler is not called for either outcome.
      w.WriteHeader(204);
      return;
    }
    // Decides only whether a browser may show the answer to the calling page. The request is
    // served below in any case.
    if (originOK && containsFold(a->methods, r.Method)) {
      w.SetHeader("Access-Control-Allow-Origin", a->anyOrigin ? "*" : origin);
    }
    next(w, r);
  };
}

void unsubscribeAll(const std::weak_ptr<types::EventBus>& bus, const log::Logger& wsLogger, const std::string& remote) {
  // The disconnect callback may run after the bus is gone, and then no subscriptions are left to
  // drop.
  auto b = bus.lock();
  if (!b) return;
  auto err = b->UnsubscribeAll(sync::Context::Background(), remote);
  if (err && !err.Is(pubsub::ErrSubscriptionNotFound())) {
    wsLogger.Error("Failed to unsubscribe addr from events", {"addr", remote, "err", err});
  }
}

namespace {

// The node as the route handlers see its transport.
class transportView final : public rpc::core::Transport {
 public:
  explicit transportView(const Node* n) : n_(n) {}
  bool IsListening() const override { return n_->IsListening(); }
  std::vector<std::string> Listeners() const override { return n_->Listeners(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return n_->NodeInfo(); }

 private:
  const Node* n_;  // the node outlives its RPC servers
};

}  // namespace

void Node::configureRPC() {
  auto env = std::make_shared<rpc::core::Environment>();
  env->StateDB = stateDB_;
  env->BlockStore = blockStore_;
  env->ConsensusState = rpc::core::ConsensusOf(consensusCore_);
  env->Mempool = mempool_;
  env->P2PPeers = rpc::core::PeersOf(sw_);
  env->P2PTransport = std::make_shared<transportView>(this);
  // Held weakly so that the environment does not keep the consensus core alive. Each call locks it
  // for its own duration and returns an error once the core is gone.
  std::weak_ptr<consensus::Core> core = consensusCore_;
  env->Graph = [core]() -> errors::Result<consensus::chart::ResultInfos> {
    auto c = core.lock();
    if (!c) return errors::Error::New("the consensus core is gone");
    return c->GetInfos();
  };
  env->GraphByHeightAndDuration =
      [core](int64_t height, int64_t duration) -> errors::Result<consensus::chart::ResultGraph> {
    auto c = core.lock();
    if (!c) return errors::Error::New("the consensus core is gone");
    return c->GetInfosByHeightAndDuration(height, duration);
  };
  // Read once here; the handlers see this value for as long as the environment lives.
  env->PubKey = privValidator_->GetPubKey();
  env->GenDoc = std::make_shared<types::GenesisDoc>(genesisDoc_);
  env->ProxyAppQuery = proxyApp_->Query();
  env->TxIndexer = txIndexer_;
  env->ConsensusReactor = rpc::core::FastSyncOf(consensusReactor_);
  env->EventBus = eventBus_;
  env->Logger = logger_.With({"module", "rpc"});
  env->Config = *config_.RPC;
  env->ProfileDir = config_.RootDir + "/profiles";
  rpc_->env = env;
  rpc_->routes = rpc::core::Routes(env);
  // Must happen before startRPC builds its servers, which take their routes from this table.
  if (config_.RPC->Unsafe) rpc::core::AddUnsafeRoutes(rpc_->routes, env);
}

// grpc_max_open_connections caps the broadcast service's connections as
// max_open_connections caps the JSON-RPC ones (0: no cap).
errors::Error Node::startGRPC(const std::string& addr, int maxOpenConnections) {
  auto ln = abci::grpc::Listen(addr);
  if (ln.err) return ln.err;
  // Set before the serving thread starts, so the cap holds from the first connection.
  ln.value->SetMaxOpenConnections(maxOpenConnections);
  auto g = std::make_unique<GRPCServer>();
  g->listener = std::move(ln.value);
  g->api = rpc::core::NewBroadcastAPI(rpc_->env);
  // The raw pointers stay valid when g moves into rpc_, because only the owner moves and not the
  // objects it points to. The destructor of GRPCServer joins this thread before it frees them.
  g->task = std::thread([l = g->listener.get(), api = g->api.get()] {
    static_cast<void>(rpc::grpc::StartGRPCServer(*l, *api));  // ends when the listener closes
  });
  rpc_->grpc = std::move(g);
  return {};
}

std::string GRPCServer::Addr() const { return listener ? listener->Addr() : std::string(); }
void GRPCServer::Close() {
  // The listener object is kept: the serving thread may still be using it, and OnStop asks for its
  // address after closing.
  if (listener) listener->Close();
}
void GRPCServer::Join() {
  // Does nothing when the thread never started or was joined before, so the destructor can follow
  // an OnStop that already joined.
  if (task.joinable()) task.join();
}
GRPCServer::~GRPCServer() {
  // Closing first lets the thread finish; joining without it could wait forever, and destroying an
  // unjoined std::thread terminates the process.
  Close();
  Join();
}

Node::RPCState::~RPCState() {
  // All listeners close before any thread is joined. With clear alone, each server would be closed
  // and joined in turn while the later ones went on accepting connections.
  for (auto& s : servers) s->Close();
  if (grpc) grpc->Close();
  servers.clear();
  grpc.reset();
}

}  // namespace zyx::vestragraph::node
