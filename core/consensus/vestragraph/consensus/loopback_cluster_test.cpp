// Four consensus nodes over the node's own switches, joined by secret
// connections on 127.0.0.1.
#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::consensus {
namespace {

namespace p2pt = p2p::testing_support;

// Passes when all four validators reach height 20 and each stored block matches the first node's
// at the same height, by block hash and by frame hash.
TEST(LoopbackClusterTest, FourNodesMakeTheSameTwentyBlocks) {
  testsupport::TempDir dir;
  config::ConsensusConfig cfg;
  cfg.CreateEmptyEventsInterval = 20 * time::kMillisecond;
  cfg.PeerGossipSleepDuration = 5 * time::kMillisecond;
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  std::vector<std::unique_ptr<testing::Node>> nodes;
  // Declared after the nodes and the directory, so it is destroyed before them, while the cores
  // its reactors were built on still exist.
  std::vector<p2pt::Node> net;
  for (uint8_t s : seeds) {
    nodes.push_back(std::make_unique<testing::Node>(dir, "v" + std::to_string(s), seeds, s, nullptr, nullptr, cfg));
    auto reactor = std::make_shared<Reactor>(nodes.back()->core, false);
    net.push_back(p2pt::MakeNode(p2pt::NodeOptions().Setup([reactor](p2pt::Node& n) {
      n.info->Channels = types::HexBytes(std::vector<uint8_t>{0x40, 0x41, KnownChannel, EventChannel});
      n.sw->AddReactor("CONSENSUS", reactor);
    })));
  }
  for (size_t i = 0; i < net.size(); ++i) {
    // Starting at i + 1 dials each pair once and never a node itself: 3 + 2 + 1 = 6 connections
    // for four nodes.
    for (size_t j = i + 1; j < net.size(); ++j) ASSERT_FALSE(net[i].sw->DialPeerWithAddress(net[j].Addr()));
  }
  const bool made = testing::eventually(
      [&] {
        // The slowest node decides: one below 20 keeps the wait going, up to 30 seconds.
        for (auto& n : nodes) {
          if (n->core->LastBlockHeight() < 20) return false;
        }
        return true;
      },
      std::chrono::seconds(30));
  // Stopped before the assertion, which returns from the test on failure, so a timed-out run stops
  // its switches too.
  for (auto& n : net) n.Stop();
  ASSERT_TRUE(made);
  for (int64_t h = 1; h <= 20; ++h) {
    auto ref = errors::Must(nodes[0]->ds->GetBlock(h));
    for (auto& n : nodes) {
      auto b = errors::Must(n->ds->GetBlock(h));
      EXPECT_EQ(b->Hash(), ref->Hash()) << h;
      EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << h;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
