#include "core/consensus/vestragraph/blockchain/v0/reactor.h"

#include <gtest/gtest.h>

#include <iostream>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/consensus/replay/replay.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/blockchain/v0/restart_node_test.h"
#include "core/consensus/vestragraph/store/testchain/testchain.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v0 {
namespace {

using namespace std::chrono_literals;
namespace cv_db = state_db::cv_db;
using p2p::testing_support::TestReactor;
using p2p::testing_support::WaitLogger;
namespace testchain = store::testchain;
using testchain::KeyPV;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Stands in for the consensus gossip reactor: keeps what fast sync hands it.
class RecordingConsensus final : public consensusReactor {
 public:
  errors::Error FastForward(const types::BlockPtr& block, const std::shared_ptr<types::Frame>&,
                            bool caughtUp) override {
    if (block->Height() == holdAt) static_cast<void>(release.WaitFor(60s));  // the test goes on without it
    std::lock_guard<std::mutex> lk(mu);
    forwarded.push_back(block->Height());
    lastCaughtUp = caughtUp;
    if (block->Height() == failAt) return errors::Error::New("Invalid block signatures: test");
    return {};
  }
  int64_t GetAnchorBlock() override { return anchor; }
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override {
    std::lock_guard<std::mutex> lk(mu);
    switchedAt = st.LastBlockHeight;
    synced = blocksSynced;
  }
  std::mutex mu;
  std::vector<int64_t> forwarded;
  bool lastCaughtUp = false;
  int64_t failAt = -1;
  // The sync waits in FastForward of this height until release is closed.
  int64_t holdAt = -1;
  sync::Signal release;
  int64_t anchor = 0;
  int64_t switchedAt = -1;
  uint64_t synced = 0;
};

// One node: LevelDB state and block store on disk, a kvstore behind a local
// client, a switch on 127.0.0.1 with the fast-sync reactor (or, for a raw
// client, a test reactor on channel 0x40).
struct Node {
  testsupport::TempDir dir;
  std::shared_ptr<WaitLogger> log = WaitLogger::Make();
  cv_db::DBPtr stateDB;
  std::shared_ptr<store::BlockStore> blocks;
  abci::client::ClientPtr client;
  std::shared_ptr<state::BlockExecutor> exec;
  std::shared_ptr<BlockchainReactor> reactor;
  std::shared_ptr<TestReactor> raw;
  std::shared_ptr<RecordingConsensus> cons = std::make_shared<RecordingConsensus>();
  p2p::NodeKey key = p2p::testing_support::NewNodeKey();
  uint16_t port = p2p::testing_support::FreePort();
  p2p::MultiplexTransportPtr transport;
  p2p::SwitchPtr sw;

