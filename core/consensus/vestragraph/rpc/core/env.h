// The node's RPC environment: everything the route handlers read. The node
// fills one record before its first listener opens and hands it to Routes
// (routes.h); afterwards the record is read-only, so handlers read it
// without a lock. The profiler's open file is the one piece of changing
// state, kept behind its own mutex.
//
//   auto env = std::make_shared<Environment>();
//   env->StateDB = stateDB; env->BlockStore = blockStore; ...
//   FuncMap routes = Routes(env);
//   if (config.Unsafe) AddUnsafeRoutes(routes, env);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/rpc/core/paging.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

// The parts the environment names; handlers include what they use.
namespace zyx::state_db::cv_db {
class DB;
}
namespace zyx::vestragraph::types {
struct Validator;
class HexBytes;
struct GenesisDoc;
class EventBus;
}  // namespace zyx::vestragraph::types
namespace zyx::vestragraph::state {
class State;
}
namespace zyx::vestragraph::state::txindex {
class TxIndexer;
}
namespace zyx::vestragraph::store {
class BlockStore;
}
namespace zyx::vestragraph::mempool {
class Mempool;
}
namespace zyx::vestragraph::proxy {
class AppConnQuery;
}
namespace zyx::vestragraph::p2p {
class IPeerSet;
class NodeInfo;
}  // namespace zyx::vestragraph::p2p
namespace zyx::vestragraph::consensus::chart {
struct ResultInfos;
struct ResultGraph;
}  // namespace zyx::vestragraph::consensus::chart

namespace zyx::vestragraph::rpc::core {

inline constexpr std::chrono::seconds SubscribeTimeout{5};
inline constexpr int subBufferSize = 100;

// What the handlers read of the consensus core (all under the core's lock).
class Consensus {
 public:
  virtual ~Consensus() = default;
  virtual state::State GetState() = 0;
  virtual errors::Result<std::string> GetStateJSON() = 0;
  virtual std::pair<int64_t, std::vector<std::shared_ptr<vestragraph::types::Validator>>> GetValidators() = 0;
  // The last block's height and the voting power of the validator of
  // `address` in the set GetValidators gives with it (0 when it is none),
  // read without copying the set.
  virtual std::pair<int64_t, int64_t> VotingPowerOf(const vestragraph::types::HexBytes& address) = 0;
  virtual int64_t LastBlockHeight() = 0;
};

// What the handlers use of the switch.
class Peers {
 public:
  virtual ~Peers() = default;
  virtual errors::Error AddPersistentPeers(const std::vector<std::string>& addrs) = 0;
  virtual errors::Error DialPeersAsync(const std::vector<std::string>& addrs) = 0;
  virtual const p2p::IPeerSet& PeerSet() const = 0;
};

// What the handlers read of the node's transport.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool IsListening() const = 0;
  virtual std::vector<std::string> Listeners() const = 0;
  virtual std::shared_ptr<const p2p::NodeInfo> NodeInfo() const = 0;
};

// The consensus gossip reactor's fast-sync flag.
class FastSyncFlag {
 public:
  virtual ~FastSyncFlag() = default;
  virtual bool FastSync() const = 0;
};

// The chart queries, bound to the consensus core (its GetInfos and
// GetInfosByHeightAndDuration); their results are handed out unchanged.
using GraphFunc = std::function<errors::Result<consensus::chart::ResultInfos>()>;
using GraphByHeightAndDurationFunc =
    std::function<errors::Result<consensus::chart::ResultGraph>(int64_t height, int64_t duration)>;

class Profiler;
class Forwarders;

struct Environment {
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  std::shared_ptr<::zyx::state_db::cv_db::DB> StateDB;
  std::shared_ptr<store::BlockStore> BlockStore;
  std::shared_ptr<core::Consensus> ConsensusState;
  std::shared_ptr<mempool::Mempool> Mempool;
  std::shared_ptr<Peers> P2PPeers;
  std::shared_ptr<core::Transport> P2PTransport;
  GraphFunc Graph;
  GraphByHeightAndDurationFunc GraphByHeightAndDuration;
  crypto::PubKeyPtr PubKey;
  std::shared_ptr<vestragraph::types::GenesisDoc> GenDoc;
  std::shared_ptr<proxy::AppConnQuery> ProxyAppQuery;
  std::shared_ptr<state::txindex::TxIndexer> TxIndexer;
  std::shared_ptr<FastSyncFlag> ConsensusReactor;
  std::shared_ptr<vestragraph::types::EventBus> EventBus;
  log::Logger Logger;
  config::RPCConfig Config;
  // Where the profiler routes write their files ("<home>/profiles").
  std::string ProfileDir;

  // The running CPU profile, guarded by its own lock.
  const std::unique_ptr<Profiler> Prof;
  // The subscriptions' forwarding tasks. The event bus stops before the
  // environment goes (each task ends with its subscription).
  const std::unique_ptr<Forwarders> Subscriptions;
};

}  // namespace zyx::vestragraph::rpc::core
