// A validator node with real consensus for the fast-sync hand-over tests of
// both variants: LevelDB state and block store on disk (the consensus store
// and the fast-sync reactor share the block store), a kvstore behind a local
// client, a consensus core with its gossip reactor and the variant's
// fast-sync reactor, on a switch over 127.0.0.1 or on the in-memory test
// switch.
//
//   ConsensusNode n(dir / "v1", 1, false, makeV0, &mem);  // makes blocks at once
//   late.ConnectTo({&a, &b, &c});
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::abci::client {
class Client;
}  // namespace zyx::abci::client
namespace zyx::vestragraph::consensus {
class Reactor;
}  // namespace zyx::vestragraph::consensus
namespace zyx::vestragraph::privval {
class FilePV;
}  // namespace zyx::vestragraph::privval
namespace zyx::vestragraph::state {
class BlockExecutor;
}  // namespace zyx::vestragraph::state

namespace zyx::vestragraph::blockchain::testing_support {

inline const std::vector<uint8_t> kValidatorSeeds{1, 2, 3, 4};

// What a node's fast-sync reactor is made over.
struct FastSyncParts {
  const state::State& st;
  std::shared_ptr<state::BlockExecutor> exec;
  std::shared_ptr<store::BlockStore> blocks;
  bool fastSync;
  types::PrivValidatorPtr pv;
  std::shared_ptr<consensus::Reactor> consensus;
  // The in-memory switch, which names no "CONSENSUS" reactor: the variant
  // takes both by hand. Null on a node's switch.
  std::shared_ptr<p2p::ReactorSwitch> net;
};
// Makes the variant's fast-sync reactor.
using MakeFastSync = std::function<p2p::ReactorPtr(const FastSyncParts&)>;
// What a node puts between itself and each LevelDB it opens (a crash
// test's wrapper); none: the databases as opened.
using WrapDB = std::function<state_db::cv_db::DBPtr(state_db::cv_db::DBPtr)>;

// Waits for a condition the nodes' threads make true, checking it every
// millisecond; false after the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct ConsensusNode {
  std::filesystem::path home;
  state_db::cv_db::DBPtr stateDB;
  std::shared_ptr<store::BlockStore> blocks;
  std::shared_ptr<consensus::store::DataStore> ds;
  std::shared_ptr<abci::client::Client> client;
  std::shared_ptr<state::BlockExecutor> exec;
  std::shared_ptr<privval::FilePV> pv;
  std::shared_ptr<consensus::Core> core;
  std::shared_ptr<consensus::Reactor> consensus;
  p2p::ReactorPtr fastSync;
  std::shared_ptr<p2p::testing_support::WaitLogger> log = p2p::testing_support::WaitLogger::Make();
  p2p::NodeKey key = p2p::testing_support::NewNodeKey();
  uint16_t port = p2p::testing_support::FreePort();
  p2p::MultiplexTransportPtr transport;
  p2p::SwitchPtr sw;
  p2p::memswitch::Network* mem = nullptr;
  std::shared_ptr<p2p::memswitch::Node> memNode;
  bool clientStopped = false;

  // Over the in-memory switch when mem is given, else over 127.0.0.1. A
  // restart over the same home passes the validator on (it holds its lock
  // for its life) and names its in-memory switch node anew (memId).
  ConsensusNode(std::filesystem::path h, uint8_t seed, bool fastSyncOn, const MakeFastSync& make,
                p2p::memswitch::Network* memNet, std::shared_ptr<privval::FilePV> keep = nullptr,
                const std::string& memId = "", const WrapDB& wrap = nullptr);
  ~ConsensusNode();

  void Stop();
  p2p::NetAddress Addr() const;
  void ConnectTo(const std::vector<ConsensusNode*>& others);
  int64_t StoreHeight();
  // The error records of the node's reactors and switch, for a failure's message.
  std::string Errors() const;
  std::string Address() const;
  // The index of addr's last event this node knows, -1 for none (asked
  // while the node runs: the store itself is its core's alone).
  int64_t KnownOf(const std::string& addr);
};

// The same block at every height up to h on every node, and one event per
// creator and index among every node's consensus store (nodes stopped).
void ExpectOneChain(const std::vector<std::unique_ptr<ConsensusNode>>& nodes, int64_t h);

// Three validators of four make blocks; the fourth starts empty with fast
// sync on, once the chain has `before` blocks. After `handedOver` returns
// true it must have started its consensus, created events the others know,
// and agreed with them on `after` further blocks.
// mem: over the in-memory switch, else over 127.0.0.1.
void ExpectLateValidatorSyncsAndJoins(const std::filesystem::path& dir, const MakeFastSync& make,
                                      const std::function<bool(ConsensusNode&)>& handedOver,
                                      p2p::memswitch::Network* mem, int64_t before = 20, int64_t after = 10);

}  // namespace zyx::vestragraph::blockchain::testing_support
