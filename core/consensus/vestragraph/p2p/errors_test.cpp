/*
 * Pins the exact wording of the p2p error types and checks that their type survives conversion to
 * errors::Error. The first test sets flags on an ErrRejected and compares the rendered text, so it
 * fixes which flag wins and which of them append the cause. The second checks the remaining
 * errors, then converts some to the generic error and asks IsErr which type it holds.
 */
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/ids_test.h"

#include <gtest/gtest.h>

namespace zyx::vestragraph::p2p {
namespace {

using testing_support::kID;

TEST(P2PErrors, RejectedTextFollowsTheFirstFlag) {
  const auto cause = errors::Error::New("boom");
  // Builds a fresh ErrRejected for each case, so no flag carries over. The cause is present
  // throughout; whether "boom" shows up depends on the flag alone.
  auto r = [&](auto set) {
    ErrRejected e;
    e.err = cause;
    set(e);
    return e.Error();
  };
  EXPECT_EQ(r([](ErrRejected& e) { e.isAuthFailure = e.isDuplicate = true; }), "auth failure: boom");
  // With both conn and id set, the connection is the one named, and a duplicate leaves out the
  // cause.
  EXPECT_EQ(
      r([](ErrRejected& e) { e.isDuplicate = true, e.conn = "1.2.3.4:5", e.id = "x"; }), "duplicate CONN<1.2.3.4:5>");
  EXPECT_EQ(r([](ErrRejected& e) { e.isDuplicate = true, e.id = "x"; }), "duplicate ID<x>");
  EXPECT_EQ(r([](ErrRejected& e) { e.isDuplicate = true, e.isSelf = true, e.id = ""; }), "self ID<>");
  EXPECT_EQ(r([](ErrRejected& e) { e.isFiltered = true, e.conn = "1.2.3.4:5"; }), "filtered CONN<1.2.3.4:5>: boom");
  EXPECT_EQ(r([](ErrRejected& e) { e.isFiltered = true, e.id = "x"; }), "filtered ID<x>: boom");
  // With neither conn nor id to name, the filtered flag adds nothing and the bare cause remains.
  EXPECT_EQ(r([](ErrRejected& e) { e.isFiltered = true; }), "boom");
  EXPECT_EQ(r([](ErrRejected& e) { e.isIncompatible = true; }), "incompatible: boom");
  EXPECT_EQ(r([](ErrRejected& e) { e.isNodeInfoInvalid = true; }), "invalid NodeInfo: boom");
  EXPECT_EQ(r([](ErrRejected& e) { e.isSelf = true, e.id = "x"; }), "self ID<x>");
  EXPECT_EQ(r([](ErrRejected&) {}), "boom");
}

TEST(P2PErrors, TextsAndKinds) {
  const NetAddress na(kID, IPAddr::V4(1, 2, 3, 4), 5);
  EXPECT_EQ(ErrFilterTimeout{}.Error(), "filter timed out");
  EXPECT_EQ(ErrTransportClosed{}.Error(), "transport has been closed");
  EXPECT_EQ(ErrSwitchDuplicatePeerID{"x"}.Error(), "duplicate peer ID x");
  EXPECT_EQ(ErrSwitchConnectToSelf{na}.Error(), "connect to self: " + kID + "@1.2.3.4:5");
  EXPECT_EQ((ErrSwitchAuthenticationFailure{na, "y"}.Error()),
            "failed to authenticate peer. Dialed " + kID + "@1.2.3.4:5, but got peer with ID y");
  EXPECT_EQ(ErrCurrentlyDialingOrExistingAddress{"a:1"}.Error(), "connection with a:1 has been established or dialed");

  const errors::Error e = ErrSwitchDuplicatePeerID{"x"};
  EXPECT_EQ(e.Text(), "duplicate peer ID x");
  EXPECT_TRUE(IsErr<ErrSwitchDuplicatePeerID>(e));
  EXPECT_FALSE(IsErr<ErrSwitchConnectToSelf>(e));
  // The same text built as a plain error does not match: IsErr goes by type, not by wording.
  EXPECT_FALSE(IsErr<ErrSwitchDuplicatePeerID>(errors::Error::New("duplicate peer ID x")));
  EXPECT_FALSE(IsErr<ErrSwitchDuplicatePeerID>(errors::Error()));
  EXPECT_TRUE(IsErr<ErrRejected>(ErrRejected{}.ToError()));
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
