// The second variant between real consensus nodes: a validator that starts
// late syncs the chain, hands over to its consensus reactor (found as the
// switch's "CONSENSUS" reactor) and joins the others.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "core/consensus/vestragraph/blockchain/handovercluster/handover_cluster.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
namespace ts = blockchain::testing_support;

class Handover : public ::testing::Test {
 protected:
  // The executor's app-hash lines, shown only when the test fails (with
  // the failures, which go to the same stream).
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << out;
  }
  testsupport::TempDir dir;
};

p2p::ReactorPtr makeV1(const ts::FastSyncParts& p) {
  ReactorOptions o;
  o.statusUpdateInterval = 200ms;
  o.signatureRetry = 20ms;
  if (p.net) o.consensus = [c = p.consensus]() -> std::shared_ptr<consensusReactor> { return c; };
  auto r = std::make_shared<BlockchainReactor>(p.st.Copy(), p.exec, p.blocks, p.fastSync, o);
  if (p.net) r->SetNetwork(p.net);
  return r;
}

bool handedOver(ts::ConsensusNode& late) {
  auto r = std::dynamic_pointer_cast<BlockchainReactor>(late.fastSync);
  return r && r->PoolEnded().WaitFor(60s) && r->BlocksSynced() > 0;
}

TEST_F(Handover, OverTheTestSwitchALateValidatorSyncsHandsOverAndAgrees) {
  p2p::memswitch::Network net({.minDelay = 100us, .maxDelay = 1ms, .seed = 5});
  ts::ExpectLateValidatorSyncsAndJoins(dir.path(), makeV1, handedOver, &net);
}

// The fast-sync reactor finds the consensus reactor as the switch's "CONSENSUS".
TEST_F(Handover, OverLoopbackALateValidatorSyncsHandsOverAndAgrees) {
  ts::ExpectLateValidatorSyncsAndJoins(dir.path(), makeV1, handedOver, nullptr);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
