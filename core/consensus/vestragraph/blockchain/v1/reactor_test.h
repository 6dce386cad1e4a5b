// Helpers of the fast-sync v1 reactor tests and benchmark: a node's chain
// (LevelDB stores on disk, the in-process kvstore, a one-validator genesis)
// that grows signed blocks with their frames, a consensus reactor that
// records the hand-over, and switches on loopback carrying the reactor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/state/store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v1::testing_support {

using namespace std::chrono_literals;
namespace cv_db = state_db::cv_db;
using p2p::testing_support::MakeNode;
using p2p::testing_support::Node;
using p2p::testing_support::NodeOptions;
using types::testing::KeyFromSeed;

// A frame that validates, credited to the validators of the given seeds.
inline consensus::store::FramePtr MakeFrame(int64_t round, const std::vector<uint8_t>& seeds) {
  auto f = std::make_shared<types::Frame>();
  f->Round = round;
  for (uint8_t s : seeds) f->Validators.push_back(types::testing::Val(*KeyFromSeed(s), 10));
  auto ev = types::NewEvent({}, {}, "", "", KeyFromSeed(seeds[0])->PubKey()->Bytes(), round);
  ev->TimeStamp = time::FromCivil(2020, 1, 2);  // the same chain on every node
  f->Events.push_back(std::make_shared<types::FrameEvent>(types::FrameEvent{ev, round, round, true}));
  f->Roots["A"] = types::NewRoot();
  f->ValidatorSets[0] = f->Validators;
  return f;
}

// One node's chain: LevelDB state and block stores on disk, the in-process
// kvstore behind the executor, a genesis of the validator of seed 1.
struct Chain {
  // Over the given genesis state (by default one of the validator of seed 1).
  explicit Chain(std::optional<state::State> genesis = std::nullopt) {
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    store = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
    auto client =
        abci::client::NewLocalClient(std::make_shared<std::mutex>(), abci::example::kvstore::NewApplication());
    EXPECT_FALSE(client->Start());
    exec = std::make_shared<state::BlockExecutor>(
        stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<mock::Mempool>());
    st = genesis ? *genesis : state::testing_support::GenesisState({1});
    state::SaveState(*stateDB, st);
  }

  // n more blocks, each signed by seed 1 with its frame (credited to
  // frameSeeds), applied and stored. At tamperHeight the stored frame holds
  // one event more than the block's: it belongs to the block in neither form.
  void Grow(int n, const std::vector<uint8_t>& frameSeeds = {1}, int64_t tamperHeight = 0) {
    for (int i = 0; i < n; i++) {
      const int64_t h = st.LastBlockHeight + 1;
      auto frame = MakeFrame(h, frameSeeds);
      types::Txs txs{types::Tx(std::vector<uint8_t>{'k', static_cast<uint8_t>('0' + h % 10), '=', 'v'})};
      auto block = types::NewBlock(
          st.Version.Consensus, st.ChainID, h, h, st.LastBlockID, st.LastBlockTime.Add(time::kMillisecond * 1000),
          st.Validators->Hash(), st.NValidators.Hash(), st.ConsensusParams.Hash(), st.LastResultsHash, frame->Hash(),
          st.AppHash, std::move(txs), {});
      block->SetSignature(errors::Must(block->Sign(*KeyFromSeed(1))));
      auto next = exec->ApplyBlock(st, {block->Hash()}, block);
      ASSERT_FALSE(next.err) << next.err;
      st = next.value;
      if (h == tamperHeight) {
        auto extra = std::make_shared<types::Frame>(frame->Copy());
        auto ev = types::NewEvent({}, {}, "", "", KeyFromSeed(frameSeeds[0])->PubKey()->Bytes(), h + 1000);
        ev->TimeStamp = time::FromCivil(2020, 1, 2);
        extra->Events.push_back(std::make_shared<types::FrameEvent>(types::FrameEvent{ev, h, h + 1, false}));
        frame = extra;
      }
      store->SetFrame(frame);
      store->SetBlock(block);
    }
  }

