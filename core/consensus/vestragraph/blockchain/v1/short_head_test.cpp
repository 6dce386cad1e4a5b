// Fast sync of a live chain whose newest blocks gather their signatures
// after they are stored.
#include <gtest/gtest.h>

#include <thread>

#include "core/consensus/vestragraph/blockchain/signatures.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor_test.h"
#include "core/consensus/vestragraph/store/testchain/testchain.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
using p2p::testing_support::Node;
using testing_support::Chain;
using testing_support::Connect;
using testing_support::FakeConsensus;
using testing_support::FastOptions;
using testing_support::MakeNodeWith;

// The pool asks for every height up to the peer's at once, so it holds the
// head block as served while still short, and the chain moves on by more
// than the margin before the validator gets there. That stale copy is
// fetched again, not blamed on its sender (refused, it stopped the only
// peer and the validator handed over far below the chain, alone); the
// validator follows the chain up and hands over below the new head, itself
// short again.
TEST(Reactor, ValidatorOvertakenByTheChainRefetchesTheHeadItFetchedShortAndHandsOver) {
  const int64_t head = 30 + signatureHeadMargin + 5;
  ::testing::internal::CaptureStdout();  // the executor's app-hash lines
  const auto four = store::testchain::Make({1, 2, 3, 4}, static_cast<int>(head), 3);
  ::testing::internal::GetCapturedStdout();
  const auto weak = [&](int64_t h) {
    auto b = std::make_shared<types::Block>(*four.Block(h));
    b->Signatures.resize(2);
    return b;
  };
  Chain source(four.states[0]);
  store::testchain::Store(four, *source.store, 29);
  source.store->SetFrame(four.Frame(30));
  source.store->SetBlock(weak(30));
  source.st = four.states[30];
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Chain target(four.states[0]);
  auto cons = std::make_shared<FakeConsensus>();
  cons->holdAt = 1;
  ReactorOptions o = FastOptions(cons);
  o.signatureRetry = 20ms;
  o.statusUpdateInterval = 50ms;
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, o);
  syncer->FSM().SetCheckInvariants(true);
  auto logs = p2p::testing_support::WaitLogger::Make();
  syncer->SetLogger(logs->Handle());
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  struct Release {
    ~Release() { cons.release.Close(); }  // a sync held in FastForward ends with the test
    FakeConsensus& cons;
  } release{*cons};
  ::testing::internal::CaptureStdout();
  Connect(syncNode, serverNode);
  // Held at block 1 until all 30 heights are in, the short head included.
  const bool received = logs->WaitFor("Received", 30);
  // Block 30 gathers its signatures at the source, and the chain grows past
  // it by more than the margin up to a head that is short again.
  source.store->SetBlock(four.Block(30));
  for (int64_t h = 31; h <= head; ++h) {
    source.store->SetFrame(four.Frame(h));
    source.store->SetBlock(h < head ? four.Block(h) : weak(h));
  }
  // The status ticker brings the new height (polled: nothing signals it).
  bool sawHead = false;
  for (const auto end = std::chrono::steady_clock::now() + 30s; !sawHead && std::chrono::steady_clock::now() < end;) {
    sawHead = syncer->FSM().Status().second == head;
    if (!sawHead) std::this_thread::sleep_for(5ms);
  }
  cons->release.Close();
  const bool done = cons->done.WaitFor(60s);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(received);
  ASSERT_TRUE(sawHead) << "the peer's new height never came";
  ASSERT_TRUE(done) << "synced to " << errors::Must(target.store->LastBlockHeight());
  {
    std::lock_guard<std::mutex> lk(cons->mu);
    ASSERT_EQ(cons->handedOver.size(), 1u);
    EXPECT_EQ(cons->handedOver[0].first, head - 1);
  }
  EXPECT_EQ(errors::Must(target.store->LastBlockHeight()), head - 1);
  EXPECT_EQ(errors::Must(target.store->GetBlock(30))->Signatures.size(), four.Block(30)->Signatures.size());
  EXPECT_EQ(logs->Count("error during commit verification"), 0u);
  EXPECT_EQ(syncNode.sw->Peers().Size(), 1);
  ASSERT_TRUE(syncer->PoolEnded().WaitFor(10s));
  syncNode.Stop();
  serverNode.Stop();
}

