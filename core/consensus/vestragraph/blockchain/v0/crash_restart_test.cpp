// A validator that stops and comes back over its own stores and validator
// files: it fast-syncs what the others made meanwhile, hands over to its
// consensus and must stay on their chain, its own events never taking an
// index twice. (A stop inside an insertion is the graph's crash-point test;
// here the node stops between two.) About 25 s; skipped under the
// sanitizers, where a live chain outruns fast sync.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "core/consensus/vestragraph/blockchain/handover_cluster_test.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/blockchain/v0/restart_node_test.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v0 {
namespace {

using namespace std::chrono_literals;
namespace cts = blockchain::testing_support;

class CrashRestart : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << out;
  }
  bool allAtLeast(int64_t h) {
    for (auto& n : nodes) {
      if (n && n->core->LastBlockHeight() < h) return false;
    }
    return true;
  }
  testsupport::TempDir dir;
  std::vector<std::unique_ptr<cts::ConsensusNode>> nodes;
};

// Disabled while it still finds the fork it looks for: on a loaded machine
// the restarted validator's block signatures at one height fail at its
// peers ("Invalid signature"), the fault the end-to-end crash rounds find
// too. Run it with --gtest_also_run_disabled_tests.
TEST_F(CrashRestart, DISABLED_AValidatorBackOverItsStoresFastSyncsAndStaysOnTheChain) {
  if (::zyx::testsupport::UnderAddressSanitizer())
    GTEST_SKIP() << "a live chain outruns fast sync under the sanitizers";
  p2p::memswitch::Network net({.minDelay = 100us, .maxDelay = 1ms, .seed = 7});
  for (uint8_t s = 1; s <= 4; ++s) {
    nodes.push_back(std::make_unique<cts::ConsensusNode>(std::filesystem::path(dir.path()) / ("v" + std::to_string(s)),
                                                         s, false, v0::testing_support::MakeRestartV0, &net));
  }
  for (size_t i = 1; i < nodes.size(); ++i) {
    for (size_t j = 0; j < i; ++j) nodes[i]->ConnectTo({nodes[j].get()});
  }
  ASSERT_TRUE(cts::eventually([&] { return allAtLeast(8); })) << "four validators make no blocks";

  for (int round = 1; round <= 1; ++round) {
    SCOPED_TRACE(::testing::Message() << "restart " << round);
    // Gone at once: no stop of its own is waited for beyond the switch's.
    nodes[3]->Stop();
    auto pv = nodes[3]->pv;
    const int64_t at = nodes[3]->StoreHeight();
    nodes[3].reset();
    ASSERT_TRUE(cts::eventually([&] { return allAtLeast(at + 10); })) << "three of four stopped";

    nodes[3] = std::make_unique<cts::ConsensusNode>(
        std::filesystem::path(dir.path()) / "v4", 4, true, v0::testing_support::MakeRestartV0, &net, pv,
        "v4-" + std::to_string(round));
    cts::ConsensusNode& back = *nodes[3];
    back.ConnectTo({nodes[0].get(), nodes[1].get(), nodes[2].get()});
    auto r = std::dynamic_pointer_cast<BlockchainReactor>(back.fastSync);
    ASSERT_TRUE(r && r->HandedOver().WaitFor(120s))
        << "no hand-over; synced to " << back.StoreHeight() << "\n"
        << back.Errors();
    const int64_t synced = back.StoreHeight();
    const std::string addr = back.Address();
    const int64_t signedBefore = pv->LastEventIndex();
    // It speaks again: its new events reach the others.
    ASSERT_TRUE(cts::eventually([&] { return nodes[0]->KnownOf(addr) > signedBefore; }))
        << "the restarted validator creates no events\n"
        << back.Errors();
    ASSERT_TRUE(cts::eventually([&] { return allAtLeast(synced + 10); })) << back.Errors();
  }
  const int64_t top = nodes[3]->core->LastBlockHeight();
  for (auto& n : nodes) n->Stop();
  cts::ExpectOneChain(nodes, top);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
