#include "core/consensus/vestragraph/blockchain/v1/reactor.h"

#include <gtest/gtest.h>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/p2p/switch_test.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/state/store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
namespace cv_db = state_db::cv_db;
using p2p::testing_support::MakeNode;
using p2p::testing_support::Node;
using p2p::testing_support::NodeOptions;
using p2p::testing_support::TestReactor;
using types::testing::KeyFromSeed;

// A frame that validates, credited to the validators of the given seeds.
consensus::store::FramePtr MakeFrame(int64_t round, const std::vector<uint8_t>& seeds) {
  auto f = std::make_shared<types::Frame>();
  f->Round = round;
  for (uint8_t s : seeds) f->Validators.push_back(types::testing::Val(*KeyFromSeed(s), 10));
  auto ev = types::NewEvent({}, {}, "", "", KeyFromSeed(seeds[0])->PubKey()->Bytes(), round);
  f->Events.push_back(std::make_shared<types::FrameEvent>(types::FrameEvent{ev, round, round, true}));
  f->Roots["A"] = types::NewRoot();
  f->ValidatorSets[0] = f->Validators;
  return f;
}

// One node's chain: LevelDB state and block stores on disk, the in-process
// kvstore behind the executor, a genesis of the validator of seed 1.
struct Chain {
  Chain() {
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    store = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
    auto client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), abci::example::kvstore::NewApplication());
    EXPECT_FALSE(client->Start());
    exec = std::make_shared<state::BlockExecutor>(stateDB, log::Logger(), proxy::NewAppConnConsensus(client),
                                                  std::make_shared<mock::Mempool>());
    st = state::testing_support::GenesisState({1});
    state::SaveState(*stateDB, st);
  }

  // n more blocks, each signed by seed 1 with its frame (credited to
  // frameSeeds), applied and stored.
  void Grow(int n, const std::vector<uint8_t>& frameSeeds = {1}) {
    for (int i = 0; i < n; i++) {
      const int64_t h = st.LastBlockHeight + 1;
      auto frame = MakeFrame(h, frameSeeds);
      types::Txs txs{types::Tx(std::vector<uint8_t>{'k', static_cast<uint8_t>('0' + h % 10), '=', 'v'})};
      auto block = types::NewBlock(st.Version.Consensus, st.ChainID, h, h, st.LastBlockID,
                                   st.LastBlockTime.Add(time::kMillisecond * 1000), st.Validators->Hash(),
                                   st.NValidators.Hash(), st.ConsensusParams.Hash(), st.LastResultsHash,
                                   frame->Hash(), st.AppHash, std::move(txs), {});
      block->SetSignature(errors::Must(block->Sign(*KeyFromSeed(1))));
      auto next = exec->ApplyBlock(st, {block->Hash()}, block);
      ASSERT_FALSE(next.err) << next.err;
      st = next.value;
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
// frame's validators as the consensus does and fails once at the heights
// listed in failFrame.
class FakeConsensus final : public consensusReactor {
 public:
  errors::Error FastForward(const types::BlockPtr& block, const consensus::store::FramePtr& frame, bool) override {
    std::lock_guard<std::mutex> lk(mu);
    forwarded.push_back(block->Height());
    if (failFrame.erase(block->Height())) {
      if (beforeFailure) beforeFailure();
      return errors::Error::New("Invalid Frame Hash");
    }
    if (auto err = types::NewValidatorSet(frame->Validators)->CheckBlock(*block)) {
      return errors::WrapPrefix("Invalid block signatures", err);
    }
    return {};
  }
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override {
    std::lock_guard<std::mutex> lk(mu);
    handedOver.push_back({st.LastBlockHeight, blocksSynced});
    done.Close();
  }

  std::mutex mu;
  std::set<int64_t> failFrame;
  std::function<void()> beforeFailure;
  std::vector<int64_t> forwarded;
  std::vector<std::pair<int64_t, uint64_t>> handedOver;
  sync::Signal done;
};

ReactorOptions FastOptions(std::shared_ptr<FakeConsensus> cons) {
  ReactorOptions o;
  o.timeouts.waitForPeer = 2s;
  o.consensus = [cons] { return cons; };
  return o;
}

// A switch on loopback whose 0x40 belongs to the given reactor (or, without
// one, to a test reactor that keeps the raw messages).
Node MakeNodeWith(std::shared_ptr<BlockchainReactor> bcR) {
  return MakeNode(NodeOptions().Setup([bcR](Node& n) {
    n.sw->RemoveReactor("FIRST", n.first);
    if (bcR) {
      n.sw->AddReactor("BLOCKCHAIN", bcR);
    } else {
      n.sw->AddReactor("FIRST", n.first);
    }
  }));
}

void Connect(Node& from, Node& to) { ASSERT_FALSE(from.sw->DialPeerWithAddress(to.Addr())); }

std::vector<BlockchainMessagePtr> Decoded(TestReactor& r) {
  std::vector<BlockchainMessagePtr> out;
  for (const auto& m : r.Received()) {
    std::vector<uint8_t> bz(m.bytes.begin(), m.bytes.end());
    out.push_back(errors::Must(decodeMsg(bz, maxMsgSize)));
  }
  return out;
}

TEST(Reactor, ConstructionChecksTheHeights) {
  Chain c;
  c.Grow(1);
  state::State behind = state::testing_support::GenesisState({1});
  EXPECT_EQ(testsupport::PanicText([&] { BlockchainReactor r(behind, c.exec, c.store, false); }),
            "state (0) and store (1) height mismatch");
  BlockchainReactor r(c.st, c.exec, c.store, false);
  auto chs = r.GetChannels();
  ASSERT_EQ(chs.size(), 1u);
  EXPECT_EQ(chs[0].ID, 0x40);
  EXPECT_EQ(chs[0].Priority, 10);
  EXPECT_EQ(chs[0].SendQueueCapacity, 2000);
  EXPECT_EQ(chs[0].RecvBufferCapacity, 204800);
  EXPECT_EQ(chs[0].RecvMessageCapacity, 262149);
}

TEST(Reactor, ServesWithFastSyncOff) {
  Chain c;
  c.Grow(3);
  auto bcR = std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, false);
  Node server = MakeNodeWith(bcR);
  Node client = MakeNodeWith(nullptr);
  Connect(client, server);
  ASSERT_TRUE(client.first->WaitMessages(1)) << "the status response a new peer gets";
  auto peer = client.sw->Peers().Get(server.Id());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->Send(0x40, encodeMsg(bcStatusRequestMessage(0))));
  ASSERT_TRUE(peer->Send(0x40, encodeMsg(bcBlockRequestMessage(2))));
  ASSERT_TRUE(peer->Send(0x40, encodeMsg(bcBlockRequestMessage(7))));
  ASSERT_TRUE(client.first->WaitMessages(4));
  auto msgs = Decoded(*client.first);
  ASSERT_EQ(msgs.size(), 4u) << "no status request is ever sent with fast sync off";
  EXPECT_EQ(msgs[0]->String(), "[bcStatusResponseMessage 3]");
  EXPECT_EQ(msgs[1]->String(), "[bcStatusResponseMessage 3]");
  auto* resp = dynamic_cast<bcBlockResponseMessage*>(msgs[2].get());
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Block->Hash(), errors::Must(c.store->GetBlock(2))->Hash());
  EXPECT_EQ(resp->Frame->Round, 2);
  EXPECT_EQ(msgs[3]->String(), "[bcNoBlockResponseMessage 7]");
  EXPECT_FALSE(bcR->PoolEnded().IsClosed()) << "no pool routine ran";
  client.Stop();
  server.Stop();
}

