/*
 * Exercises the in-memory store through its public methods: a table of edge cases, each run on a
 * store of its own, then separate tests for what needs two stores or a long run of steps. Errors
 * are checked by kind and often by exact text, so a reworded message fails here. Records are
 * compared by pointer where the store must hand back the very object it was given, and by hash or
 * content where an equal one will do. The last groups run a pair of stores through the same
 * helper, seed by seed, and stop at the first failure.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/event_place_test.h"
#include "core/consensus/vestragraph/consensus/store/last_index_test.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/types/round.h"

namespace zyx::vestragraph::consensus::store {
namespace {

using common::IsStore;
using common::StoreErrType;
using testing::Addr;
using testing::Ev;
using testing::Hex;
using testing::SetOf;
using Hashes = std::vector<std::string>;

// Unwraps the result, so it fits only sizes the factory accepts; a test of a refused size has to
// call NewInmemStore itself.
std::shared_ptr<InmemStore> NewStore(int64_t size) { return errors::Must(NewInmemStore(log::Logger(), size)); }

// One row of the table: the name labels failures, and the body borrows a store that the running
// test owns, so it must not keep the reference.
struct Case {
  const char* name;
  int64_t cacheSize;
  std::function<void(InmemStore&)> run;
};

// The in-memory store's edge cases, each on a fresh store.
const std::vector<Case>& Cases() {
  // Built once, on the first call. The bodies capture nothing, so no state passes from one case to
  // the next.
  static const std::vector<Case> cases = {
      {"fresh store", 10,
       [](InmemStore& s) {
         // -1 stands for no round yet, since 0 is a round that can be stored; the block height
         // starts at 0 instead.
         EXPECT_EQ(s.LastRound(), -1);
         EXPECT_EQ(s.LastBlockHeight(), 0);
         EXPECT_TRUE(s.KnownEvents().empty());
         auto vs = s.GetValidatorSet(3);
         EXPECT_TRUE(IsStore(vs.err, StoreErrType::NotFound));
         EXPECT_EQ(vs.err.Text(), "ValidatorSetCache, 3, Not Found");
         // With nothing registered the round is the largest 32-bit signed value, so a caller has
         // to look at the flag before using the number.
         EXPECT_EQ(s.FirstRound(Addr(1)), std::make_pair(int64_t{2147483647}, false));
         EXPECT_TRUE(IsStore(s.GetEvent("AB").err, StoreErrType::NotFound));
         EXPECT_EQ(s.GetRound(0).err.Text(), "RoundCache, 0, Not Found");
         EXPECT_EQ(s.GetRoot(Addr(1)).err.Text(), "RootCache, " + Addr(1) + ", Not Found");
         EXPECT_EQ(s.GetBlock(1).err.Text(), "BlockCache, 1, Not Found");
         EXPECT_EQ(s.GetFrame(2).err.Text(), "FrameCache, 2, Not Found");
         // The counting reads answer a missing round with 0 and an empty list, where GetRound
         // above gives an error for the same round.
         EXPECT_EQ(s.RoundEvents(0), 0);
         EXPECT_TRUE(s.RoundWitnesses(0).empty());
         EXPECT_TRUE(s.UndeterminedEvents().value.empty());
         EXPECT_EQ(s.LastConsensusEventFrom(Addr(1)).value, "");
       }},
      {"sets at rounds 5 and 10", 10,
       [](InmemStore& s) {
         auto five = SetOf({1, 2});
         auto ten = SetOf({2, 3});
         ASSERT_FALSE(s.SetValidatorSet(5, five));
         ASSERT_FALSE(s.SetValidatorSet(10, ten));
         // Rounds 0 to 4 lie before the first set and still read it, 5 to 9 read the set of 5, and
         // 10 to 12 the set of 10. The compare is by pointer: the stored set itself comes back.
         for (int64_t r = 0; r <= 12; ++r) {
           EXPECT_EQ(s.GetValidatorSet(r).value, r < 10 ? five : ten) << "round " << r;
         }
         // A round's set is written once: the second write is refused and the first set stays
         // readable.
         auto again = s.SetValidatorSet(5, SetOf({3}));
         EXPECT_TRUE(IsStore(again, StoreErrType::KeyAlreadyExists));
         EXPECT_EQ(again.Text(), "ValidatorSetCache, 5, Key Already Exists");
         EXPECT_EQ(s.GetValidatorSet(5).value, five);
         auto all = s.GetAllValidators().value;
         ASSERT_EQ(all.size(), 2u);
         EXPECT_EQ(all[5], five->Validators);
         auto history = s.GetHistoryValidatorSet();
         ASSERT_EQ(history.size(), 2u);
         EXPECT_NE(history[10], ten);  // new sets
         EXPECT_EQ(history[10]->Hash(), ten->Hash());
       }},
      {"first round and repertoire: 10 then 5, then 5 removed", 10,
       [](InmemStore& s) {
         // Registered out of order on purpose, with voting powers 10 and 7, so that the lowest
         // round and the latest registration can be told apart.
         ASSERT_FALSE(s.SetValidatorSet(10, SetOf({1, 2}, 10)));
         ASSERT_FALSE(s.SetValidatorSet(5, SetOf({1}, 7)));
         // The first round is the lowest one, not the first registered: validator 1 came in at 10
         // and moves down to 5, while validator 2 stays at 10.
         EXPECT_EQ(s.FirstRound(Addr(1)), std::make_pair(int64_t{5}, true));
         EXPECT_EQ(s.FirstRound(Addr(2)), std::make_pair(int64_t{10}, true));
         EXPECT_EQ(s.RepertoireByAddr()[Addr(1)]->VotingPower, 7);  // the record of round 5, registered last
         // One member is the record the whole map holds; none for an unknown address.
         auto sameMembers = [&s] {
           // The map is returned by value, and the loop keeps that temporary alive until it ends.
           // Comparing pointers shows that both reads lead to one record.
           for (const auto& [addr, v] : s.RepertoireByAddr()) EXPECT_EQ(s.RepertoireMember(addr), v) << addr;
           EXPECT_EQ(s.RepertoireMember(Addr(3)), nullptr);
           EXPECT_EQ(s.RepertoireMember(""), nullptr);
         };
         sameMembers();
         ASSERT_FALSE(s.RemoveValidatorSet(5));
         // Removing round 5 drops validator 1's first round, and the set of round 10, which also
         // lists it, does not supply a new one.
         EXPECT_EQ(s.FirstRound(Addr(1)), std::make_pair(int64_t{2147483647}, false));
         EXPECT_EQ(s.RepertoireByAddr()[Addr(1)]->VotingPower, 10);  // rebuilt from the set of 10
         sameMembers();
         EXPECT_EQ(s.KnownEvents().count(Addr(1)), 1u);  // windows stay
       }},
      {"registered validators are known participants", 10,
       [](InmemStore& s) {
         ASSERT_FALSE(s.SetValidatorSet(0, SetOf({1, 2})));
         EXPECT_EQ(s.KnownEvents(), (std::map<std::string, int64_t>{{Addr(1), -1}, {Addr(2), -1}}));
         // Two different failures: Empty means registered but without events, NotFound means the
         // participant is not known at all.
         auto last = s.LastEventFrom(Addr(1));
         EXPECT_TRUE(IsStore(last.err, StoreErrType::Empty));
         auto unknown = s.LastEventFrom(Addr(3));
         EXPECT_TRUE(IsStore(unknown.err, StoreErrType::NotFound));
         EXPECT_EQ(unknown.err.Text(), "ParticipantEvents, " + Addr(3) + ", Not Found");
         EXPECT_TRUE(s.GetRoot(Addr(1)).value->Events.empty());  // an empty root each
         EXPECT_TRUE(IsStore(s.ParticipantEvents(Addr(3), -1).err, StoreErrType::NotFound));
         EXPECT_TRUE(IsStore(s.ParticipantEvent(Addr(3), 0).err, StoreErrType::NotFound));
         EXPECT_TRUE(IsStore(s.ParticipantEventsWithEnd(Addr(3), -1, 2).err, StoreErrType::NotFound));
       }},
      {"first event at any index, then no gaps", 10,
       [](InmemStore& s) {
         // No validator set is registered here: storing the first event is enough to open its
         // creator's window.
         auto e7 = Ev(1, 7), e8 = Ev(1, 8), e10 = Ev(1, 10);
         ASSERT_FALSE(s.SetEvent(e7));
         ASSERT_FALSE(s.SetEvent(e8));
         // An empty window takes 7 as its start and 8 follows it, but 10 would leave 9 missing and
         // is refused. The refusal must leave the cache untouched too, or a hash lookup would find
         // an event its creator's window lacks.
         auto skipped = s.SetEvent(e10);
         EXPECT_TRUE(IsStore(skipped, StoreErrType::SkippedIndex));
         EXPECT_EQ(skipped.Text(), "ParticipantEvents[" + Addr(1) + "], Set 10, Skipped Index");
         EXPECT_TRUE(IsStore(s.GetEvent(Hex(e10)).err, StoreErrType::NotFound));  // not cached
         ASSERT_FALSE(s.SetEvent(e8));  // again: only the cache entry is refreshed
         EXPECT_EQ(s.KnownEvents()[Addr(1)], 8);
         // The skip index is itself left out: skipping 6 returns the events from 7 on.
         EXPECT_EQ(s.ParticipantEvents(Addr(1), 6).value, (Hashes{Hex(e7), Hex(e8)}));
         EXPECT_EQ(s.LastEventFrom(Addr(1)).value, Hex(e8));
         EXPECT_EQ(s.GetEvent(Hex(e7)).value, e7);  // the same record
       }},
      {"window of cache size 4", 4,
       [](InmemStore& s) {
         Hashes h;
         // Indexes 0 to 3 fill the window. Storing 4 drops the older half, 0 and 1, and leaves 2,
         // 3 and 4, which the reads below rely on.
         for (int64_t i = 0; i <= 4; ++i) {
           auto e = Ev(1, i);
           ASSERT_FALSE(s.SetEvent(e));
           h.push_back(Hex(e));
         }
         const std::string w = "ParticipantEvents[" + Addr(1) + "]";
         auto tooLate = s.ParticipantEvent(Addr(1), 1);
         EXPECT_TRUE(IsStore(tooLate.err, StoreErrType::TooLate));
         EXPECT_EQ(tooLate.err.Text(), w + ", get item 1, Too Late");
         // An index beyond the newest is NotFound, while one that has been dropped is TooLate, so
         // a caller can tell the two apart.
         auto past = s.ParticipantEvent(Addr(1), 5);
         EXPECT_TRUE(IsStore(past.err, StoreErrType::NotFound));
         EXPECT_EQ(past.err.Text(), w + ", get item 5, Not Found");
         EXPECT_EQ(s.ParticipantEvent(Addr(1), 2).value, h[2]);
         // Skipping 0 would have to begin at index 1, which is gone, hence Too Late. Skipping 1
         // begins at 2 and works, and skipping 4, the newest, gives an empty list without an
         // error.
         auto skip0 = s.ParticipantEvents(Addr(1), 0);
         EXPECT_EQ(skip0.err.Text(), w + ", get 0, Too Late");
         EXPECT_EQ(s.ParticipantEvents(Addr(1), 1).value, (Hashes{h[2], h[3], h[4]}));
         auto skip4 = s.ParticipantEvents(Addr(1), 4);
         EXPECT_FALSE(skip4.err);
         EXPECT_TRUE(skip4.value.empty());
         // The end index is included: after 1 and up to 3 gives 2 and 3.
         EXPECT_EQ(s.ParticipantEventsWithEnd(Addr(1), 1, 3).value, (Hashes{h[2], h[3]}));
       }},
      {"evicted events stored again", 4,
       [](InmemStore& s) {
         // The event cache is shared by all creators, but each has its own window. Seven events
         // pass through four cache entries, which leaves the second creator's 1 to 4 cached, while
         // the first creator's window still lists 0 and 1.
         auto a0 = Ev(1, 0), a1 = Ev(1, 1);
         ASSERT_FALSE(s.SetEvent(a0));
         ASSERT_FALSE(s.SetEvent(a1));
         std::vector<types::WapperEventPtr> b;
         for (int64_t i = 0; i <= 4; ++i) {
           b.push_back(Ev(2, i));
           ASSERT_FALSE(s.SetEvent(b.back()));
         }
         EXPECT_TRUE(IsStore(s.GetEvent(Hex(a0)).err, StoreErrType::NotFound));
         EXPECT_TRUE(IsStore(s.GetEvent(Hex(b[0])).err, StoreErrType::NotFound));
         // Still inside its window: rewritten in place and cached again.
         ASSERT_FALSE(s.SetEvent(a0));
         EXPECT_EQ(s.GetEvent(Hex(a0)).value, a0);
         EXPECT_EQ(s.ParticipantEvents(Addr(1), -1).value, (Hashes{Hex(a0), Hex(a1)}));
         // Its index has left the window (which holds 2..4): Too Late, not cached.
         auto late = s.SetEvent(b[0]);
         EXPECT_TRUE(IsStore(late, StoreErrType::TooLate));
         // The text names the index being set, 0, and the oldest index the window still holds, 2.
         EXPECT_EQ(late.Text(), "ParticipantEvents[" + Addr(2) + "], set 0 old 2, Too Late");
         EXPECT_TRUE(IsStore(s.GetEvent(Hex(b[0])).err, StoreErrType::NotFound));
       }},
      {"reset from a frame", 10,
       [](InmemStore& s) {
         // Everything stored before the reset belongs to validator 4, whom the frame does not
         // mention, so anything left over would show up below.
         ASSERT_FALSE(s.SetRound(4, std::make_shared<types::RoundInfo>()));
         ASSERT_FALSE(s.SetEvent(Ev(4, 0)));
         ASSERT_FALSE(s.AddConsensusEvent(Ev(4, 0)));
         ASSERT_FALSE(s.SetValidatorSet(0, SetOf({4})));
         auto f = testing::FrameOf(6, {1, 2}, {{0, {1, 2, 3}}, {3, {1, 2}}});
         // Taken before the reset, because Reset works on the frame's own map of roots and the
         // later check wants the record as it was handed in.
         auto root1 = f->Roots[Addr(1)];
         ASSERT_FALSE(s.Reset(f));
         EXPECT_EQ(s.LastRound(), -1);
         EXPECT_EQ(s.LastBlockHeight(), 0);
         // The count of consensus events carries over the reset although the window is emptied.
         EXPECT_EQ(s.ConsensusEventsCount(), 1);
         EXPECT_TRUE(s.ConsensusEvents().empty());
         EXPECT_EQ(s.GetFrame(6).value, f);
         EXPECT_EQ(s.GetRoot(Addr(1)).value, root1);  // the frame's own record
         EXPECT_EQ(s.KnownEvents(), (std::map<std::string, int64_t>{{Addr(1), -1}, {Addr(2), -1}, {Addr(3), -1}}));
         // Registering the frame's sets gave validator 3 an empty root in the frame's own map.
         ASSERT_EQ(f->Roots.count(Addr(3)), 1u);
         EXPECT_TRUE(f->Roots[Addr(3)]->Events.empty());
         // Round 2 falls between the frame's sets at rounds 0 and 3, so it reads the one of round
         // 0.
         EXPECT_EQ(s.GetValidatorSet(2).value->Validators, f->ValidatorSets[0]);
         EXPECT_FALSE(s.FirstRound(Addr(4)).second);
         EXPECT_TRUE(IsStore(s.GetEvent(Hex(Ev(4, 0))).err, StoreErrType::NotFound));
         // The consensus window starts again at the running count.
         ASSERT_FALSE(s.AddConsensusEvent(Ev(1, 0)));
         // Works because Ev, called twice with the same arguments, gives events of the same hash.
         EXPECT_EQ(s.ConsensusEvents(), (Hashes{Hex(Ev(1, 0))}));
         EXPECT_EQ(s.ConsensusEventsCount(), 2);
       }},
  };
  return cases;
}

TEST(InmemStore, EdgeCases) {
  for (const auto& c : Cases()) {
    // The bodies do not name their case in a failure; the trace does. A failed ASSERT inside a
    // body returns from that body alone, so the cases after it still run.
    SCOPED_TRACE(c.name);
    auto s = NewStore(c.cacheSize);
    c.run(*s);
  }
}

TEST(InmemStore, CacheSizeMustBePositive) {
  for (int64_t size : {0, -1}) {
    auto made = NewInmemStore(log::Logger(), size);
    EXPECT_FALSE(made.value);
    EXPECT_EQ(made.err.Text(), "cache size must be positive: " + std::to_string(size));
  }
}

TEST(InmemStore, RecordsAreShared) {
  auto s = NewStore(10);
  auto e = Ev(1, 0);
  ASSERT_FALSE(s->SetEvent(e));
  // The round is set through the pointer the store returned and read through the test's own,
  // without storing the event again.
  s->GetEvent(Hex(e)).value->SetRound(3);
  EXPECT_EQ(e->Round, 3);

  auto info = std::make_shared<types::RoundInfo>();
  ASSERT_FALSE(s->SetRound(2, info));
  // The flag marks a witness: both hashes count as events of the round, but only the one added
  // with true is listed among its witnesses.
  s->GetRound(2).value->AddCreatedEvent(Hex(e), true);
  s->GetRound(2).value->AddCreatedEvent("OTHER", false);
  EXPECT_EQ(s->RoundEvents(2), 2);
  EXPECT_EQ(s->RoundWitnesses(2), (Hashes{Hex(e)}));
  EXPECT_EQ(s->LastRound(), 2);
  ASSERT_FALSE(s->SetRound(1, info));
  EXPECT_EQ(s->LastRound(), 2);  // never decreases
}

// A first descendant set on the record the store holds stores nothing anew,
// whether that record is the newest or not; set on another copy of the
// event, it stores that copy, as SetEvent would.
TEST(InmemStore, AFirstDescendantOnTheHeldRecordStoresNothingAnew) {
  auto s = NewStore(10);
  auto a = Ev(1, 0), b = Ev(2, 0);
  ASSERT_FALSE(s->SetEvent(a));
  ASSERT_FALSE(s->SetEvent(b));
  ASSERT_FALSE(s->SetFirstDescendant(b, Addr(1)));  // the newest
  ASSERT_FALSE(s->SetFirstDescendant(a, Addr(2)));  // held, not the newest
  EXPECT_EQ(s->GetEvent(Hex(a)).value, a);
  EXPECT_EQ(s->GetEvent(Hex(b)).value, b);
  EXPECT_EQ(s->ParticipantEvent(Addr(1), 0).value, Hex(a));
  // Same hash, different object: the store has to tell the two apart by the record's identity,
  // since the hash would call them equal.
  auto copy = std::make_shared<types::WapperEvent>(*a);
  ASSERT_FALSE(s->SetFirstDescendant(copy, Addr(2)));
  EXPECT_EQ(s->GetEvent(Hex(a)).value, copy);
  EXPECT_EQ(s->GetEvent(Hex(b)).value, b);
}

// A participant's place outlives what it names: the memory rebuilt by a
// Reset, and a store other than the one that set it. Each is noticed, and
// the answer is that store's own.
TEST(InmemStore, LastIndexFromAtNoticesAnotherMemory) {
  auto s = NewStore(10), other = NewStore(10);
  ASSERT_FALSE(s->SetValidatorSet(0, SetOf({1})));
  ASSERT_FALSE(s->SetValidatorSet(1, SetOf({2})));
  // The other store numbers the two windows the other way round.
  ASSERT_FALSE(other->SetValidatorSet(0, SetOf({2})));
  ASSERT_FALSE(other->SetValidatorSet(1, SetOf({1})));
  // The newest indexes differ on purpose, 2 for validator 1 here and 4 for validator 2 there, so
  // an answer taken from the wrong window or store is visible.
  for (int64_t i = 0; i < 3; ++i) ASSERT_FALSE(s->SetEvent(Ev(1, i)));
  for (int64_t i = 0; i < 5; ++i) ASSERT_FALSE(other->SetEvent(Ev(2, i)));
  ParticipantPlace one, two;
  // The first read fills each place; the later ones are handed it already set.
  EXPECT_EQ(s->LastIndexFromAt(Addr(1), one), 2);
  EXPECT_EQ(s->LastIndexFromAt(Addr(2), two), -1);
  // A copy goes to the other store, so the original still describes this store's memory when the
  // reset comes. Followed by position alone, it would lead to validator 2's window there and read
  // 4 instead of -1.
  auto kept = one;
  EXPECT_EQ(other->LastIndexFromAt(Addr(1), kept), -1);
  kept = two;
  EXPECT_EQ(other->LastIndexFromAt(Addr(2), kept), 4);

  ASSERT_FALSE(s->Reset(testing::FrameOf(6, {1, 2}, {{0, {2}}, {3, {1, 2}}})));
  EXPECT_EQ(s->LastIndexFromAt(Addr(1), one), -1);
  // The rebuilt windows are empty, so they accept 7 and 4 as first indexes. The places must now
  // give these, not what they read before the reset.
  ASSERT_FALSE(s->SetEvent(Ev(1, 7, 1)));
  ASSERT_FALSE(s->SetEvent(Ev(2, 4, 1)));
  EXPECT_EQ(s->LastIndexFromAt(Addr(1), one), 7);
  EXPECT_EQ(s->LastIndexFromAt(Addr(2), two), 4);
  EXPECT_EQ(s->LastIndexFrom(Addr(1)), 7);
}

// 40 seeds of 300 steps: under a second in a debug build.
TEST(InmemStore, LastIndexFromReadsAsTheWindowAndTheEventCacheDo) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // New stores for each seed, so a failing seed does not depend on those before it.
    auto fast = NewStore(5), plain = NewStore(5);
    testing::LastIndexAgainstThePlainReading(*fast, *plain, seed, 300);
    if (HasFailure()) return;
  }
}

// Sizes 1 (every new event evicts), 4 and more than the stream fills; 20
// seeds of 300 steps each: about a second in a debug build.
TEST(InmemStore, ReadsAtPlacesAsGetEventReads) {
  for (int64_t size : {1, 4, 1000}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("size " + std::to_string(size));
      auto fast = NewStore(size), plain = NewStore(size);
      testing::PlacesAgainstThePlainReading(*fast, *plain, seed, 300);
      if (HasFailure()) return;
    }
  }
}

TEST(InmemStore, ConsensusEventsRoll) {
  auto s = NewStore(4);
  Hashes h;
  // The events are never stored with SetEvent: the consensus window keeps their ids by itself.
  for (int64_t i = 0; i < 5; ++i) {
    auto e = Ev(1, i);
    h.push_back(Hex(e));
    ASSERT_FALSE(s->AddConsensusEvent(e));
  }
  // Full at four, the fifth dropped the older half first.
  EXPECT_EQ(s->ConsensusEvents(), (Hashes{h[2], h[3], h[4]}));
  // The count covers all five events ever added, not the three still in the window.
  EXPECT_EQ(s->ConsensusEventsCount(), 5);
  EXPECT_EQ(s->LastConsensusEventFrom(Addr(1)).value, h[4]);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::store
