#include "core/consensus/vestragraph/blockchain/v1/reactor.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor_test.h"
#include "core/consensus/vestragraph/consensus/replay/replay.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/store/testchain/testchain.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
using p2p::testing_support::Node;
using p2p::testing_support::TestReactor;
using testing_support::Chain;
using testing_support::Connect;
using testing_support::FakeConsensus;
using testing_support::FastOptions;
using testing_support::MakeNodeWith;
using testing_support::SyncPair;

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
  bcR->SetLogger(server.log->Handle());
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
  // This variant words the line in lower case, unlike the other.
  EXPECT_EQ(server.log->Count("peer asking for a block we don't have"), 1u);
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
  bcR->SetLogger(server.log->Handle());
  Node client = MakeNodeWith(nullptr);
  Connect(client, server);
  ASSERT_TRUE(client.first->WaitMessages(1));
  ASSERT_TRUE(client.sw->Peers().Get(server.Id())->Send(0x40, encodeMsg(bcBlockRequestMessage(2))));
  ASSERT_TRUE(client.first->WaitMessages(2));
  EXPECT_EQ(Decoded(*client.first)[1]->String(), "[bcNoBlockResponseMessage 2]");
  EXPECT_EQ(server.log->Count("Peer asking for a frame we don't have"), 1u);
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
  EXPECT_EQ(
      decodeMsg(std::vector<uint8_t>(262150, 0), maxMsgSize).err.Text(), "msg exceeds max size (262150 > 262149)");
  EXPECT_NE(
      decodeMsg(std::vector<uint8_t>(262149, 0), maxMsgSize).err.Text(), "msg exceeds max size (262149 > 262149)");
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

TEST(Reactor, SyncsAndHandsOver) {
  SyncPair p([](Chain& c, size_t) { c.Grow(30); });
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

// A node whose stored block 6 is its own (another frame, so another hash)
// refuses the server's 7, whose signature is sound: one error naming both
// heights and hashes and what to do, and nothing forwarded, stored or
// applied after it.
TEST(Reactor, BlockNotFollowingTheStoredOneStopsFastSync) {
  Chain source;
  source.Grow(12);
  Chain target;
  target.Grow(5);
  target.Grow(1, {1, 2});
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Node serverNode = MakeNodeWith(server);
  auto cons = std::make_shared<FakeConsensus>();
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, FastOptions(cons));
  Node syncNode = MakeNodeWith(syncer);
  syncer->SetLogger(syncNode.log->Handle());
  Connect(syncNode, serverNode);
  const std::string stopped = "Fast sync stopped: this node's chain is not the network's";
  ASSERT_TRUE(syncNode.log->WaitFor(stopped));
  syncNode.Stop();
  serverNode.Stop();
  EXPECT_EQ(syncNode.log->Count(stopped), 1u);
  std::string text;
  const auto entries = syncNode.log->Find(stopped);
  for (const auto& item : entries.at(0).items) text += item + " ";
  const auto theirs = errors::Must(source.store->GetBlock(6))->Hash().String();
  const auto mine = errors::Must(target.store->GetBlock(6))->Hash().String();
  ASSERT_NE(theirs, mine);
  EXPECT_NE(text.find("block 7 names " + theirs), std::string::npos) << text;
  EXPECT_NE(text.find("the stored block 6 is " + mine), std::string::npos) << text;
  EXPECT_NE(text.find("priv_validator_event_state.json"), std::string::npos) << text;
  EXPECT_EQ(errors::Must(target.store->LastBlockHeight()), 6);
  EXPECT_EQ(state::LoadState(*target.stateDB).LastBlockHeight, 6);
  std::lock_guard<std::mutex> lk(cons->mu);
  EXPECT_TRUE(cons->forwarded.empty());
}

