/*
 * Checks how a frame orders its validator sets and events, what its hash covers, which events
 * survive FrameHash, and how the frame passes through its codec and database forms. The fixture
 * builds one valid frame, f, and the tests that alter it work on copies, so f and its hash stay
 * the reference. FrameHash prints when it drops events, so stdout is captured before such calls
 * and released after them. The expected results follow from which validators sit in the sets of
 * rounds 0, 3 and 7.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/test_util.h"

namespace zyx::vestragraph::types {
namespace {

using testing::KeyFromSeed;

// Builds a frame event of round 1 around a new core event. With no sig the event is really signed;
// a given sig is stored unchecked, which lets a test choose the bytes that decide a tie.
FrameEventPtr FE(const crypto::PrivKey& key, int64_t index, int64_t lamport, std::vector<uint8_t> sig = {}) {
  auto ev = std::make_shared<Event>();
  ev->Index = index;
  ev->CreatorPubkey = HexBytes(key.PubKey()->Bytes());
  ev->TimeStamp = time::FromUnix(1600000000 + index, 0);
  // Signing has to follow the assignments above: SignHash covers the encoded event, so a field set
  // later would leave the signature stale.
  if (sig.empty()) {
    EXPECT_FALSE(ev->Sign(key));
  } else {
    ev->Signature = HexBytes(std::move(sig));
  }
  auto fe = std::make_shared<FrameEvent>();
  fe->Core = ev;
  fe->Round = 1;
  fe->LamportTimestamp = lamport;
  fe->Witness = index == 0;
  return fe;
}

class DagFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint8_t i = 1; i <= 3; ++i) keys.push_back(KeyFromSeed(i));
    for (const auto& k : keys) vals.push_back(testing::Val(*k, 10));
    f.Round = 2;
    f.Validators = {vals[0], vals[1]};
    auto root = NewRoot();
    root->Insert(FE(*keys[0], 0, 1));
    f.Roots[AddrOf(0)] = root;
    // One event per validator. The third creator is absent from set 7 and the second from set 3,
    // so each of those sets excludes exactly one event.
    f.Events = {FE(*keys[0], 1, 5), FE(*keys[1], 0, 6), FE(*keys[2], 0, 7)};
    f.ValidatorSets[0] = {vals[0], vals[1], vals[2]};
    // Round 7 is entered before round 3, so insertion order differs from the ascending order that
    // the tests expect.
    f.ValidatorSets[7] = {vals[0], vals[1]};
    f.ValidatorSets[3] = {vals[0], vals[2]};
  }
  std::string AddrOf(size_t i) const { return vals[i]->Address.String(); }

  std::vector<std::shared_ptr<crypto::ed25519::PrivKeyEd25519>> keys;
  std::vector<ValidatorPtr> vals;
  Frame f;
};

TEST_F(DagFrame, ValidatorSetOrder) {
  EXPECT_EQ(f.LastValidatorSets()->Round, 7);
  EXPECT_EQ(f.SecondValidatorSets()->Round, 3);
  auto sorted = f.SortedFrameValidatorSets();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].Round, 0);
  EXPECT_EQ(sorted[2].Round, 7);
  Frame none;
  EXPECT_FALSE(none.LastValidatorSets());
  // An entry with an empty validator list still counts as a set; the second lookup fails because
  // it needs two entries.
  none.ValidatorSets[1] = {};
  EXPECT_TRUE(none.LastValidatorSets());
  EXPECT_FALSE(none.SecondValidatorSets());
}

TEST_F(DagFrame, SortedFrameEventsBreaksTiesBySignature) {
  Frame g;
  auto root = NewRoot();
  auto high = FE(*keys[0], 3, 4, std::vector<uint8_t>(64, 0xEE));
  root->Insert(high);
  g.Roots["R"] = root;
  auto low = FE(*keys[1], 4, 4, std::vector<uint8_t>(64, 0x11));
  // This event has the largest signature but the lowest Lamport timestamp, 2 against 4. Its first
  // place shows that the timestamp is compared before the signature.
  auto early = FE(*keys[2], 5, 2, std::vector<uint8_t>(64, 0xFF));
  g.Events = {low, early};
  auto sorted = g.SortedFrameEvents();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0], early);
  EXPECT_EQ(sorted[1], low);  // same timestamp, smaller signature text
  EXPECT_EQ(sorted[2], high);
  // Whichever list holds which event.
  root->Events = {low};
  // The two tied events swap places between the root and the frame, and the order must not move:
  // the merged list is sorted as a whole.
  g.Events = {high, early};
  sorted = g.SortedFrameEvents();
  EXPECT_EQ(sorted[0], early);
  EXPECT_EQ(sorted[1], low);
  EXPECT_EQ(sorted[2], high);
}

TEST_F(DagFrame, HashIgnoresRoots) {
  const HexBytes h = f.Hash();
  EXPECT_EQ(h.size(), 32u);
  Frame more = f.Copy();
  more.Roots = f.Roots;
  more.Roots["other"] = NewRoot();
  EXPECT_EQ(more.Hash(), h);
  more.Roots.clear();
  EXPECT_EQ(more.Hash(), h);

  // Rebuilds the hash by hand: SHA-256 over the encoded codec form with its root list emptied.
  CdcFrame c = f.ToCdcFrame();
  c.Roots.clear();
  EXPECT_EQ(h, HexBytes(crypto::merkle::Sha256(CdcEncode(c))));

  // Applies one edit to a fresh copy, so edits don't add up and each must move the hash by itself.
  auto changed = [&](auto change) {
    Frame g = f.Copy();
    change(g);
    return g.Hash() != h;
  };
  EXPECT_TRUE(changed([&](Frame& g) { g.Validators = {vals[0]}; }));
  EXPECT_TRUE(changed([&](Frame& g) { g.Events = {f.Events[0], f.Events[1]}; }));
  EXPECT_TRUE(changed([&](Frame& g) {
    // Copy shares the event pointers with f, so the event is cloned first; flipping the flag in
    // place would reach into f.
    auto fe = std::make_shared<FrameEvent>(*g.Events[0]);
    fe->Witness = !fe->Witness;
    g.Events[0] = fe;
  }));
  EXPECT_TRUE(changed([&](Frame& g) { g.ValidatorSets[9] = {vals[2]}; }));
  EXPECT_TRUE(changed([&](Frame& g) { g.Round = 3; }));
  EXPECT_EQ(f.Hash(), h);  // the copies left the frame alone
}

TEST_F(DagFrame, FrameHashKeepsTheSelectedValidatorsEvents) {
  // Above the last set's round (7) every event of a validator of that set is
  // kept: nothing is written.
  Frame g = f.Copy();
  g.Events = {f.Events[0], f.Events[1]};
  ::testing::internal::CaptureStdout();
  auto same = g.FrameHash(8);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(same.err);
  EXPECT_EQ(same.value, g.Hash());
  EXPECT_EQ(g.Events.size(), 2u);

  // Above round 7, the third validator's event is dropped, in place.
  Frame d = f.Copy();
  ::testing::internal::CaptureStdout();
  auto reduced = d.FrameHash(8);
  const std::string report = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(reduced.err);
  ASSERT_EQ(d.Events.size(), 2u);
  // g was given just the two events that d keeps, so the reduced frame must hash the same.
  EXPECT_EQ(reduced.value, g.Hash());
  EXPECT_EQ(f.Events.size(), 3u);
  const auto& dropped = *f.Events[2]->Core;
  EXPECT_EQ(report, "---------> 8\n---------> 7\n---------> " + *dropped.CreatorAddr() + " " + dropped.Hex() +
                        " 0\n---------> " + ValidatorListString(f.ValidatorSets[7]) + "\n---------> " +
                        ValidatorListString(f.ValidatorSets[3]) + "\n");

  // Below round 7 the second set (round 3: validators 0 and 2) applies; at 7
  // both sets do.
  Frame below = f.Copy();
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(below.FrameHash(5).err);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(below.Events.size(), 2u);
  // Validator 1's event is gone, so the event formerly at index 2 moves to index 1, still as the
  // same shared object.
  EXPECT_EQ(below.Events[1], f.Events[2]);
  Frame at = f.Copy();
  // Sets 7 and 3 together cover validators 0, 1 and 2, so no event is dropped and the hash equals
  // that of the untouched frame.
  auto all = at.FrameHash(7);
  ASSERT_FALSE(all.err);
  EXPECT_EQ(at.Events.size(), 3u);
  EXPECT_EQ(all.value, f.Hash());
}

TEST_F(DagFrame, FrameHashRefusesFramesItCannotCheck) {
  Frame none = f.Copy();
  none.ValidatorSets.clear();
  EXPECT_TRUE(none.FrameHash(1).err);
  Frame one = f.Copy();
  // With a single set at round 7, rounds 7 and 3 both fail, because at or below the last set's
  // round a second set is needed.
  one.ValidatorSets = {{7, {vals[0]}}};
  EXPECT_TRUE(one.FrameHash(7).err);
  EXPECT_TRUE(one.FrameHash(3).err);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(one.FrameHash(8).err);  // one set is enough above its round
  ::testing::internal::GetCapturedStdout();

  Frame bare = f.Copy();
  // An event without a core has no creator to look up, which must come back as an error.
  bare.Events = {std::make_shared<FrameEvent>()};
  EXPECT_TRUE(bare.FrameHash(8).err);
  Frame garbled = f.Copy();
  auto fe = FE(*keys[0], 9, 9);
  // Event caches its creator address on first read, so the key is spoiled before FrameHash asks
  // for it.
  fe->Core->CreatorPubkey = HexBytes{1, 2, 3};
  garbled.Events = {fe};
  EXPECT_TRUE(garbled.FrameHash(8).err);
  // A refused frame keeps its event list.
  EXPECT_EQ(garbled.Events.size(), 1u);
}

TEST_F(DagFrame, CodecForms) {
  CdcFrame c = f.ToCdcFrame();
  EXPECT_EQ(c.Peers, f.Validators);
  ASSERT_EQ(c.Roots.size(), 1u);
  EXPECT_EQ(c.Roots[0].PubKey, AddrOf(0));
  EXPECT_EQ(c.Roots[0].R, f.Roots.at(AddrOf(0)));  // shared
  ASSERT_EQ(c.ValidatorSets.size(), 3u);
  EXPECT_EQ(c.ValidatorSets[1].Round, 3);

  // Through the wire and back.
  auto bz = Cdc().MarshalBinaryBare(c);
  ASSERT_FALSE(bz.err);
  CdcFrame got;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz.value, &got));
  Frame back = got.ToFrame();
  EXPECT_FALSE(back.ValidateBasic());
  EXPECT_EQ(back.Hash(), f.Hash());
  EXPECT_EQ(back.Roots.size(), 1u);
  EXPECT_EQ(back.ValidatorSets.size(), 3u);
  // Tries truncated input at every seventh length, starting from zero bytes. The result is
  // ignored: the decoder just has to return.
  for (size_t n = 0; n < bz.value.size(); n += 7) {
    CdcFrame cut;
    (void)Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(bz.value.data(), n), &cut);
  }

  CdcFrame dup = c;
  // The first root under this address holds one event and this one holds none, so a size of 0
  // tells which survived.
  dup.Roots.push_back(FrameRoot{AddrOf(0), NewRoot()});
  EXPECT_EQ(dup.ToFrame().Roots.at(AddrOf(0))->Events.size(), 0u);  // later wins

  WapperDBFrame w = f.ToWapperDBFrame();
  EXPECT_EQ(w.Round, 2);
  EXPECT_EQ(w.Validators.size(), 2u);
  EXPECT_TRUE(w.Hashes.empty());
  EXPECT_EQ(w.Roots, (std::vector<std::string>{AddrOf(0)}));
  EXPECT_EQ(w.Rounds.size(), 3u);
}

TEST_F(DagFrame, FrameEventOutline) {
  auto fe = FE(*keys[0], 0, 42);
  const auto bz = fe->MarshalExceptEvent();
  FrameEvent back;
  // Core is filled beforehand to show that decoding clears it; a caller must attach the event
  // again afterwards.
  back.Core = fe->Core;
  back.UnmarshalExceptEvent(bz);
  EXPECT_FALSE(back.Core);
  EXPECT_EQ(back.Round, 1);
  EXPECT_EQ(back.LamportTimestamp, 42);
  EXPECT_TRUE(back.Witness);
  EXPECT_THROW(back.UnmarshalExceptEvent(std::vector<uint8_t>{0x0a}), errors::Panic);
}

TEST_F(DagFrame, ValidateBasic) {
  struct Case {
    void (*change)(Frame&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {[](Frame&) {}, ""},
      {[](Frame& g) { g.Round = -1; }, "negative Frame.Round"},
      {[](Frame& g) { g.Validators.clear(); }, "Frame.Validators length equal 0"},
      {[](Frame& g) { g.Roots.clear(); }, "Frame.Roots length equal 0"},
      {[](Frame& g) {
         // Round 0 passes the sign check, so the missing events are what gets reported.
         g.Round = 0;
         g.Events.clear();
       },
       "Frame.Events length equal 0"},
      {[](Frame& g) { g.ValidatorSets.clear(); }, "Frame.ValidatorSets length equal 0"},
      {[](Frame& g) {
         // Two faults at once: the round is checked before the events, so its message wins.
         g.Round = -1;
         g.Events.clear();
       },
       "negative Frame.Round"},
  };
  for (const auto& c : cases) {
    Frame g = f.Copy();
    c.change(g);
    EXPECT_EQ(g.ValidateBasic().Text(), c.want);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::types