TEST(Reactor, BlockWithoutItsFrameIsANoBlockResponse) {
  Chain c;
  c.Grow(1);
  // A block stored without its frame (another round than the one stored).
  types::Block copy = *errors::Must(c.store->GetBlock(1));
  copy.Header = std::make_shared<types::Header>(*copy.Header);
  copy.Header->Height = 2;
  copy.Header->RoundReceived = 99;
  c.store->SetBlock(std::make_shared<types::Block>(copy));
  auto st = c.st;
  st.LastBlockHeight = 2;
  auto bcR = std::make_shared<BlockchainReactor>(st, c.exec, c.store, false);
  Node server = MakeNodeWith(bcR);
  Node client = MakeNodeWith(nullptr);
  Connect(client, server);
  ASSERT_TRUE(client.first->WaitMessages(1));
  ASSERT_TRUE(client.sw->Peers().Get(server.Id())->Send(0x40, encodeMsg(bcBlockRequestMessage(2))));
  ASSERT_TRUE(client.first->WaitMessages(2));
  EXPECT_EQ(Decoded(*client.first)[1]->String(), "[bcNoBlockResponseMessage 2]");
  client.Stop();
  server.Stop();
}

TEST(Reactor, OversizedMessageIsRefusedAndItsSenderReported) {
  Chain c;
  auto bcR = std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, false);
  Node server = MakeNodeWith(bcR);
  Node client = MakeNodeWith(nullptr);
  Connect(client, server);
  ASSERT_TRUE(client.first->WaitMessages(1));
  auto peer = server.sw->Peers().Get(client.Id());
  ASSERT_TRUE(peer);
  // At the bound the codec sees it (and refuses the garbage); one more byte
  // is refused before decoding. Both senders are reported, which stops them.
  EXPECT_EQ(decodeMsg(std::vector<uint8_t>(262150, 0), maxMsgSize).err.Text(),
            "msg exceeds max size (262150 > 262149)");
  EXPECT_NE(decodeMsg(std::vector<uint8_t>(262149, 0), maxMsgSize).err.Text(),
            "msg exceeds max size (262149 > 262149)");
  bcR->Receive(0x40, peer, std::vector<uint8_t>(262150, 0));
  ASSERT_TRUE(client.first->WaitEvent("remove " + server.Id())) << "the switch stopped the sender";
  client.Stop();
  server.Stop();
}