  // A fast-sync node whose store holds the chain up to `height` (or what
  // `fill` puts there, up to that height).
  Node(const testchain::Chain& chain, int64_t height, bool fastSync, types::PrivValidatorPtr pv,
       std::function<void(store::BlockStore&)> fill = nullptr) {
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    blocks = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
    if (fill) {
      fill(*blocks);
    } else {
      testchain::Store(chain, *blocks, height);
    }
    client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), abci::example::kvstore::NewApplication());
    EXPECT_FALSE(client->Start());
    exec = std::make_shared<state::BlockExecutor>(
        stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<mock::Mempool>());
    const state::State& st = chain.states.at(static_cast<size_t>(height));
    state::SaveState(*stateDB, st);
    reactor =
        std::make_shared<BlockchainReactor>(st, exec, blocks, fastSync, std::move(pv), testing_support::ShortTiming());
    reactor->SetLogger(log->Handle());
    reactor->SetConsensusReactor(cons);
    start(reactor);
  }
  // A raw client on channel 0x40.
  Node() {
    raw = std::make_shared<TestReactor>(std::vector<uint8_t>{BlockchainChannel}, "RAW");
    start(raw);
  }
  ~Node() {
    cons->release.Close();  // a sync held in FastForward ends with the node
    // What the node logged above debug, to tell a failure under load apart.
    if (::testing::Test::HasFailure()) {
      for (const auto& e : log->Entries()) {
        if (e.level == "D") continue;
        std::string line = "node :" + std::to_string(port) + " " + e.level + " " + e.msg;
        for (const auto& item : e.items) line += " " + item;
        std::cerr << line << "\n";
      }
    }
    static_cast<void>(transport->Close());
    if (sw->IsRunning()) static_cast<void>(sw->Stop());  // stopped already by the test
    if (client) static_cast<void>(client->Stop());
  }
  void start(p2p::ReactorPtr r) {
    auto info = p2p::testing_support::MakeNodeInfo(key.ID(), port, {BlockchainChannel});
    transport = p2p::NewMultiplexTransport(info, key, p2p::testing_support::TestMConnConfig(), {});
    sw = p2p::NewSwitch(p2p::testing_support::TestP2PConfig(), transport, {});
    sw->SetLogger(log->Handle());
    sw->AddReactor("BLOCKCHAIN", std::move(r));
    sw->SetNodeInfo(info);
    sw->SetNodeKey(key);
    EXPECT_FALSE(transport->Listen(Addr()));
    EXPECT_FALSE(sw->Start());
  }
  p2p::NetAddress Addr() const { return p2p::NetAddress(key.ID(), p2p::testing_support::Loopback(), port); }
  void Dial(const Node& other) { EXPECT_FALSE(sw->DialPeerWithAddress(other.Addr())); }
  int64_t StoreHeight() {
    auto h = blocks->LastBlockHeight();
    return h.err ? 0 : h.value;
  }
  p2p::PeerPtr OnlyPeer() {
    auto list = sw->Peers().List();
    return list->empty() ? nullptr : list->front();
  }
};

// The messages the raw client received, decoded.
std::vector<BlockchainMessagePtr> receivedMessages(TestReactor& r) {
  std::vector<BlockchainMessagePtr> out;
  for (const auto& m : r.Received()) {
    const std::vector<uint8_t> bz(m.bytes.begin(), m.bytes.end());
    out.push_back(errors::Must(decodeMsg(bz, maxMsgSize)));
  }
  return out;
}

class Chains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::testing::internal::CaptureStdout();  // the executor's app-hash lines
    try {
      four = new testchain::Chain(testchain::Make({1, 2, 3, 4}, 202, 3));
    } catch (const errors::Panic& p) {
      ::testing::internal::GetCapturedStdout();
      FAIL() << p.what();
    }
    ::testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() { delete four; }
  // Validators 1..4, 202 blocks, each signed by validators 1, 2 and 3.
  static testchain::Chain* four;
};
testchain::Chain* Chains::four = nullptr;

