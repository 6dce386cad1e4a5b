/*
 * Checks the metrics through the text page of the default registry, covering bound labels, updates
 * from several threads and the discarding variant. That registry is shared by the tests of the
 * process, so the tests that register families each use a namespace of their own.
 */
#include "core/consensus/vestragraph/p2p/metrics.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/metrics/metrics.h"

namespace zyx::vestragraph::p2p {
namespace {

// The added newline makes the value match to its end: a line ending in "} 1" is not found in one
// ending in "} 10".
bool Has(const std::string& page, const std::string& line) { return page.find(line + "\n") != std::string::npos; }

TEST(Metrics, BoundToTheGivenLabels) {
  Metrics m = PrometheusMetrics("h26test", {"chain_id", "test-chain"});
  m.Peers->Add(2);
  m.Peers->Add(-1);
  m.PeerReceiveBytesTotal->With({"peer_id", "abc", "chID", "0x40"})->Add(100);
  m.PeerSendBytesTotal->With({"peer_id", "abc", "chID", "0x40"})->Add(7);
  m.PeerPendingSendBytes->With({"peer_id", "abc"})->Set(5);
  const std::string page = metrics::DefaultRegistry().Exposition();
  EXPECT_TRUE(Has(page, "# HELP h26test_p2p_peers Number of peers.")) << page;
  EXPECT_TRUE(Has(page, "h26test_p2p_peers{chain_id=\"test-chain\"} 1")) << page;
  EXPECT_TRUE(
      Has(page, "h26test_p2p_peer_receive_bytes_total{chain_id=\"test-chain\",peer_id=\"abc\",chID=\"0x40\"} 100"))
      << page;
  EXPECT_TRUE(Has(page, "h26test_p2p_peer_send_bytes_total{chain_id=\"test-chain\",peer_id=\"abc\",chID=\"0x40\"} 7"));
  EXPECT_TRUE(Has(page, "h26test_p2p_peer_pending_send_bytes{chain_id=\"test-chain\",peer_id=\"abc\"} 5"));

  // A second call in the process reuses the families; an odd list ends in "unknown".
  Metrics again = PrometheusMetrics("h26test", {"chain_id"});
  // The missing value becomes "unknown", so this sets a different series from the test-chain one
  // above.
  again.Peers->Set(9);
  EXPECT_TRUE(Has(metrics::DefaultRegistry().Exposition(), "h26test_p2p_peers{chain_id=\"unknown\"} 9"));
  // The namespace already has families labelled chain_id, so other label names must be refused.
  EXPECT_THROW(PrometheusMetrics("h26test", {"other_label", "x"}), errors::Panic);
}

TEST(Metrics, ConcurrentUpdates) {
  Metrics m = PrometheusMetrics("h26conc", {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread makes its own handle, yet all four resolve to the same series: 4 threads of
      // 1000 additions must give exactly 4000, and a lost update would show as less.
      auto c = m.PeerReceiveBytesTotal->With({"peer_id", "p", "chID", "1"});
      for (int i = 0; i < 1000; ++i) {
        c->Add(1);
        m.Peers->Add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string page = metrics::DefaultRegistry().Exposition();
  EXPECT_TRUE(Has(page, "h26conc_p2p_peer_receive_bytes_total{peer_id=\"p\",chID=\"1\"} 4000")) << page;
  EXPECT_TRUE(Has(page, "h26conc_p2p_peers 4000")) << page;
}

TEST(Metrics, NopDiscards) {
  const std::string before = metrics::DefaultRegistry().Exposition();
  Metrics m = NopMetrics();
  m.Peers->Add(1);
  m.NumTxs->With({"peer_id", "x"})->Set(3);
  m.PeerSendBytesTotal->With({"a"})->Add(1);
  // Comparing the whole page also shows that no family was registered, not just that no value
  // moved.
  EXPECT_EQ(metrics::DefaultRegistry().Exposition(), before);
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
