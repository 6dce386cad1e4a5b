/*
 * Pins down the behaviour of State from its genesis value through copying, encoding and the
 * bookkeeping of event heads, then of the three-slot validator queue and the error constructors.
 * Most tests start from GenesisState over small key seeds, so equal seeds give equal set hashes.
 * Sets are compared in two ways on purpose: by Hash for equal content and by pointer for shared or
 * separate ownership. No database is involved.
 */
#include "core/consensus/vestragraph/state/state.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/state/state_test.h"

namespace zyx::vestragraph::state {
namespace {

using testing_support::GenesisState;
using testing_support::KeyFromSeed;

// The hash is made from the index alone, so Head("A", 2, 6) carries "H6". Two heads with the same
// index therefore differ only in the address, round and Pending a test passes.
types::EventHead Head(std::string addr, int64_t round, int64_t index, bool pending = true) {
  return types::EventHead{std::move(addr), "H" + std::to_string(index), round, index, pending};
}

TEST(StateGenesis, StartsBeforeTheFirstEventWithThreeSeparateQueuedSets) {
  State st = GenesisState({1, 2});
  EXPECT_EQ(st.LastEventIndex, -1);
  EXPECT_EQ(st.LastEventHash, "");
  // No block is applied yet, so the height is 0 while both change heights are 1: the first records
  // saved are those of height 1.
  EXPECT_EQ(st.LastBlockHeight, 0);
  EXPECT_EQ(st.LastHeightValidatorsChanged, 1);
  EXPECT_EQ(st.LastHeightConsensusParamsChanged, 1);
  EXPECT_EQ(st.LastBlockTime, time::FromCivil(2020, 1, 1));
  EXPECT_EQ(st.Version, InitStateVersion());
  ASSERT_EQ(st.Validators->Size(), 2);
  EXPECT_EQ(st.LastValidators->Size(), 0);
  for (size_t i = 0; i < 3; ++i) {
    // Equal hashes with unequal pointers show that each queue slot holds its own copy, so editing
    // one set cannot leak into another slot or into Validators.
    EXPECT_EQ(st.NValidators.Sets[i]->Hash(), st.Validators->Hash());
    EXPECT_NE(st.NValidators.Sets[i], st.Validators);
    for (size_t j = i + 1; j < 3; ++j) EXPECT_NE(st.NValidators.Sets[i], st.NValidators.Sets[j]);
  }
  EXPECT_FALSE(st.IsEmpty());
  EXPECT_FALSE(GenesisState({}).IsEmpty());  // an empty set is still a set
  EXPECT_TRUE(State{}.IsEmpty());

  auto bad = testing_support::Genesis({1});
  bad.ChainID = "";
  auto refused = MakeGenesisState(bad);
  ASSERT_TRUE(refused.err);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the rest of the text open.
  EXPECT_EQ(refused.err.Text().rfind("error in genesis file: ", 0), 0u) << refused.err;
}

TEST(StateCopy, OwnsItsHeadsAndSetsButSharesTheQueue) {
  State st = GenesisState({1, 2});
  st.AddNewHeader(Head("A", 1, 1));
  st.Vestragraph = types::HexBytes{7, 7};
  State c = st.Copy();
  EXPECT_TRUE(c.Equals(st));
  EXPECT_EQ(c.Vestragraph, st.Vestragraph);

  // The head is found by its address; the round and index of 0 passed here are ignored. Marking it
  // used in the copy must leave the original pending.
  c.UpdateUsedHeader(Head("A", 0, 0));
  EXPECT_TRUE(st.GetAllHeaders()[0].Pending);
  EXPECT_FALSE(c.GetAllHeaders()[0].Pending);
  EXPECT_NE(c.Validators, st.Validators);
  EXPECT_EQ(c.Validators->Hash(), st.Validators->Hash());
  EXPECT_NE(c.LastValidators, st.LastValidators);
  // The queue slots stay the same pointers after Copy. Code that edits a queued set in place would
  // therefore change both states.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.NValidators.Sets[i], st.NValidators.Sets[i]);
}

TEST(StateBytes, DecodesToAnEqualState) {
  State st = GenesisState({1, 2, 3});
  st.AddNewHeader(Head("A", 2, 4));
  st.LastBlockID.Hash = types::HexBytes(std::vector<uint8_t>(32, 9));
  st.LastResultsHash = types::HexBytes{1, 2};
  st.AppHash = types::HexBytes{3};
  st.Vestragraph = types::HexBytes{4};
  const auto bz = st.Bytes();
  ASSERT_FALSE(bz.empty());
  // 0x0A is field number 1 shifted left by three bits plus wire type 2 (length-delimited): 8 + 2 =
  // 10.
  EXPECT_EQ(bz[0], 0x0A);  // field 1, the version, comes first
  auto back = State::FromBytes(bz);
  ASSERT_FALSE(back.err) << back.err;
  EXPECT_TRUE(back.value.Equals(st));
  EXPECT_EQ(back.value.GetAllHeaders(), st.GetAllHeaders());
  // Both bytes have the continuation bit set, so the first varint never ends and decoding has to
  // report an error.
  EXPECT_TRUE(State::FromBytes(std::vector<uint8_t>{0xFF, 0xFF}).err);
}

TEST(StateHeads, KeepTheNewestHeadOfEachCreator) {
  State st = GenesisState({1});
  st.AddNewHeader(Head("A", 1, 5));
  // B is stored already used, so it counts in GetAllHeaderNum (2) but not in GetHeaderNum (1) or
  // GetHeaders.
  st.AddNewHeader(Head("B", 3, 1, false));
  st.UpdateUsedHeader(Head("A", 0, 0));

  // An equal or lower index leaves the stored head, Pending included.
  st.AddNewHeader(Head("A", 9, 5, true));
  st.AddNewHeader(Head("A", 9, 4, true));
  EXPECT_EQ(st.GetAllHeaders()[0], Head("A", 1, 5, false));
  // A higher one replaces all five fields.
  st.AddNewHeader(Head("A", 2, 6, true));
  EXPECT_EQ(st.GetAllHeaders()[0], Head("A", 2, 6, true));

  st.UpdateUsedHeader(Head("Z", 0, 0));  // unknown: nothing changes
  EXPECT_EQ(st.GetAllHeaderNum(), 2);
  EXPECT_EQ(st.GetHeaderNum(), 1);
  EXPECT_EQ(st.GetHeaders(), std::vector<types::EventHead>{Head("A", 2, 6, true)});
  // Used heads count too.
  EXPECT_EQ(st.GetNewRoundWaittingHeaderNum(2), 2);
  // A stands at round 2 and B at round 3. A head counts when its round is at least the argument,
  // so 2 gives both, 3 gives B alone and 4 gives none.
  EXPECT_EQ(st.GetNewRoundWaittingHeaderNum(3), 1);
  EXPECT_EQ(st.GetNewRoundWaittingHeaderNum(4), 0);

  EXPECT_EQ(st.HeaderString(),
            "0 : {\"Addr\":\"A\",\"Hash\":\"H6\",\"Round\":2,\"Index\":6,\"Pending\":true}   "
            "1 : {\"Addr\":\"B\",\"Hash\":\"H1\",\"Round\":3,\"Index\":1,\"Pending\":false}");
  EXPECT_EQ(State{}.HeaderString(), "");
}

TEST(NextValidators, PushBackDropsTheFrontAndCopiesTheNewSet) {
  auto set = [](uint8_t seed) { return types::NewValidatorSet({types::testing::Val(*KeyFromSeed(seed), 10)}); };
  auto a = set(1), b = set(2), c = set(3), d = set(4);
  NextValidators q{{a, b, c}};
  NextValidators next = q.PushBack(*d);
  EXPECT_EQ(next.Sets[0], b);
  EXPECT_EQ(next.Sets[1], c);
  EXPECT_NE(next.Sets[2], d);
  EXPECT_EQ(next.Sets[2]->Hash(), d->Hash());
  EXPECT_EQ(q.Front(), a);  // the receiver is unchanged
  // Raising the power in the queued copy to 99 must leave d at 10, which proves the copy reaches
  // down to the single validators.
  next.Sets[2]->Validators[0]->VotingPower = 99;
  EXPECT_EQ(d->Validators[0]->VotingPower, 10);
  // The same three sets in another order hash differently, so the hash also fixes which set comes
  // up first.
  EXPECT_NE(NextValidators({a, b, c}).Hash(), NextValidators({b, a, c}).Hash());
}

TEST(StateErrors, Texts) {
  // The core height is the first argument and the application's the second, while the text names
  // them the other way round.
  EXPECT_EQ(ErrAppBlockHeightTooHigh(3, 5).Text(), "App block height (5) is higher than core (3)");
  EXPECT_EQ(ErrNoValSetForHeight(7).Text(), "Could not find validator set for height #7");
  EXPECT_EQ(ErrNoConsensusParamsForHeight(7).Text(), "Could not find consensus params for height #7");
  EXPECT_EQ(ErrNoABCIResponsesForHeight(7).Text(), "Could not find results for height #7");
  const auto inner = errors::Error::New("bad");
  EXPECT_EQ(ErrInvalidBlock(inner).Text(), "bad");
  EXPECT_TRUE(IsErrInvalidBlock(ErrInvalidBlock(inner)));
  // Both wrappers hold the same inner error, so the two predicates have to tell them apart by
  // kind.
  EXPECT_FALSE(IsErrInvalidBlock(ErrProxyAppConn(inner)));
  EXPECT_TRUE(IsErrProxyAppConn(ErrProxyAppConn(inner)));
}

}  // namespace
}  // namespace zyx::vestragraph::state