TEST_F(Chains, ServesBlocksFramesAndStatus) {
  // Blocks 1..3 stored, the frame of 3 missing.
  Node source(*four, 3, false, nullptr, [](store::BlockStore& bs) {
    testchain::Store(*four, bs, 2);
    bs.SetBlock(four->Block(3));
  });
  EXPECT_FALSE(source.reactor->Pool().IsRunning());  // fast sync off: serving only
  Node client;
  client.Dial(source);
  ASSERT_TRUE(client.raw->WaitMessages(1));
  {
    auto got = receivedMessages(*client.raw);
    auto* status = dynamic_cast<bcStatusResponseMessage*>(got[0].get());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Height, 3);  // AddPeer announces the stored height
  }
  auto peer = client.OnlyPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->Send(BlockchainChannel, encodeMsg(bcBlockRequestMessage(2))));
  ASSERT_TRUE(peer->Send(BlockchainChannel, encodeMsg(bcBlockRequestMessage(3))));
  ASSERT_TRUE(peer->Send(BlockchainChannel, encodeMsg(bcBlockRequestMessage(9))));
  ASSERT_TRUE(peer->Send(BlockchainChannel, encodeMsg(bcStatusRequestMessage(77))));
  ASSERT_TRUE(client.raw->WaitMessages(5));
  auto got = receivedMessages(*client.raw);
  auto* block = dynamic_cast<bcBlockResponseMessage*>(got[1].get());
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(block->ValidateBasic());
  EXPECT_EQ(block->Block->Hash(), four->Block(2)->Hash());
  EXPECT_EQ(block->Frame->ToFrame().Hash(), four->Frame(2)->Hash());
  auto* noFrame = dynamic_cast<bcNoBlockResponseMessage*>(got[2].get());
  ASSERT_NE(noFrame, nullptr);
  EXPECT_EQ(noFrame->Height, 3);
  auto* noBlock = dynamic_cast<bcNoBlockResponseMessage*>(got[3].get());
  ASSERT_NE(noBlock, nullptr);
  EXPECT_EQ(noBlock->Height, 9);
  auto* status = dynamic_cast<bcStatusResponseMessage*>(got[4].get());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Height, 3);  // the store's height, whatever was asked
  EXPECT_EQ(source.log->Count("Peer asking for a frame we don't have"), 1u);
  EXPECT_EQ(source.log->Count("Peer asking for a block we don't have"), 1u);

  // A no-block response is only logged; garbage stops the peer.
  ASSERT_TRUE(peer->Send(BlockchainChannel, encodeMsg(bcNoBlockResponseMessage(4))));
  ASSERT_TRUE(source.log->WaitFor("Unknown message type *v0.bcNoBlockResponseMessage"));
  EXPECT_EQ(source.sw->Peers().Size(), 1);
  ASSERT_TRUE(peer->Send(BlockchainChannel, std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  ASSERT_TRUE(source.log->WaitFor("Error decoding message"));
  EXPECT_TRUE(eventually([&] { return source.sw->Peers().Size() == 0; }));
}

TEST_F(Chains, ValidatorSyncsAppliesAndHandsOver) {
  Node source(*four, 200, false, nullptr);
  Node v4(*four, 0, true, std::make_shared<KeyPV>(testchain::Key(4)));
  v4.cons->failAt = 7;  // a FastForward failure other than the frame's: logged, stored and applied
  v4.Dial(source);
  ASSERT_TRUE(v4.reactor->HandedOver().WaitFor(60s));
  EXPECT_EQ(v4.StoreHeight(), 200);
  {
    std::lock_guard<std::mutex> lk(v4.cons->mu);
    EXPECT_EQ(v4.cons->switchedAt, 200);
    EXPECT_EQ(v4.cons->synced, 200u);
    ASSERT_EQ(v4.cons->forwarded.size(), 200u);
    for (int64_t h = 1; h <= 200; ++h) EXPECT_EQ(v4.cons->forwarded[static_cast<size_t>(h - 1)], h);
    EXPECT_TRUE(v4.cons->lastCaughtUp);
  }
  EXPECT_EQ(v4.log->Count("Error in FastForward"), 1u);
  const state::State saved = state::LoadState(*v4.stateDB);
  EXPECT_EQ(saved.LastBlockHeight, 200);
  EXPECT_EQ(saved.AppHash, four->states[200].AppHash);
  EXPECT_EQ(errors::Must(v4.blocks->GetFrame(four->Block(150)->RoundReceived()))->Hash(), four->Frame(150)->Hash());
  EXPECT_EQ(v4.log->Count("Fast Sync Rate"), 2u);  // at 100 and 200
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);

  // Restarted (its in-memory application starts empty), the node goes
  // through the handshake, which replays what fast sync stored.
  ASSERT_FALSE(v4.sw->Stop());
  auto conns = proxy::NewAppConns(proxy::NewLocalClientCreator(abci::example::kvstore::NewApplication()));
  ASSERT_FALSE(conns->Start());
  consensus::replay::Handshaker hs(v4.stateDB, state::LoadState(*v4.stateDB), v4.blocks, four->genesis);
  ::testing::internal::CaptureStdout();
  auto err = hs.Handshake(*conns);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(hs.NBlocks(), 200);
  EXPECT_EQ(errors::Must(conns->Query()->InfoSync(proxy::RequestInfo()))->LastBlockHeight, 200);
  static_cast<void>(conns->Stop());  // local clients
}

