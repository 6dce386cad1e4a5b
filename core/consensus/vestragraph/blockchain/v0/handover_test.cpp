// The first variant between real consensus nodes: a validator that starts
// late syncs the chain, hands over to its consensus reactor (found as the
// switch's "CONSENSUS" reactor) and joins the others.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "core/consensus/vestragraph/blockchain/handover_cluster_test.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v0 {
namespace {

using namespace std::chrono_literals;
namespace ts = blockchain::testing_support;

ReactorTiming handoverTiming() {
  ReactorTiming t;
  t.statusUpdate = 100ms;
  t.switchToConsensus = 20ms;
  t.fastForwardWait = 10ms;
  t.signatureRetry = 20ms;
  return t;
}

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

p2p::ReactorPtr makeV0(const ts::FastSyncParts& p) {
  auto r = std::make_shared<BlockchainReactor>(p.st, p.exec, p.blocks, p.fastSync, p.pv, handoverTiming());
  if (p.net) {
    r->SetNetwork(p.net);
    r->SetConsensusReactor(p.consensus);
  }
  return r;
}

bool handedOver(ts::ConsensusNode& late) {
  auto r = std::dynamic_pointer_cast<BlockchainReactor>(late.fastSync);
  return r && r->HandedOver().WaitFor(60s);
}

TEST_F(Handover, OverTheTestSwitchALateValidatorSyncsHandsOverAndAgrees) {
  p2p::memswitch::Network net({.minDelay = 100us, .maxDelay = 1ms, .seed = 5});
  ts::ExpectLateValidatorSyncsAndJoins(dir.path(), makeV0, handedOver, &net);
}

// The fast-sync reactor finds the consensus reactor as the switch's "CONSENSUS".
TEST_F(Handover, OverLoopbackALateValidatorSyncsHandsOverAndAgrees) {
  ts::ExpectLateValidatorSyncsAndJoins(dir.path(), makeV0, handedOver, nullptr);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