TEST(Reactor, FrameNotOfItsBlockAppliesNothing) {
  // The only server serves height 1 with a frame that is not its block's:
  // nothing is forwarded, stored or applied, and the server is reported
  // (the switch stops it); with no peer left the machine hands over at 0.
  SyncPair p([](Chain& c, size_t) { c.Grow(4, {1}, 1); });
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{0, 0}}));
  EXPECT_TRUE(p.cons->forwarded.empty());
  EXPECT_TRUE(p.target.store->LastBlockHeight().err) << "nothing stored";
  ASSERT_TRUE(p.syncNode.log->WaitFor("Stopping peer for error"));
}

TEST(Reactor, FrameNotOfItsBlockIsFetchedAgainElsewhere) {
  // Server 0 tampers with the frame of height 20. Whoever delivered 20 and
  // 21 is dropped and both heights come again from the others; only the
  // true frame is stored.
  SyncPair p([](Chain& c, size_t i) { c.Grow(30, {1}, i == 0 ? 20 : 0); }, 3);
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{29, 28}}));
  auto stored = errors::Must(p.target.store->GetFrame(20));
  EXPECT_EQ(stored->Events.size(), 1u) << "the true frame, without the extra event";
  EXPECT_EQ(stored->Hash().String(), errors::Must(p.sources[1].store->GetFrame(20))->Hash().String());
  EXPECT_EQ(stored->Hash().String(), errors::Must(p.target.store->GetBlock(20))->Header->FrameHash.String());
}

TEST(Reactor, BlockFailingOnlyItsFramesValidatorsIsStoredThenApplied) {
  // Frames credited to another validator: the blocks pass the state's set but
  // not their frames' (an honest chain around a validator change).
  SyncPair p([](Chain& c, size_t) { c.Grow(4, {2}); });
  ASSERT_TRUE(p.cons->done.WaitFor(30s));
  EXPECT_EQ(p.cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{3, 2}}));
  EXPECT_EQ(errors::Must(p.target.store->LastBlockHeight()), 3) << "the store never falls behind the state";
  EXPECT_FALSE(p.target.store->GetFrame(3).err);
}

TEST(Reactor, NothingIsAppliedAtHUntilHPlusOneArrives) {
  // The server holds block 2 without its frame, so it answers height 2 with
  // a no-block response: block 1 is in, 2 never comes, and nothing is
  // applied. The peer goes at the waitForBlock time-out, then the machine
  // finds no peer and hands over at the start height.
  Chain full;
  full.Grow(3);
  auto partial =
      std::make_shared<store::BlockStore>(errors::Must(state_db::cv_db::NewLvlDB("partial", full.dir.path())));
  for (int64_t h = 1; h <= 3; h++) {
    if (h != 2) partial->SetFrame(errors::Must(full.store->GetFrame(h)));
    partial->SetBlock(errors::Must(full.store->GetBlock(h)));
  }
  auto server = std::make_shared<BlockchainReactor>(full.st, full.exec, partial, false);
  Chain target;
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.timeouts.waitForBlock = 300ms;
  o.timeouts.waitForPeer = 50ms;
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, o);
  syncer->FSM().SetCheckInvariants(true);
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  Connect(syncNode, serverNode);
  ASSERT_TRUE(cons->done.WaitFor(30s));
  EXPECT_EQ(cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{0, 0}}));
  EXPECT_TRUE(cons->forwarded.empty());
  EXPECT_TRUE(target.store->LastBlockHeight().err) << "nothing stored";
  syncNode.Stop();
  serverNode.Stop();
}