TEST_F(Chains, BlockShortOfSignaturesWaitsAtTheHeadIsFetchedAgainNearItAndDropsItsSenderBelow) {
  // Block 30 at the source's head carries one signature of the three it needs.
  auto weak = std::make_shared<types::Block>(*four->Block(30));
  weak->Signatures.resize(1);
  Node source(*four, 30, false, nullptr, [&](store::BlockStore& bs) {
    testchain::Store(*four, bs, 29);
    bs.SetFrame(four->Frame(30));
    bs.SetBlock(weak);
  });
  // A node outside the set, which keeps following: a validator hands over
  // below such a head block (the test after this one).
  Node v4(*four, 0, true, nullptr);
  v4.Dial(source);
  ASSERT_TRUE(eventually([&] { return v4.StoreHeight() == 29; }));
  // Caught up: tried again and again, nobody stopped.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);
  EXPECT_EQ(v4.sw->Peers().Size(), 1);
  EXPECT_FALSE(v4.reactor->HandedOver().IsClosed());
  // Just below the head (the peer reports 31): fetched again, nobody stopped.
  source.blocks->SetFrame(four->Frame(31));
  source.blocks->SetBlock(four->Block(31));
  ASSERT_TRUE(v4.log->WaitFor("Block short of signatures near the head, fetching it again"));
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);
  EXPECT_EQ(v4.sw->Peers().Size(), 1);
  // Further below the head than the margin, the same failure drops the sender.
  for (int64_t h = 32; h <= 31 + signatureHeadMargin; ++h) {
    source.blocks->SetFrame(four->Frame(h));
    source.blocks->SetBlock(four->Block(h));
  }
  ASSERT_TRUE(v4.log->WaitFor("Error in validation"));
  EXPECT_TRUE(eventually([&] { return v4.sw->Peers().Size() == 0; }));
  EXPECT_EQ(v4.StoreHeight(), 29);
}

// The chain waits at its head for this validator: block 30 carries 2 of the
// 4 signatures, and the others cannot make block 31 without it. The head
// block is tried again on every pass, and that must not keep the validator
// from handing over one block below its peer. (With the default timings the
// hand-over comes within a second; the wait here is only a generous cap.)
TEST_F(Chains, ValidatorHandsOverBelowAHeadBlockShortOfSignatures) {
  auto weak = std::make_shared<types::Block>(*four->Block(30));
  weak->Signatures.resize(2);
  Node source(*four, 30, false, nullptr, [&](store::BlockStore& bs) {
    testchain::Store(*four, bs, 29);
    bs.SetFrame(four->Frame(30));
    bs.SetBlock(weak);
  });
  Node v4(*four, 0, true, std::make_shared<KeyPV>(testchain::Key(4)));
  v4.Dial(source);
  ASSERT_TRUE(v4.reactor->HandedOver().WaitFor(30s));
  EXPECT_EQ(v4.StoreHeight(), 29);
  {
    std::lock_guard<std::mutex> lk(v4.cons->mu);
    EXPECT_EQ(v4.cons->switchedAt, 29);
    EXPECT_EQ(v4.cons->synced, 29u);
  }
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);
  EXPECT_EQ(v4.sw->Peers().Size(), 1);
}

