/*
 * Exercises the validator set through a table of scenarios, followed by tests for lookups,
 * hashing, copying and validator text. Each scenario builds a set, runs an optional step and
 * compares the error text, priorities and proposer with what is expected. Validators are
 * identified by small key seeds, and helpers translate between seeds and addresses because the
 * sets are ordered by address. Errors and panics are reduced to one string, so both can be
 * expected in the same table.
 */
#include "core/consensus/vestragraph/types/validator_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/consensus/vestragraph/types/test_util.h"

namespace zyx::vestragraph::types {
namespace {

using testing::KeyFromSeed;

// Validators are named by the seed of their key.
ValidatorPtr V(uint8_t seed, int64_t power) { return testing::Val(*KeyFromSeed(seed), power); }
HexBytes Addr(uint8_t seed) { return HexBytes(KeyFromSeed(seed)->PubKey()->Address()); }

// Keyed by seed so that expectations do not depend on which address sorts first. Only seeds 1 to
// 19 are recognised; a validator with another seed would be missing from the map.
std::map<int, int64_t> Priorities(const ValidatorSet& set) {
  std::map<int, int64_t> out;
  for (const auto& v : set.Validators) {
    for (int s = 1; s < 20; ++s) {
      if (v->Address == Addr(static_cast<uint8_t>(s))) out[s] = v->ProposerPriority;
    }
  }
  return out;
}

// Returns 0 for a null validator or an address that none of the seeds 1 to 19 produces, so 0 must
// not be used as a seed.
int Seed(const ValidatorPtr& v) {
  for (int s = 1; s < 20; ++s) {
    if (v && v->Address == Addr(static_cast<uint8_t>(s))) return s;
  }
  return 0;
}

// The smaller-address seed of two.
int First(int a, int b) { return Addr(static_cast<uint8_t>(a)) < Addr(static_cast<uint8_t>(b)) ? a : b; }
// With First, this lets a test name the validators by their place in the set: First is at index 0
// of a set of two and Second at index 1.
int Second(int a, int b) { return First(a, b) == a ? b : a; }

// Builds a block whose header carries this set's hash, so CheckBlock gets past the comparison of
// sets and reaches the signatures. Signers need not belong to the set, which lets a test add an
// outsider.
BlockPtr SignedBy(const ValidatorSet& set, const std::vector<int>& signers) {
  auto b = NewBlock({}, "chain", 1, 0, {}, time::FromUnix(1), set.Hash(), set.Hash(), {}, {}, {}, {}, {}, {});
  for (int s : signers) {
    auto sig = b->Sign(*KeyFromSeed(static_cast<uint8_t>(s)));
    b->Signatures.push_back(sig.value.Signature);  // duplicates kept on purpose
  }
  return b;
}

// Gives an empty string for success, the text of a returned error, or the text of a Panic after
// "PANIC ", so a test can tell a refused input from a broken invariant.
std::string Outcome(const std::function<errors::Error()>& fn) {
  try {
    auto err = fn();
    return err ? err.Text() : "";
  } catch (const errors::Panic& p) {
    return std::string("PANIC ") + p.what();
  }
}

struct Case {
  std::string name;
  // When empty, the test starts from a default set and does not call Build.
  std::vector<std::pair<int, int64_t>> initial;  // seed, power; built with NewValidatorSet
  // A step that needs no data is a captureless lambda passed as a function
  // pointer (the unary +), so this std::function is built from three callable
  // types (that pointer, Change and Check), not one per lambda.
  std::function<errors::Error(ValidatorSet&)> act;
  // Compared as a prefix because some messages go on with validator text that the table does not
  // spell out.
  std::string want_err;              // prefix; "" for success
  std::map<int, int64_t> want_prio;  // checked when not empty
  // A function rather than a number, because for equal powers the answer depends on which address
  // is smaller. A captureless lambda converts to this pointer.
  int (*want_proposer)();            // checked when set
};

ValidatorSetPtr Build(const std::vector<std::pair<int, int64_t>>& vals) {
  std::vector<ValidatorPtr> list;
  for (auto [s, p] : vals) list.push_back(V(static_cast<uint8_t>(s), p));
  return NewValidatorSet(list);
}

// The list is captured by value because the returned function runs long after this call's
// parameter is gone. The records are made when the step runs, and a power of 0 asks for removal.
auto Change(std::vector<std::pair<int, int64_t>> changes) {
  return [changes](ValidatorSet& set) {
    std::vector<ValidatorPtr> list;
    for (auto [s, p] : changes) list.push_back(V(static_cast<uint8_t>(s), p));
    return set.UpdateWithChangeSet(list);
  };
}

// The block is signed when the step runs, so its header gets the hash of the set as it is then.
auto Check(std::vector<int> signers) {
  return [signers](ValidatorSet& set) { return set.CheckBlock(*SignedBy(set, signers)); };
}

constexpr int64_t kCeil = kMaxTotalVotingPower;

// The expected priorities can be worked out by hand. For powers 10 and 20 both newcomers start at
// -33, centring brings them to 0, and one increment gives 10 and 20 - 30 = -10. Adding power 20 to
// a set of 80 starts the newcomer at -(100 + 12) = -112; the average with 0 is -56, which leaves
// 56 and -56. Lowering one validator by 100 while raising another by 100 ends exactly at the
// ceiling and passes, but the raise alone goes 100 over.
TEST(ValidatorSetTest, Cases) {
  // clang-format off
  const std::vector<Case> cases = {
      // Priorities after building.
      {"new A10 B20", {{1, 10}, {2, 20}}, nullptr, "", {{1, 10}, {2, -10}}, [] { return 2; }},
      {"new one of 5", {{3, 5}}, nullptr, "", {{3, 0}}, [] { return 3; }},
      {"new equal powers: smaller address proposes", {{1, 5}, {2, 5}}, nullptr, "",
       {{First(1, 2), -5}, {Second(1, 2), 5}}, [] { return First(1, 2); }},
      {"new at the ceiling", {{1, kCeil}}, nullptr, "", {{1, 0}}, [] { return 1; }},
      // Building refuses (a broken invariant for the node's own lists).
      {"new with power 0", {}, +[](ValidatorSet&) { Build({{1, 0}}); return errors::Error(); },
       "PANIC cannot create validator set: cannot process validators with voting power 0: [Validator{", {}, nullptr},
      {"new above the ceiling", {}, +[](ValidatorSet&) { Build({{1, kCeil + 1}}); return errors::Error(); },
       "PANIC cannot create validator set: to prevent clipping/overflow, voting power can't be higher than "
       "1152921504606846975, got 1152921504606846976",
       {}, nullptr},
      // Change sets.
      {"add to total 80: -(100+12) then centring", {{1, 80}}, Change({{2, 20}}), "", {{1, 56}, {2, -56}}, nullptr},
      {"same power keeps priority, centring uses floor", {{1, 10}, {2, 10}},
       +[](ValidatorSet& set) {
         // Index 0 is the smaller address, hence First in the expectation. The sum 3 - 10 = -7 has
         // the floor average -4, giving 7 and -6; an average truncated to -3 would give 6 and -7.
         // The spread of 13 is inside the window of 40, so no rescaling disturbs the result.
         set.Validators[0]->ProposerPriority = 3;
         set.Validators[1]->ProposerPriority = -10;
         std::vector<ValidatorPtr> same{set.Validators[0]->Copy()};
         return set.UpdateWithChangeSet(same);
       },
       "", {{First(1, 2), 7}, {Second(1, 2), -6}}, nullptr},
      {"remove one", {{1, 10}, {2, 20}}, Change({{1, 0}}), "", {{2, 0}}, nullptr},
      {"remove all", {{1, 10}, {2, 20}}, Change({{1, 0}, {2, 0}}),
       "applying the validator changes would result in empty set", {{1, 10}, {2, -10}}, nullptr},
      {"remove unknown", {{1, 10}, {2, 10}}, Change({{1, 5}, {4, 0}}),
       "failed to find validator " + Addr(4).String() + " to remove", {}, nullptr},
      {"duplicate", {{1, 10}}, Change({{2, 5}, {2, 6}}), "duplicate entry Validator{" + Addr(2).String(), {{1, 0}},
       nullptr},
      {"negative", {{1, 10}}, Change({{2, -1}}), "voting power can't be negative: -1", {}, nullptr},
      {"lower one, raise another", {{1, kCeil - 100}, {2, 100}}, Change({{1, kCeil - 200}, {2, 200}}), "", {}, nullptr},
      {"raise over the ceiling", {{1, kCeil - 100}, {2, 100}}, Change({{2, 200}}),
       "failed to add/update validator " + Addr(2).String() + ", total voting power would exceed the max allowed " +
           std::to_string(kCeil),
       {}, nullptr},
      // Rescaling.
      {"rescale 100/-100 by 50", {{1, 1}, {2, 1}},
       +[](ValidatorSet& set) {
         // The spread is 200, so the ratio is (200 + 49) / 50 = 4 and the new spread is exactly
         // the permitted 50.
         set.Validators[0]->ProposerPriority = 100;
         set.Validators[1]->ProposerPriority = -100;
         set.RescalePriorities(50);
         return errors::Error();
       },
       "", {{First(1, 2), 25}, {Second(1, 2), -25}}, nullptr},
      {"rescale 7/-7 by 4 truncates", {{1, 1}, {2, 1}},
       +[](ValidatorSet& set) {
         // The spread of 14 gives the ratio (14 + 3) / 4 = 4. Then 7 / 4 is 1 and -7 / 4 is -1,
         // where rounding down would have given -2.
         set.Validators[0]->ProposerPriority = 7;
         set.Validators[1]->ProposerPriority = -7;
         set.RescalePriorities(4);
         return errors::Error();
       },
       "", {{First(1, 2), 1}, {Second(1, 2), -1}}, nullptr},
      {"rescale by 0 changes nothing", {{1, 10}, {2, 20}},
       +[](ValidatorSet& set) { set.RescalePriorities(0); return errors::Error(); }, "", {{1, 10}, {2, -10}}, nullptr},
      {"increment 0 times", {{1, 10}},
       +[](ValidatorSet& set) { set.IncrementProposerPriority(0); return errors::Error(); },
       "PANIC Cannot call IncrementProposerPriority with non-positive times", {}, nullptr},
      {"increment on empty", {},
       +[](ValidatorSet& set) { set.IncrementProposerPriority(1); return errors::Error(); },
       "PANIC empty validator set", {}, nullptr},
      // Checking blocks: counts validators, not power.
      {"check 3 of 4", {{1, 1}, {2, 1}, {3, 1}, {4, 100}}, Check({1, 2, 3}), "", {}, nullptr},
      {"check 2 of 4", {{1, 1}, {2, 1}, {3, 1}, {4, 100}}, Check({1, 4}),
       "Not enough valid signatures: got 2, need bigger than 2", {}, nullptr},
      {"check 1 of 1", {{1, 1}}, Check({1}), "", {}, nullptr},
      {"check 0 of 1", {{1, 1}}, Check({}), "Not enough valid signatures: got 0, need bigger than 1", {}, nullptr},
      {"check unknown signer", {{1, 1}, {2, 1}, {3, 1}}, Check({1, 2, 3, 5}),
       "Verifying Block signature. Unknown validator " + Addr(5).String() + " ", {}, nullptr},
      {"check duplicate signer counts once", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, Check({1, 1, 1, 2}),
       "Not enough valid signatures: got 2, need bigger than 2", {}, nullptr},
      {"check bad signature counts nothing", {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
       +[](ValidatorSet& set) {
         auto b = SignedBy(set, {1, 2, 3});
         // The signer is still a member and its key still decodes, so this signature is skipped
         // and the other two are counted. Two is not above the TrustCount of 2.
         b->Signatures[0].Sig = HexBytes(std::vector<uint8_t>(64, 0));
         return set.CheckBlock(*b);
       },
       "Not enough valid signatures: got 2, need bigger than 2", {}, nullptr},
      {"check wrong set first", {{1, 1}},
       +[](ValidatorSet& set) {
         // The block has two faults, an unknown signer and a foreign set hash. Expecting the hash
         // error fixes the order of the checks.
         auto b = SignedBy(set, {5});
         b->Header->ValidatorsHash = HexBytes(std::vector<uint8_t>(32, 1));
         return set.CheckBlock(*b);
       },
       "Wrong PeerSet", {}, nullptr},
      {"check undecodable signer key", {{1, 1}},
       +[](ValidatorSet& set) {
         auto b = SignedBy(set, {1});
         // Placed ahead of a valid signature that would be enough by itself, which shows that an
         // undecodable key ends the check instead of being skipped.
         b->Signatures.insert(b->Signatures.begin(), Signature{HexBytes({0xDE, 0xAD}), {}});
         return set.CheckBlock(*b);
       },
       "Verifying Block signature. Undecodable validator key: ", {}, nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Build goes through NewValidatorSet, so these sets have already had one increment when the
    // step starts.
    auto set = c.initial.empty() ? std::make_shared<ValidatorSet>() : Build(c.initial);
    // Taken before the step, for comparison after a refused change. The hash covers keys and
    // powers; the table compares priorities separately where a row lists them.
    const HexBytes hash_before = set->Hash();
    const std::string got = c.act ? Outcome([&] { return c.act(*set); }) : "";
    if (c.want_err.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.substr(0, c.want_err.size()), c.want_err) << got;
      // Leaves out the panic cases and the block checks, so the comparison covers change sets that
      // returned an error.
      if (got.rfind("PANIC", 0) != 0 && c.name.rfind("check", 0) != 0) {
        EXPECT_EQ(set->Hash(), hash_before) << "a failed change leaves the set as it was";
      }
    }
    // An empty map means the row makes no claim about priorities, not that the set should be
    // empty.
    if (!c.want_prio.empty()) {
      EXPECT_EQ(Priorities(*set), c.want_prio);
    }
    if (c.want_proposer) {
      EXPECT_EQ(Seed(set->GetProposer()), c.want_proposer());
    }
  }
}

TEST(ValidatorSetTest, TrustCountAndSuperMajorityCountValidators) {
  // Each row holds the number of validators, the expected TrustCount and the expected
  // SuperMajority. For 7 validators these are 9 / 3 = 3 and 14 / 3 + 1 = 5.
  const std::vector<std::tuple<int, int64_t, int64_t>> want = {
      {0, 0, 1}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 2, 3}, {6, 2, 5}, {7, 3, 5}};
  for (auto [n, trust, super] : want) {
    std::vector<ValidatorPtr> list;
    // The first validator has power 1000 and the others 1, so a result based on power would differ
    // from one based on the number of validators.
    for (int i = 1; i <= n; ++i) list.push_back(V(static_cast<uint8_t>(i), i == 1 ? 1000 : 1));
    auto set = NewValidatorSet(list);
    EXPECT_EQ(set->TrustCount(), trust) << n;
    EXPECT_EQ(set->SuperMajority(), super) << n;
  }
}

TEST(ValidatorSetTest, EmptySetAndLookups) {
  auto empty = NewValidatorSet({});
  EXPECT_TRUE(empty->Hash().empty());
  EXPECT_EQ(empty->GetProposer(), nullptr);
  EXPECT_TRUE(IsNilOrEmpty(empty.get()));
  EXPECT_TRUE(IsNilOrEmpty(nullptr));
  EXPECT_EQ(ValidatorSetStringIndented(nullptr, ""), "nil-ValidatorSet");

  auto set = Build({{1, 10}, {2, 20}});
  // The indexes -1 and 2 are the nearest ones outside a set of two, so both ends of the range are
  // tested.
  auto [a0, v0] = set->GetByIndex(-1);
  EXPECT_TRUE(a0.empty());
  EXPECT_EQ(v0, nullptr);
  auto [a2, v2] = set->GetByIndex(2);
  EXPECT_TRUE(a2.empty());
  EXPECT_EQ(v2, nullptr);
  EXPECT_TRUE(set->HasAddress(Addr(1)));
  EXPECT_FALSE(set->HasAddress(Addr(3)));
  auto [i, v] = set->GetByAddress(Addr(2));
  ASSERT_NE(v, nullptr);
  // The index is checked through the record it points to, since the position of seed 2 depends on
  // the address order.
  EXPECT_EQ(set->Validators[static_cast<size_t>(i)]->Address, Addr(2));
  // Lookups hand out copies.
  v->VotingPower = 999;
  EXPECT_EQ(set->TotalVotingPower(), 30);
  auto p = set->GetProposer();
  // Changes the returned copy; asking again must show the set's own priority.
  p->ProposerPriority = 12345;
  EXPECT_NE(set->GetProposer()->ProposerPriority, 12345);
  EXPECT_EQ(set->GetByAddress(Addr(3)).first, -1);
  int visited = 0;
  // The callback returns true on its first call, so the second validator must not be visited.
  set->Iterate([&](int64_t, ValidatorPtr) { return ++visited == 1; });
  EXPECT_EQ(visited, 1);
}

TEST(ValidatorSetTest, HashIgnoresOrderPrioritiesAndAddresses) {
  auto ab = NewValidatorSet({V(1, 10), V(2, 20)});
  auto ba = NewValidatorSet({V(2, 20), V(1, 10)});
  EXPECT_EQ(ab->Hash(), ba->Hash());
  EXPECT_EQ(ab->Hash().size(), 32u);
  // A real copy, so the increments that follow leave the priorities of ab alone. They change
  // priorities and the proposer but no key or power, so the hash has to stay the same.
  ValidatorSet moved = *ab;
  moved.IncrementProposerPriority(3);
  EXPECT_EQ(moved.Hash(), ab->Hash());
  // Each leaf is the key as a registered interface value plus the power.
  const auto bytes = V(1, 10)->Bytes();
  auto key_bytes = KeyFromSeed(1)->PubKey()->Bytes();
  // The protobuf wire form: 0x0A marks field 1 as length-delimited and 0x10 marks field 2 as a
  // varint. Writing the key length and the power 10 as single bytes works because both are below
  // 128. Address and priority do not appear.
  std::vector<uint8_t> want{0x0A, static_cast<uint8_t>(key_bytes.size())};
  want.insert(want.end(), key_bytes.begin(), key_bytes.end());
  want.push_back(0x10);
  want.push_back(10);
  EXPECT_EQ(bytes, want);
}

TEST(ValidatorSetTest, HashFollowsEveryChangeOfTheList) {
  // The hash of a new set made of copies of the same records.
  const auto fresh = [](const ValidatorSet& s) { return NewValidatorSet(s.Validators)->Hash(); };
  // Comparing with a set built afresh matters because that set starts with its own empty cache, so
  // its hash is computed from the records and cannot be a stale result.
  auto set = NewValidatorSet({V(1, 10), V(2, 20)});
  const HexBytes first = set->Hash();
  EXPECT_EQ(set->Hash(), first);
  // Changes made through the public members, not only through the set's
  // own operations, show in the next hash.
  set->Validators[0]->VotingPower += 1;
  EXPECT_NE(set->Hash(), first);
  EXPECT_EQ(set->Hash(), fresh(*set));
  // Restoring the power must bring back the first hash, although the cache by now holds the result
  // for the changed power.
  set->Validators[0]->VotingPower -= 1;
  EXPECT_EQ(set->Hash(), first);
  // Replaces the key alone and leaves the address as it was, so the new hash comes from the key.
  set->Validators[1]->PubKey = KeyFromSeed(3)->PubKey();
  EXPECT_NE(set->Hash(), first);
  EXPECT_EQ(set->Hash(), fresh(*set));
  // Shortens the list without altering the remaining record, which the cache has to notice by the
  // number of inputs.
  set->Validators.pop_back();
  EXPECT_EQ(set->Hash(), fresh(*set));
  // The size of 2 checked next shows that the newcomer was added beside the remaining validator
  // and did not replace it.
  ASSERT_FALSE(set->UpdateWithChangeSet({V(4, 40)}));
  EXPECT_EQ(set->Size(), 2);
  EXPECT_EQ(set->Hash(), fresh(*set));
  // Copies and assignments carry the right hash.
  ValidatorSet copy = *set;
  EXPECT_EQ(copy.Hash(), set->Hash());
  // The right side is an lvalue, so this runs the copy assignment. The copy then has the records
  // and cache of the assigned set, and its earlier hash must not show through.
  copy = *NewValidatorSet({V(1, 10), V(2, 20)});
  EXPECT_EQ(copy.Hash(), first);
}

TEST(ValidatorSetTest, CopiesOwnTheirRecords) {
  auto set = Build({{1, 10}, {2, 20}});
  ValidatorSet copy = set->Copy();
  copy.Validators[0]->VotingPower = 77;
  EXPECT_NE(set->Validators[0]->VotingPower, 77);
  ValidatorSet next = set->CopyIncrementProposerPriority(1);
  // The original keeps 10 and -10. In the copy the powers 10 and 20 raise them to 20 and 10, and
  // the first validator pays 30, which leaves -10 and 10.
  EXPECT_EQ(Priorities(*set), (std::map<int, int64_t>{{1, 10}, {2, -10}}));
  EXPECT_EQ(Priorities(next), (std::map<int, int64_t>{{1, -10}, {2, 10}}));
  // The caller's records are copied in as well.
  auto mine = V(3, 5);
  auto built = NewValidatorSet({mine});
  // Changes the caller's record after the set was built; the total must still be the 5 that was
  // copied in.
  mine->VotingPower = 500;
  EXPECT_EQ(built->TotalVotingPower(), 5);
}

TEST(ValidatorSetTest, OutsideListsReturnErrors) {
  auto zero = NewValidatorSetChecked({V(1, 0)});
  // Compares the fixed start of the message, 46 characters, because the text of the refused
  // validators follows.
  EXPECT_EQ(zero.err.Text().substr(0, 46), "cannot process validators with voting power 0:");
  auto twice = NewValidatorSetChecked({V(1, 5), V(1, 6)});
  EXPECT_EQ(twice.err.Text().substr(0, 16), "duplicate entry ");
  auto ok = NewValidatorSetChecked({V(1, 5)});
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok.value->Size(), 1);
  // A null entry must come back as an error; it has to be caught before sorting, which reads the
  // address of each entry.
  EXPECT_TRUE(NewValidatorSetChecked({nullptr}).err);
}

TEST(ValidatorSetTest, ClippedArithmeticSaturates) {
  // Each bound is approached from both operations, since adding a negative number and subtracting
  // a positive one clip at the same end. The last case stays in range and must be plain
  // arithmetic.
  EXPECT_EQ(ClippedAdd(INT64_MAX, 5), INT64_MAX);
  EXPECT_EQ(ClippedAdd(INT64_MIN, -5), INT64_MIN);
  EXPECT_EQ(ClippedSub(INT64_MIN, 5), INT64_MIN);
  EXPECT_EQ(ClippedSub(INT64_MAX, -5), INT64_MAX);
  EXPECT_EQ(ClippedAdd(3, -10), -7);
}

TEST(ValidatorTest, CompareAndText) {
  Validator a = *V(1, 1), b = *V(2, 1);
  // With equal priorities the smaller address must win, whichever of the two seeds that is.
  a.ProposerPriority = b.ProposerPriority = 4;
  EXPECT_EQ(CompareProposerPriority(nullptr, &b), &b);
  EXPECT_EQ(CompareProposerPriority(&a, &b), a.Address < b.Address ? &a : &b);
  b.ProposerPriority = 5;
  EXPECT_EQ(CompareProposerPriority(&a, &b), &b);
  // Comparing a validator with itself leaves no way to break the tie, and this is a Panic.
  // FindProposer therefore relies on a set holding each address once.
  EXPECT_THROW(CompareProposerPriority(&a, &a), errors::Panic);
  EXPECT_EQ(ValidatorString(nullptr), "nil-Validator");
  EXPECT_EQ(a.String(), "Validator{" + a.Address.String() + " PubKeyEd25519{" + testing::KeyHex(1) + "} VP:1 A:4}");
  EXPECT_EQ(ValidatorListString({V(1, 3)}), Addr(1).String() + ":3");
  auto set = Build({{1, 10}, {2, 20}});
  const std::string text = set->String();
  // Compares the first 26 characters, which end just before the proposer's own text, so the test
  // does not depend on who proposes.
  EXPECT_EQ(text.substr(0, 26), "ValidatorSet{\n  Proposer: ");
}

}  // namespace
}  // namespace zyx::vestragraph::types