TEST(Reactor, StoppedBeforeFinishingEndsBothRoutinesAndQueuesNothing) {
  Chain c;
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.timeouts.waitForPeer = 1h;
  auto bcR = std::make_shared<BlockchainReactor>(c.st, c.exec, c.store, true, o);
  Node n = MakeNodeWith(bcR);
  Node other = MakeNodeWith(nullptr);
  Connect(other, n);
  ASSERT_TRUE(other.first->WaitMessages(1));
  auto peer = n.sw->Peers().Get(other.Id());
  ASSERT_TRUE(peer);
  n.Stop();  // returns once both routines have ended
  EXPECT_TRUE(bcR->PoolEnded().IsClosed());
  EXPECT_TRUE(cons->handedOver.empty());
  // Nobody takes events now: removals and responses are dropped, never
  // waited for (the queues hold 1000).
  const auto status = encodeMsg(bcStatusResponseMessage(5));
  for (int i = 0; i < 1100; i++) {
    bcR->RemovePeer(peer, {});
    bcR->Receive(0x40, peer, status);
  }
  other.Stop();
}

// The chain waits at its head for this validator: block 30 carries 2 of the
// 4 signatures and the others cannot make block 31 without it. The validator
// hands over one block below its peer while the head stays short (a generous
// cap on the wait: it comes within a second).
TEST(Reactor, ValidatorHandsOverBelowAHeadBlockShortOfSignatures) {
  ::testing::internal::CaptureStdout();  // the executor's app-hash lines
  const auto four = store::testchain::Make({1, 2, 3, 4}, 30, 3);
  ::testing::internal::GetCapturedStdout();
  Chain source(four.states[0]);
  store::testchain::Store(four, *source.store, 29);
  auto weak = std::make_shared<types::Block>(*four.Block(30));
  weak->Signatures.resize(2);
  source.store->SetFrame(four.Frame(30));
  source.store->SetBlock(weak);
  source.st = four.states[30];
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Chain target(four.states[0]);
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.signatureRetry = 20ms;
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, o);
  syncer->FSM().SetCheckInvariants(true);
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  ::testing::internal::CaptureStdout();
  Connect(syncNode, serverNode);
  const bool done = cons->done.WaitFor(30s);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_EQ(cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{29, 28}}));
  EXPECT_EQ(errors::Must(target.store->LastBlockHeight()), 29);
  ASSERT_TRUE(syncer->PoolEnded().WaitFor(10s));
  syncNode.Stop();
  serverNode.Stop();
}

TEST(Reactor, SyncsFourValidatorsChainAndRestartsThroughTheHandshake) {
  // Three validators of four signed 200 kvstore blocks; the fourth, empty,
  // syncs them from a peer, hands over, and restarted with an empty
  // application replays what fast sync stored.
  ::testing::internal::CaptureStdout();  // the executor's app-hash lines
  const auto four = store::testchain::Make({1, 2, 3, 4}, 200, 3);
  Chain source(four.states[0]);
  store::testchain::Store(four, *source.store, 200);
  source.st = four.states[200];
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Chain target(four.states[0]);
  auto cons = std::make_shared<FakeConsensus>();
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, FastOptions(cons));
  auto logs = p2p::testing_support::WaitLogger::Make();
  syncer->SetLogger(logs->Handle());
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  Connect(syncNode, serverNode);
  ASSERT_TRUE(cons->done.WaitFor(60s));
  EXPECT_EQ(cons->handedOver, (std::vector<std::pair<int64_t, uint64_t>>{{199, 198}}));
  EXPECT_EQ(logs->Count("Fast Sync Rate"), 1u) << "at the 100th block";
  const state::State saved = state::LoadState(*target.stateDB);
  EXPECT_EQ(saved.LastBlockHeight, 199);
  EXPECT_EQ(saved.AppHash, four.states[199].AppHash);
  EXPECT_EQ(errors::Must(target.store->GetFrame(150))->Hash(), four.Frame(150)->Hash());
  syncNode.Stop();
  serverNode.Stop();

  auto conns = proxy::NewAppConns(proxy::NewLocalClientCreator(abci::example::kvstore::NewApplication()));
  ASSERT_FALSE(conns->Start());
  consensus::replay::Handshaker hs(target.stateDB, saved, target.store, four.genesis);
  auto err = hs.Handshake(*conns);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(hs.NBlocks(), 199);
  static_cast<void>(conns->Stop());  // local clients
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