// A live chain whose newest blocks gather their signatures late: the pool
// asks for every height up to the peer's at once, so it holds the head block
// as served while still short, and the chain moves on by more than the
// margin before the validator gets there. That stale copy is fetched again,
// not blamed on its sender (stopping the only peer left a validator back from
// a crash synced a few blocks short of the chain, never handing over); the
// validator follows the chain up and hands over below the new head, itself
// short again.
TEST_F(Chains, ValidatorOvertakenByTheChainRefetchesTheHeadItFetchedShortAndHandsOver) {
  const auto weak = [&](int64_t h) {
    auto b = std::make_shared<types::Block>(*four->Block(h));
    b->Signatures.resize(2);
    return b;
  };
  Node source(*four, 30, false, nullptr, [&](store::BlockStore& bs) {
    testchain::Store(*four, bs, 29);
    bs.SetFrame(four->Frame(30));
    bs.SetBlock(weak(30));
  });
  Node v4(*four, 0, true, std::make_shared<KeyPV>(testchain::Key(4)));
  v4.cons->holdAt = 1;
  v4.Dial(source);
  // Held at block 1 until all 30 heights are in, the short head included.
  ASSERT_TRUE(eventually([&] {
    const auto st = v4.reactor->Pool().GetStatus();
    return st.lenRequesters == 30 && st.numPending == 0;
  }));
  // Block 30 gathers its signatures at the source, and the chain grows past
  // it by more than the margin up to a head that is short again.
  const int64_t head = 30 + signatureHeadMargin + 5;
  source.blocks->SetBlock(four->Block(30));
  for (int64_t h = 31; h <= head; ++h) {
    source.blocks->SetFrame(four->Frame(h));
    source.blocks->SetBlock(h < head ? four->Block(h) : weak(h));
  }
  ASSERT_TRUE(eventually([&] { return v4.reactor->Pool().MaxPeerHeight() == head; }));
  v4.cons->release.Close();
  ASSERT_TRUE(v4.reactor->HandedOver().WaitFor(60s)) << "synced to " << v4.StoreHeight();
  EXPECT_EQ(v4.StoreHeight(), head - 1);
  {
    std::lock_guard<std::mutex> lk(v4.cons->mu);
    EXPECT_EQ(v4.cons->switchedAt, head - 1);
  }
  EXPECT_EQ(errors::Must(v4.blocks->GetBlock(30))->Signatures.size(), four->Block(30)->Signatures.size());
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);
  EXPECT_EQ(v4.sw->Peers().Size(), 1);
}

