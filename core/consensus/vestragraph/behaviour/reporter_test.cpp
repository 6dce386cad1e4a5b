/*
 * Runs SwitchReporter against the real switch of node a, which has dialled b and c. The steps
 * build on each other: good reports and an unknown reason must leave the peers connected, so they
 * come before the bad reports that remove them, and the "peer not found" checks rely on that
 * removal.
 */
#include "core/consensus/vestragraph/behaviour/reporter.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::behaviour {
namespace {

using namespace p2p::testing_support;

struct otherReason final : Reason {};

TEST(ReporterTest, ReportsActOnThePeer) {
  auto book = std::make_shared<FakeAddrBook>();
  Node a = MakeNode(NodeOptions().Setup([&](Node& n) { n.sw->SetAddrBook(book); }));
  Node b = MakeNode();
  Node c = MakeNode();
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_FALSE(a.sw->DialPeerWithAddress(c.Addr()));
  // Report looks peers up in a's switch, so both must have been added before the first report.
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  ASSERT_TRUE(a.first->WaitEvent("add " + c.Id()));
  SwitchReporter reporter(a.sw);

  // Good behaviour marks the peer good and keeps it.
  EXPECT_FALSE(reporter.Report(ConsensusVote(b.Id(), "voted")));
  EXPECT_FALSE(reporter.Report(BlockPart(c.Id(), "sent a part")));
  // Comparing the whole list also proves that nothing else was called on the book and that the
  // order was kept.
  EXPECT_EQ(book->Calls(), (std::vector<std::string>{"good " + b.Id(), "good " + c.Id()}));
  EXPECT_TRUE(a.sw->Peers().Has(b.Id()));

  // A reason of another kind changes nothing.
  PeerBehaviour odd{b.Id(), std::make_shared<otherReason>()};
  // b is still connected here; otherwise the lookup would fail first and give the other error.
  EXPECT_EQ(reporter.Report(odd).Text(), "unknown reason reported");
  EXPECT_TRUE(a.sw->Peers().Has(b.Id()));

  // Bad behaviour stops the peer, with the explanation as the reason.
  EXPECT_FALSE(reporter.Report(BadMessage(b.Id(), "undecodable")));
  EXPECT_FALSE(reporter.Report(MessageOutOfOrder(c.Id(), "too early")));
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  EXPECT_FALSE(a.sw->Peers().Has(c.Id()));
  std::vector<std::string> reasons;
  // The fourth logged item is the one compared with the explanations.
  for (const auto& e : a.log->Find("Stopping peer for error")) reasons.push_back(e.items.at(3));
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "undecodable"), reasons.end());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "too early"), reasons.end());

  EXPECT_EQ(reporter.Report(BadMessage(b.Id(), "again")).Text(), "peer not found");
  EXPECT_EQ(reporter.Report(ConsensusVote(NewNodeKey().ID(), "who")).Text(), "peer not found");
  for (Node* n : {&a, &b, &c}) n->Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::behaviour