// A live chain whose newest blocks always lag it in signatures: the source's
// newest three carry 2 of the 3 signatures they need, and each block the
// validator applies brings the source one block further, its oldest short
// block then fully signed. The chain thus moves exactly as fast as the
// validator follows and stays three blocks ahead of what it can apply: the
// validator never reaches its peer's height, and must hand over below it,
// with every block it stored fully signed. About a second.
TEST(Reactor, ValidatorChasingAChainWhoseNewestBlocksAwaitSignaturesHandsOver) {
  constexpr int64_t lag = 3;
  ::testing::internal::CaptureStdout();  // the executor's app-hash lines
  const auto four = store::testchain::Make({1, 2, 3, 4}, 200, 3);
  ::testing::internal::GetCapturedStdout();
  const auto weak = [&](int64_t h) {
    auto b = std::make_shared<types::Block>(*four.Block(h));
    b->Signatures.resize(2);
    return b;
  };
  int64_t head = 30;
  Chain source(four.states[0]);
  store::testchain::Store(four, *source.store, head - lag);
  for (int64_t h = head - lag + 1; h <= head; ++h) {
    source.store->SetFrame(four.Frame(h));
    source.store->SetBlock(weak(h));
  }
  source.st = four.states[head];
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Chain target(four.states[0]);
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.signatureRetry = 20ms;
  o.statusUpdateInterval = 20ms;
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, o);
  syncer->FSM().SetCheckInvariants(true);
  auto logs = p2p::testing_support::WaitLogger::Make();
  syncer->SetLogger(logs->Handle());
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  const auto stored = [&] {
    auto h = target.store->LastBlockHeight();
    return h.err ? int64_t(0) : h.value;  // nothing stored yet
  };
  ::testing::internal::CaptureStdout();
  Connect(syncNode, serverNode);
  const auto last = static_cast<int64_t>(four.blocks.size());
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!cons->done.IsClosed() && head < last && std::chrono::steady_clock::now() < giveUp) {
    if (stored() >= head - lag) {
      ++head;
      source.store->SetFrame(four.Frame(head));
      source.store->SetBlock(weak(head));
      source.store->SetBlock(four.Block(head - lag));
    }
    std::this_thread::sleep_for(1ms);
  }
  const bool done = cons->done.WaitFor(10s);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << "no hand-over; synced to " << stored() << ", the chain at " << head;
  EXPECT_LT(head, last) << "the chain stopped before the hand-over";
  const int64_t synced = stored();
  EXPECT_GE(synced, head - signatureHeadMargin);
  {
    std::lock_guard<std::mutex> lk(cons->mu);
    ASSERT_EQ(cons->handedOver.size(), 1u);
    EXPECT_EQ(cons->handedOver[0].first, synced);
    EXPECT_EQ(cons->handedOver[0].second, static_cast<uint64_t>(synced));
  }
  for (int64_t h = 1; h <= synced; ++h) {
    EXPECT_EQ(errors::Must(target.store->GetBlock(h))->Signatures.size(), four.Block(h)->Signatures.size())
        << "height " << h;
  }
  EXPECT_EQ(logs->Count(kHandOverAwaitingSignatures), 1u);
  EXPECT_EQ(logs->Count("error during commit verification"), 0u);
  EXPECT_EQ(syncNode.sw->Peers().Size(), 1);
  ASSERT_TRUE(syncer->PoolEnded().WaitFor(10s));
  syncNode.Stop();
  serverNode.Stop();
}

// A copy short of signatures that its sender served well below its own
// height is the sender's fault: refused, the sender reported, and nothing
// at or above it applied.
TEST(Reactor, ABlockServedShortFarBelowItsSendersHeightIsRefused) {
  ::testing::internal::CaptureStdout();  // the executor's app-hash lines
  const auto four = store::testchain::Make({1, 2, 3, 4}, 40, 3);
  ::testing::internal::GetCapturedStdout();
  Chain source(four.states[0]);
  store::testchain::Store(four, *source.store, 40);
  auto weak = std::make_shared<types::Block>(*four.Block(10));
  weak->Signatures.resize(2);
  source.store->SetBlock(weak);
  source.st = four.states[40];
  auto server = std::make_shared<BlockchainReactor>(source.st, source.exec, source.store, false);
  Chain target(four.states[0]);
  auto cons = std::make_shared<FakeConsensus>();
  ReactorOptions o = FastOptions(cons);
  o.signatureRetry = 20ms;
  auto syncer = std::make_shared<BlockchainReactor>(target.st, target.exec, target.store, true, o);
  syncer->FSM().SetCheckInvariants(true);
  auto logs = p2p::testing_support::WaitLogger::Make();
  syncer->SetLogger(logs->Handle());
  Node serverNode = MakeNodeWith(server);
  Node syncNode = MakeNodeWith(syncer);
  ::testing::internal::CaptureStdout();
  Connect(syncNode, serverNode);
  const bool refused = logs->WaitFor("error during commit verification");
  const bool ended = syncer->PoolEnded().WaitFor(30s);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(ended);
  EXPECT_EQ(errors::Must(target.store->LastBlockHeight()), 9);
  EXPECT_EQ(logs->Count("block near the peers' height awaits its signatures"), 0u);
  EXPECT_EQ(syncNode.sw->Peers().Size(), 0) << "the sender was not stopped";
  syncNode.Stop();
  serverNode.Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