// A live chain whose newest blocks always lag it in signatures: the source's
// newest three carry 2 of the 3 signatures they need, and each block the
// validator applies brings the source one block further, its oldest short
// block then fully signed. The chain thus moves exactly as fast as the
// validator follows and stays three blocks ahead of what it can apply: the
// validator never reaches its peer's height, and must hand over below it,
// with every block it stored fully signed. About a second.
TEST_F(Chains, ValidatorChasingAChainWhoseNewestBlocksAwaitSignaturesHandsOver) {
  constexpr int64_t lag = 3;
  const auto weak = [&](int64_t h) {
    auto b = std::make_shared<types::Block>(*four->Block(h));
    b->Signatures.resize(2);
    return b;
  };
  int64_t head = 30;
  Node source(*four, head, false, nullptr, [&](store::BlockStore& bs) {
    testchain::Store(*four, bs, head - lag);
    for (int64_t h = head - lag + 1; h <= head; ++h) {
      bs.SetFrame(four->Frame(h));
      bs.SetBlock(weak(h));
    }
  });
  Node v4(*four, 0, true, std::make_shared<KeyPV>(testchain::Key(4)));
  v4.Dial(source);
  const auto last = static_cast<int64_t>(four->blocks.size());
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!v4.reactor->HandedOver().IsClosed() && head < last && std::chrono::steady_clock::now() < giveUp) {
    if (v4.StoreHeight() >= head - lag) {
      ++head;
      source.blocks->SetFrame(four->Frame(head));
      source.blocks->SetBlock(weak(head));
      source.blocks->SetBlock(four->Block(head - lag));
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(v4.reactor->HandedOver().WaitFor(30s))
      << "no hand-over; synced to " << v4.StoreHeight() << ", the chain at " << head;
  EXPECT_LT(head, last) << "the chain stopped before the hand-over";
  const int64_t synced = v4.StoreHeight();
  EXPECT_GE(synced, head - signatureHeadMargin);
  {
    std::lock_guard<std::mutex> lk(v4.cons->mu);
    EXPECT_EQ(v4.cons->switchedAt, synced);
    EXPECT_EQ(v4.cons->synced, static_cast<uint64_t>(synced));
  }
  for (int64_t h = 1; h <= synced; ++h) {
    EXPECT_EQ(errors::Must(v4.blocks->GetBlock(h))->Signatures.size(), four->Block(h)->Signatures.size())
        << "height " << h;
  }
  EXPECT_EQ(v4.log->Count("Error in validation"), 0u);
  EXPECT_EQ(v4.sw->Peers().Size(), 1);
}

TEST_F(Chains, NodeOutsideTheSetKeepsFollowing) {
  Node source(*four, 200, false, nullptr);
  Node follower(*four, 0, true, nullptr);
  follower.Dial(source);
  // It counts as a validator until its first applied block, so the top
  // height may already have been asked for; after that it never asks for
  // the highest height a peer reports.
  ASSERT_TRUE(eventually([&] { return follower.StoreHeight() >= 199; }, 60s));
  // Logged after each applied block (the store gets the block just before).
  EXPECT_TRUE(follower.log->WaitFor("This node is not have a private validator", 199));
  // The chain grows at the source; the follower's status requests see it.
  testchain::Store(*four, *source.blocks, 202);
  ASSERT_TRUE(eventually([&] { return follower.StoreHeight() == 201; }));
  EXPECT_FALSE(follower.reactor->HandedOver().IsClosed());
  std::lock_guard<std::mutex> lk(follower.cons->mu);
  EXPECT_EQ(follower.cons->switchedAt, -1);
}

TEST_F(Chains, PeerServingAFrameNotOfItsBlockIsStoppedAndNothingOfItStored) {
  struct Case {
    const char* name;
    std::shared_ptr<types::Frame> (*tamper)(const testchain::Chain&, int64_t);
  };
  for (const Case c :
       {Case{"another frame hash", testchain::ExtraEventFrame}, Case{"a forged root", testchain::ForgedRootFrame}}) {
    SCOPED_TRACE(c.name);
    Node liar(*four, 30, false, nullptr, [&](store::BlockStore& bs) {
      testchain::Store(*four, bs, 30);
      bs.SetFrame(c.tamper(*four, 5));  // replaces the frame of round 5
    });
    Node honest(*four, 30, false, nullptr);
    Node v4(*four, 0, true, std::make_shared<KeyPV>(testchain::Key(4)));
    v4.Dial(liar);
    ASSERT_TRUE(v4.log->WaitFor("Error in validation"));
    ASSERT_TRUE(eventually([&] { return v4.sw->Peers().Size() == 0; }));
    EXPECT_EQ(v4.StoreHeight(), 4);
    EXPECT_TRUE(v4.blocks->GetBlock(5).err);
    EXPECT_TRUE(v4.blocks->GetFrame(5).err);
    // The height is fetched elsewhere.
    v4.Dial(honest);
    ASSERT_TRUE(v4.reactor->HandedOver().WaitFor(60s));
    EXPECT_EQ(v4.StoreHeight(), 30);
    EXPECT_EQ(errors::Must(v4.blocks->GetFrame(5))->Hash(), four->Frame(5)->Hash());
  }
}

// A status answer from a peer the switch has already removed puts it back in
// the pool; the heights given to it go to the other peers at once.
TEST_F(Chains, PeerGoneFromTheSwitchIsDroppedFromThePoolWhenAsked) {
  Node gone;  // a raw client: it answers no status request, so only the injected answer adds it
  Node honest(*four, 30, false, nullptr);
  Node follower(*four, 0, true, nullptr);  // outside the set: never hands over
  follower.Dial(gone);
  ASSERT_TRUE(eventually([&] { return follower.sw->Peers().Size() == 1; }));
  auto peer = follower.OnlyPeer();
  ASSERT_TRUE(peer);
  follower.sw->StopPeerForError(peer, errors::Error::New("test"));
  ASSERT_TRUE(eventually([&] { return follower.sw->Peers().Size() == 0; }));
  follower.reactor->Receive(BlockchainChannel, peer, encodeMsg(bcStatusResponseMessage(30)));
  // At its first request, well before the pool's 15 s silence timeout.
  EXPECT_TRUE(eventually([&] { return follower.reactor->Pool().MaxPeerHeight() == 0; }, 10s));
  follower.Dial(honest);
  // 30 too when it asked for the top height before its first applied block.
  EXPECT_TRUE(eventually([&] { return follower.StoreHeight() >= 29; }));
}

// A node whose own stored block at h is not the network's (same height,
// another hash) refuses the network's h+1, whose signatures are sound: it
// stops fast sync with one error naming both heights and hashes and what to
// do, and applies, stores and forwards nothing more.
TEST_F(Chains, BlockNotFollowingTheStoredOneStopsFastSync) {
  for (const int64_t h : {int64_t{1}, int64_t{6}}) {
    SCOPED_TRACE(::testing::Message() << "own chain diverged at " << h);
    auto own = std::make_shared<types::Block>(*four->Block(h));
    own->Header = std::make_shared<types::Header>(*own->Header);
    own->Header->AppHash = types::HexBytes(std::vector<uint8_t>(32, 0xAB));
    Node source(*four, 30, false, nullptr);
    Node v4(*four, h, true, std::make_shared<KeyPV>(testchain::Key(4)), [&](store::BlockStore& bs) {
      testchain::Store(*four, bs, h - 1);
      bs.SetFrame(four->Frame(h));
      bs.SetBlock(own);
    });
    v4.Dial(source);
    ASSERT_TRUE(v4.log->WaitFor("Fast sync stopped: this node's chain is not the network's"));
    ASSERT_FALSE(v4.sw->Stop());  // the routines have ended
    EXPECT_EQ(v4.log->Count("Fast sync stopped: this node's chain is not the network's"), 1u);
    const auto entries = v4.log->Find("Fast sync stopped: this node's chain is not the network's");
    std::string text;
    for (const auto& item : entries.at(0).items) text += item + " ";
    for (const std::string& want :
         {"block " + std::to_string(h + 1) + " names " + four->Block(h)->Hash().String(),
          "the stored block " + std::to_string(h) + " is " + errors::Must(v4.blocks->GetBlock(h))->Hash().String(),
          std::string("data directory"), std::string("priv_validator_state.json"),
          std::string("priv_validator_event_state.json")}) {
      EXPECT_NE(text.find(want), std::string::npos) << want << " not in: " << text;
    }
    EXPECT_EQ(v4.StoreHeight(), h);
    EXPECT_EQ(state::LoadState(*v4.stateDB).LastBlockHeight, h);
    std::lock_guard<std::mutex> lk(v4.cons->mu);
    EXPECT_TRUE(v4.cons->forwarded.empty());
    EXPECT_EQ(v4.cons->switchedAt, -1);
  }
}

TEST_F(Chains, StateAndStoreHeightsMustAgree) {
  testsupport::TempDir dir;
  auto blocks = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
  testchain::Store(*four, *blocks, 2);
  EXPECT_THROW(BlockchainReactor(four->states[1], nullptr, blocks, false, nullptr), errors::Panic);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
