// The switch over the real book: what it is told to dial is stored and
// saved; a connection to itself makes the address one of ours.
#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/pex/errors.h"
#include "core/consensus/vestragraph/p2p/pex/reactor_test.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p::pex {
namespace {

using testing_support::Eventually;
using testing_support::InstantClock;
using testing_support::MakePexNode;
using testing_support::PexNode;
using testing_support::PexOptions;

TEST(SwitchWithBookTest, DialledAddressesAreStoredAndSaved) {
  testsupport::TempDir dir;
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json").Switch({WithClock(std::make_shared<InstantClock>())}));
  PexNode b = MakePexNode();
  ASSERT_FALSE(a.sw->DialPeersAsync({b.Addr().String()}));
  ASSERT_TRUE(Eventually([&] { return a.sw->Peers().Has(b.Id()); }));
  EXPECT_TRUE(a.book->HasAddress(b.Addr()));
  auto saved = NewAddrBook(dir / "a.json", false);
  ASSERT_FALSE(saved->Start());
  EXPECT_TRUE(saved->HasAddress(b.Addr()));
  EXPECT_FALSE(saved->Stop());
}

TEST(SwitchWithBookTest, SelfConnectionBecomesOurAddress) {
  testsupport::TempDir dir;
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json"));
  EXPECT_EQ(a.sw->DialPeerWithAddress(a.Addr()).Text(), "self ID<" + a.Id() + ">");
  EXPECT_TRUE(a.book->OurAddress(a.Addr()));
  EXPECT_FALSE(a.book->HasAddress(a.Addr()));
  EXPECT_TRUE(IsErr<ErrAddrBookSelf>(a.book->AddAddress(a.Addr(), a.Addr())));
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::pex