TEST(Reactor, NoPeerHandsOverAtTheStartHeight) {
  Chain c;
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.timeouts.waitForPeer = 20ms;
  auto bcR = std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, true, o);
  Node n = MakeNodeWith(bcR);
  ASSERT_TRUE(cons->done.WaitFor(10s));
  EXPECT_EQ(cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{0, 0}}));
  ASSERT_TRUE(bcR->PoolEnded().WaitFor(10s));
  n.Stop();
}

// A syncing node and serving ones (each over its own copy of the same
// chain) on loopback.
struct SyncPair {
  explicit SyncPair(std::function<void(Chain&)> grow, int servers = 1, std::set<int64_t> failFrame = {})
      : sources(servers) {
    cons->failFrame = std::move(failFrame);
    for (auto& c : sources) grow(c);
    for (auto& c : sources) {
      servers_.push_back(std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, false));
      serverNodes.push_back(MakeNodeWith(servers_.back()));
    }
    syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, FastOptions(cons));
    syncer->FSM().SetCheckInvariants(true);
    // A refusal waits until every server is in the pool, so that another
    // one is there to serve the refused heights again.
    cons->beforeFailure = [this, servers] {
      for (int i = 0; i < 10000; i++) {
        if (syncer->FSM().WithPool([](BlockPool& p) { return p.NumPeers(); }) == servers) return;
        std::this_thread::sleep_for(1ms);
      }
    };
    syncNode = MakeNodeWith(syncer);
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

TEST(Reactor, SyncsAndHandsOver) {
  SyncPair p([](Chain& c) { c.Grow(30); });
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  // The block at the peer's height is never applied by fast sync, and the
  // count excludes the block whose event caused the hand-over.
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{29, 28}}));
  EXPECT_EQ(p.syncer->State().AppHash, errors::Must(p.source().store->GetBlock(30))->Header->AppHash);
  EXPECT_EQ(errors::Must(p.target.store->LastBlockHeight()), 29);
  EXPECT_EQ(errors::Must(p.target.store->GetBlock(17))->Hash(), errors::Must(p.source().store->GetBlock(17))->Hash());
  EXPECT_FALSE(p.target.store->GetFrame(17).err) << "each block is stored with its frame";
  EXPECT_EQ(state::LoadState(*p.target.stateDB).LastBlockHeight, 29);
  ASSERT_TRUE(p.syncer->PoolEnded().WaitFor(10s));
}

TEST(Reactor, FailedFrameCheckAppliesNothingAndFetchesAgain) {
  // Two servers: the one that delivered the refused heights is reported
  // and dropped, the other serves them again.
  SyncPair p([](Chain& c) { c.Grow(6); }, 2, {1});
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{5, 4}}));
  std::lock_guard<std::mutex> lk(p.cons->mu);
  ASSERT_GE(p.cons->forwarded.size(), 2u);
  EXPECT_EQ(p.cons->forwarded[0], 1);
  EXPECT_EQ(p.cons->forwarded[1], 1) << "height 1 fetched again and forwarded again";
}

TEST(Reactor, BlockFailingOnlyItsFramesValidatorsIsStoredThenApplied) {
  // Frames credited to another validator: the blocks pass the state's set but
  // not their frames' (an honest chain around a validator change).
  SyncPair p([](Chain& c) { c.Grow(4, {2}); });
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{3, 2}}));
  EXPECT_EQ(errors::Must(p.target.store->LastBlockHeight()), 3) << "the store never falls behind the state";
  EXPECT_FALSE(p.target.store->GetFrame(3).err);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