  testsupport::TempDir dir;
  cv_db::DBPtr stateDB;
  std::shared_ptr<store::BlockStore> store;
  std::shared_ptr<state::BlockExecutor> exec;
  state::State st;
};

// Records fast sync's calls; FastForward checks the block against its
// frame's validators as the consensus does.
class FakeConsensus final : public consensusReactor {
 public:
  errors::Error FastForward(const types::BlockPtr& block, const consensus::store::FramePtr& frame, bool) override {
    if (block->Height() == holdAt.load()) static_cast<void>(release.WaitFor(60s));  // the test goes on without it
    std::lock_guard<std::mutex> lk(mu);
    forwarded.push_back(block->Height());
    if (auto err = types::NewValidatorSet(frame->Validators)->CheckBlock(*block)) {
      return errors::WrapPrefix("Invalid block signatures", err);
    }
    return {};
  }
  int64_t GetAnchorBlock() override { return 0; }
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override {
    std::lock_guard<std::mutex> lk(mu);
    handedOver.push_back({st.LastBlockHeight, blocksSynced});
    done.Close();
  }

  std::mutex mu;
  std::vector<int64_t> forwarded;
  std::vector<std::pair<int64_t, uint64_t>> handedOver;
  sync::Signal done;
  // The sync waits in FastForward of this height until release is closed.
  std::atomic<int64_t> holdAt{-1};
  sync::Signal release;
};

inline ReactorOptions FastOptions(std::shared_ptr<FakeConsensus> cons) {
  ReactorOptions o;
  o.timeouts.waitForPeer = 2s;
  o.consensus = [cons] { return cons; };
  return o;
}

// A switch on loopback whose 0x40 belongs to the given reactor (or, without
// one, to a test reactor that keeps the raw messages).
inline Node MakeNodeWith(std::shared_ptr<BlockchainReactor> bcR) {
  return MakeNode(NodeOptions().Setup([bcR](Node& n) {
    n.sw->RemoveReactor("FIRST", n.first);
    if (bcR) {
      n.sw->AddReactor("BLOCKCHAIN", bcR);
    } else {
      n.sw->AddReactor("FIRST", n.first);
    }
  }));
}

inline void Connect(Node& from, Node& to) { ASSERT_FALSE(from.sw->DialPeerWithAddress(to.Addr())); }

// A syncing node and serving ones (each over its own copy of the same
// chain) on loopback.
struct SyncPair {
  // Connects at once unless `connect` is false (then ConnectAll does).
  // grow makes server i's chain.
  explicit SyncPair(std::function<void(Chain&, size_t i)> grow, int servers = 1, bool connect = true)
      : sources(servers) {
    for (size_t i = 0; i < sources.size(); i++) grow(sources[i], i);
    for (auto& c : sources) {
      servers_.push_back(std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, false));
      serverNodes.push_back(MakeNodeWith(servers_.back()));
    }
    syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, FastOptions(cons));
    syncer->FSM().SetCheckInvariants(true);
    syncNode = MakeNodeWith(syncer);
    if (connect) ConnectAll();
  }
  void ConnectAll() {
    for (auto& n : serverNodes) Connect(syncNode, n);
  }
  ~SyncPair() {
    syncNode.Stop();
    for (auto& n : serverNodes) n.Stop();
  }
  Chain& source() { return sources[0]; }
  std::vector<Chain> sources;
  Chain target;
  std::shared_ptr<FakeConsensus> cons = std::make_shared<FakeConsensus>();
  std::vector<std::shared_ptr<BlockchainReactor>> servers_;
  std::vector<Node> serverNodes;
  std::shared_ptr<BlockchainReactor> syncer;
  Node syncNode;
};

}  // namespace zyx::vestragraph::blockchain::v1::testing_support
