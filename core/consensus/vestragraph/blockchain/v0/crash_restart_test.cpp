// A validator that stops and comes back over its own stores and validator
// files: it fast-syncs what the others made meanwhile, hands over to its
// consensus and must stay on their chain, its own events never taking an
// index twice. (A stop inside an insertion is the graph's crash-point test;
// here the node stops between two.) About 12 s; skipped under the
// sanitizers, where a live chain outruns fast sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "core/consensus/vestragraph/blockchain/handovercluster/handover_cluster.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/blockchain/v0/restart_node_test.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/testsupport/sanitizers.h"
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
  // Each node's heights and its last error records, for a failure's message.
  std::string Heights() {
    std::string out;
    for (auto& n : nodes) {
      if (!n) continue;
      out += n->home.filename().string() + ": stored " + std::to_string(n->StoreHeight()) + ", consensus " +
             std::to_string(n->core->LastBlockHeight()) + "\n";
      const std::string errs = n->Errors();
      out += errs.size() > 4000 ? "..." + errs.substr(errs.size() - 4000) : errs;
      const auto all = n->log->Entries();
      for (size_t i = all.size() > 12 ? all.size() - 12 : 0; i < all.size(); ++i) {
        out += "  last: " + all[i].level + " " + all[i].msg;
        for (const auto& it : all[i].items) out += " " + it;
        out += "\n";
      }
    }
    return out;
  }
  // A node's frame of a round, an event a line: what sets two frames apart.
  static std::string frameText(cts::ConsensusNode& n, int64_t round) {
    auto f = n.ds->GetFrame(round);
    if (f.err) return n.home.filename().string() + ": no frame " + f.err.Text() + "\n";
    std::string out = n.home.filename().string() + ": frame of round " + std::to_string(round) + "\n";
    for (const auto& fe : f.value->Events) {
      auto creator = fe->Core->CreatorAddr();
      out += "  " + fe->Core->Hex().substr(0, 12) + " creator " + (creator.err ? "?" : creator.value.substr(0, 6)) +
             " index " + std::to_string(fe->Core->Index) + " round " + std::to_string(fe->Round) + " timestamp " +
             std::to_string(fe->LamportTimestamp) + (fe->Witness ? " witness" : "") + "\n";
    }
    return out;
  }
  bool allAtLeast(int64_t h) {
    for (auto& n : nodes) {
      if (n && n->core->LastBlockHeight() < h) return false;
    }
    return true;
  }
  // The same block at every height up to h on every node, and one event
  // per creator and index among every node's stores.
  void expectOneChain(int64_t h) {
    for (int64_t height = 1; height <= h; ++height) {
      const auto ref = errors::Must(nodes[0]->blocks->GetBlock(height));
      for (auto& n : nodes) {
        const auto b = errors::Must(n->blocks->GetBlock(height));
        EXPECT_EQ(b->Hash(), ref->Hash()) << n->home << " height " << height;
        EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << n->home << " height " << height;
        if (b->Header->FrameHash != ref->Header->FrameHash) {
          ADD_FAILURE() << "the first height apart: " << height << "\n"
                        << frameText(*n, b->RoundReceived()) << frameText(*nodes[0], ref->RoundReceived());
          return;
        }
      }
    }
    for (auto& creator : nodes) {
      const std::string addr = creator->Address();
      for (int64_t i = 0; i <= creator->KnownOf(addr); ++i) {
        std::string seen;
        for (auto& n : nodes) {
          auto id = n->ds->ParticipantEvent(addr, i);
          if (id.err) continue;
          if (seen.empty()) seen = id.value;
          EXPECT_EQ(id.value, seen) << addr << " has two events at index " << i;
        }
      }
    }
  }

  testsupport::TempDir dir;
  std::vector<std::unique_ptr<cts::ConsensusNode>> nodes;
};

// Four validators make blocks; the fourth stops at once and comes back over
// its stores once the others made six more: it fast-syncs, hands over, and
// all four must then agree. A node stopped this way often holds own events
// that no peer got, which it sends on after the fast-synced frame.
TEST_F(CrashRestart, AValidatorBackOverItsStoresFastSyncsAndStaysOnTheChain) {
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
  ASSERT_TRUE(cts::eventually([&] { return allAtLeast(8); })) << "four validators make no blocks\n" << Heights();

  // Gone at once: no stop of its own is waited for beyond the switch's.
  nodes[3]->Stop();
  auto pv = nodes[3]->pv;
  const int64_t at = nodes[3]->StoreHeight();
  nodes[3].reset();
  // Three of four need all three for every decision: under load one that
  // falls behind holds the others up, so the bounds are generous.
  ASSERT_TRUE(cts::eventually([&] { return allAtLeast(at + 6); }, 120s))
      << "three of four stopped, the fourth at " << at << "\n"
      << Heights();

  nodes[3] = std::make_unique<cts::ConsensusNode>(
      std::filesystem::path(dir.path()) / "v4", 4, true, v0::testing_support::MakeRestartV0, &net, pv, "v4-back");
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
  ASSERT_TRUE(cts::eventually([&] { return allAtLeast(synced + 8); }, 120s)) << Heights();
  for (auto& n : nodes) n->Stop();
  // The nodes went on until their stop: the lowest stored height is on all.
  int64_t top = nodes[3]->StoreHeight();
  for (auto& n : nodes) top = std::min(top, n->StoreHeight());
  expectOneChain(top);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
