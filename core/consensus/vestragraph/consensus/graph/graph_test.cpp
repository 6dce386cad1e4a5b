#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using testing::Dag;

std::string Name(int k) { return "e" + std::to_string(k); }

// Four validators creating one event at a time, A B C D A B ..., each event
// taking the one before it as other parent: every event has all earlier ones
// as ancestors, so e_k strongly sees e_j exactly when k >= j + 2. Round r is
// e_{4r}..e_{4r+3}, every event a witness; round r's witnesses are decided
// famous by e_{4r+8} (the first voter of r + 2), and round r's events are
// received in round r + 1.
void Linear4(Dag& d, int from, int to) { ASSERT_FALSE(d.Linear(from, to)); }

// The cache key of an id: its 32 bytes for 64 upper-case hexadecimal
// digits, none for any other text (a wrong length, a lower-case digit, or
// one byte anywhere that is not a digit, the high bytes included), against a
// plain digit-by-digit reading. Seeded; a fixed number of texts (well under a second).
TEST(IdKey, TheKeyOfAnIdIsItsBytesAndNoneForAnyOtherText) {
  const auto plain = [](const std::string& t) -> std::optional<IdKey> {
    if (t.size() != 64) return std::nullopt;
    IdKey k{};
    for (size_t i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (!std::isdigit(c) && (c < 'A' || c > 'F')) return std::nullopt;
      const int d = std::isdigit(c) ? c - '0' : c - 'A' + 10;
      k[i / 2] = static_cast<uint8_t>(k[i / 2] * 16 + d);
    }
    return k;
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string digits = "0123456789ABCDEFabcdef";
  for (int n = 0; n < 3000; ++n) {
    std::string id(n % 50 == 0 ? 63 + static_cast<size_t>(n % 3) : 64, '0');
    for (auto& c : id) c = digits[rng() % digits.size()];
    if (n % 2 == 1) id[rng() % id.size()] = static_cast<char>(rng() % 256);  // mostly not a digit
    ASSERT_EQ(IdKeyOf(id), plain(id)) << id;
  }
  for (const std::string& bad :
       {std::string(), std::string(64, 'G'), std::string(63, '0') + '\0', '/' + std::string(63, '0'),
        std::string(32, '0') + ':' + std::string(31, '0'), std::string(64, '\xff')}) {
    EXPECT_EQ(IdKeyOf(bad), std::nullopt);
  }
  EXPECT_EQ(IdKeyOf(std::string(64, 'f')), std::nullopt);
  EXPECT_NE(IdKeyOf(std::string(64, 'F')), std::nullopt);
  // The bytes just outside each range of digits, and digits with the high
  // bit set, at the first and last place of each half and quarter of the
  // text (where a reading by words or blocks starts and ends one).
  const std::string good = "0123456789abcdefABCDEF0123456789fedcba9876543210FEDCBA0123456789";
  ASSERT_EQ(IdKeyOf(good), plain(good));
  for (const char c : {'/', ':', '@', 'G', '`', 'a', 'f', 'g', '\x80', '\xb0', '\xb9', '\xc1', '\xe6', ' ', '\0'}) {
    for (const size_t at : {0, 7, 8, 15, 16, 31, 32, 47, 48, 63}) {
      std::string id = good;
      id[at] = c;
      EXPECT_EQ(IdKeyOf(id), std::nullopt)
          << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " at " << at;
    }
  }
}

// The store names events by their upper-case ids only: a lower-case
// spelling of one is an id it does not hold, and every relation of the
// graph answers it so, though the ids it spells were asked and cached just
// before. An answer taken from their entries would depend on what the
// caches still hold.
TEST(Vestragraph, ALowerCaseIdIsAnsweredAsTheStoreAnswersIt) {
  Dag d({1, 2, 3, 4});
  Linear4(d, 0, 8);
  const auto set = errors::Must(d.store->GetValidatorSet(0));
  const auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [x, y] : {std::pair{Name(7), Name(3)}, std::pair{Name(4), Name(0)}, std::pair{Name(6), Name(1)}}) {
    SCOPED_TRACE(x + " " + y);
    const std::string hx = d.Hex(x), hy = d.Hex(y), lx = lower(hx), ly = lower(hy);
    ASSERT_NE(lx, hx);
    EXPECT_TRUE(common::IsStore(d.store->GetEvent(lx).err, common::StoreErrType::NotFound));
    // Asked in the upper-case form first: the caches hold the answers.
    ASSERT_FALSE(d.g->Round(hx).err);
    ASSERT_FALSE(d.g->Witness(hx).err);
    ASSERT_FALSE(d.g->LamportTimestamp(hx).err);
    ASSERT_TRUE(errors::Must(d.g->Ancestor(hx, hy)));
    ASSERT_FALSE(d.g->StronglySee(hx, hy, set).err);

    EXPECT_TRUE(common::IsStore(d.g->Round(lx).err, common::StoreErrType::NotFound));
    EXPECT_TRUE(common::IsStore(d.g->Witness(lx).err, common::StoreErrType::NotFound));
    EXPECT_TRUE(common::IsStore(d.g->LamportTimestamp(lx).err, common::StoreErrType::NotFound));
    EXPECT_TRUE(common::IsStore(d.g->Ancestor(lx, hy).err, common::StoreErrType::NotFound));
    EXPECT_TRUE(common::IsStore(d.g->Ancestor(hx, ly).err, common::StoreErrType::NotFound));
    EXPECT_TRUE(common::IsStore(d.g->StronglySee(lx, ly, set).err, common::StoreErrType::NotFound));
  }
  EXPECT_EQ(d.log->Errors(), 0);
}

TEST(Vestragraph, FourValidatorsLinear) {
  Dag d({1, 2, 3, 4});
  Linear4(d, 0, 20);

  for (int k = 0; k < 20; ++k) {
    const auto& e = d.ev.at(Name(k));
    EXPECT_EQ(e->Round, k / 4) << k;
    EXPECT_EQ(e->LamportTimestamp, k) << k;
    EXPECT_TRUE(errors::Must(d.g->Witness(d.Hex(Name(k))))) << k;
  }
  // Rounds 0..2 decided, all famous; round 3 waits for e20.
  for (int r = 0; r <= 2; ++r) {
    auto info = errors::Must(d.store->GetRound(r));
    EXPECT_TRUE(info->Decided) << r;
    EXPECT_EQ(info->FamousWitnesses().size(), 4u) << r;
  }
  EXPECT_FALSE(errors::Must(d.store->GetRound(3))->Decided);
  // Rounds 0..2 processed; round 0 made no block (nothing is received in it).
  EXPECT_EQ(d.g->LastConsensusRound(), 2);
  EXPECT_EQ(d.g->FirstConsensusRound(), 0);
  ASSERT_EQ(d.committed.size(), 2u);
  for (int h = 1; h <= 2; ++h) {
    const auto& b = d.committed[static_cast<size_t>(h - 1)];
    EXPECT_EQ(b->Height(), h);
    EXPECT_EQ(b->RoundReceived(), h);
    auto frame = errors::Must(d.store->GetFrame(h));
    EXPECT_EQ(b->Header->FrameHash, frame->Hash());
    ASSERT_EQ(frame->Events.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(frame->Events[static_cast<size_t>(i)]->Core->Hex(), d.Hex(Name(4 * (h - 1) + i)));
      EXPECT_EQ(d.ev.at(Name(4 * (h - 1) + i))->RoundReceived, h);
    }
  }
  // Frame 1's participants have no event before it: empty roots; frame 2's
  // roots are each participant's first event.
  auto f1 = errors::Must(d.store->GetFrame(1));
  ASSERT_EQ(f1->Roots.size(), 4u);
  for (const auto& [_, root] : f1->Roots) EXPECT_TRUE(root->Events.empty());
  auto f2 = errors::Must(d.store->GetFrame(2));
  ASSERT_EQ(f2->Roots.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto& root = f2->Roots.at(store::testing::Addr(static_cast<uint8_t>(i + 1)));
    ASSERT_EQ(root->Events.size(), 1u);
    EXPECT_EQ(root->Events[0]->Core->Hex(), d.Hex(Name(i)));
  }
  // The undetermined list keeps e8..e19 in insertion order.
  std::vector<std::string> undetermined;
  for (int k = 8; k < 20; ++k) undetermined.push_back(d.Hex(Name(k)));
  EXPECT_EQ(d.g->UndeterminedEvents(), undetermined);
  EXPECT_EQ(d.g->TopologicalIndex(), 20);
  EXPECT_EQ(d.g->LastCommitedRoundEvents(), 4);
  EXPECT_EQ(d.log->Errors(), 0);
}

TEST(Vestragraph, FourValidatorsStronglySeeNeedsThree) {
  Dag d({1, 2, 3, 4});
  Linear4(d, 0, 8);
  auto set = errors::Must(d.store->GetValidatorSet(0));
  EXPECT_FALSE(errors::Must(d.g->StronglySee(d.Hex("e5"), d.Hex("e4"), set)));
  EXPECT_TRUE(errors::Must(d.g->StronglySee(d.Hex("e6"), d.Hex("e4"), set)));
  EXPECT_TRUE(errors::Must(d.g->Ancestor(d.Hex("e5"), d.Hex("e4"))));
  EXPECT_FALSE(errors::Must(d.g->Ancestor(d.Hex("e4"), d.Hex("e5"))));
  // Under a set of which only two validators signed anything, the same pair
  // is a different question (the set is part of the key).
  auto other = store::testing::SetOf({1, 2, 7, 8});
  EXPECT_FALSE(errors::Must(d.g->StronglySee(d.Hex("e6"), d.Hex("e4"), other)));
  EXPECT_TRUE(errors::Must(d.g->StronglySee(d.Hex("e6"), d.Hex("e4"), set)));
}

TEST(Vestragraph, OneValidatorChain) {
  Dag d({1});
  for (int k = 0; k < 25; ++k) ASSERT_FALSE(d.Add(Name(k), 1, "", k % 3)) << k;
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(d.ev.at(Name(k))->Round, k);
    EXPECT_TRUE(errors::Must(d.g->Witness(d.Hex(Name(k)))));
  }
  // Round r is decided by the single vote of r + 1 at r + 2, and e_k is
  // received in round k + 1: the block of round k + 1 holds e_k alone.
  EXPECT_EQ(d.g->LastConsensusRound(), 22);
  ASSERT_EQ(d.committed.size(), 22u);
  for (size_t h = 1; h <= 22; ++h) {
    EXPECT_EQ(d.committed[h - 1]->Height(), static_cast<int64_t>(h));
    EXPECT_EQ(d.committed[h - 1]->RoundReceived(), static_cast<int64_t>(h));
  }
  // Roots: a head at index 3 gives indexes 0..3; a head at 19 gives 9..19.
  auto f5 = errors::Must(d.store->GetFrame(5));
  const auto& r5 = f5->Roots.at(store::testing::Addr(1));
  ASSERT_EQ(r5->Events.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r5->Events[static_cast<size_t>(i)]->Core->Index, i);
  auto f21 = errors::Must(d.store->GetFrame(21));
  const auto& r21 = f21->Roots.at(store::testing::Addr(1));
  ASSERT_EQ(r21->Events.size(), 11u);
  EXPECT_EQ(r21->Events.front()->Core->Index, 9);
  EXPECT_EQ(r21->Events.back()->Core->Index, 19);
  // Transactions of committed events are counted; a loaded event (index 0 or
  // with transactions) leaves the pending count when committed.
  int64_t txs = 0;
  for (int k = 0; k < 22; ++k) txs += k % 3;
  EXPECT_EQ(d.g->ConsensusTransactions(), txs);
}

// Equal Lamport timestamps: four parentless events, ordered in the frame by
// their signatures' hexadecimal text.
TEST(Vestragraph, FrameOrderBySignatureText) {
  Dag d({1, 2, 3, 4});
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(d.Add("p" + std::to_string(i), static_cast<uint8_t>(i + 1)));
  ASSERT_FALSE(d.Add("e0", 1, "p3"));
  for (int k = 1; k < 16; ++k) ASSERT_FALSE(d.Add(Name(k), static_cast<uint8_t>(k % 4 + 1), Name(k - 1))) << k;
  bool sawTie = false;
  for (const auto& b : d.committed) {
    auto frame = errors::Must(d.store->GetFrame(b->RoundReceived()));
    for (size_t i = 1; i < frame->Events.size(); ++i) {
      const auto& a = frame->Events[i - 1];
      const auto& c = frame->Events[i];
      ASSERT_LE(a->LamportTimestamp, c->LamportTimestamp);
      if (a->LamportTimestamp == c->LamportTimestamp) {
        sawTie = true;
        EXPECT_LT(a->Core->Signature.String(), c->Core->Signature.String());
      }
    }
  }
  EXPECT_TRUE(sawTie);
}

// A validator registered from round 100 has no root in earlier frames; the
// participants without an event before the frame have empty roots.
TEST(Vestragraph, RootsOfLaterValidators) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.store->SetValidatorSet(100, store::testing::SetOf({1, 2, 3, 4, 5})));
  Linear4(d, 0, 16);
  auto f1 = errors::Must(d.store->GetFrame(1));
  EXPECT_EQ(f1->Roots.size(), 4u);
  EXPECT_EQ(f1->Roots.count(store::testing::Addr(5)), 0u);
  EXPECT_EQ(f1->ValidatorSets.size(), 2u);
  EXPECT_EQ(f1->Validators.size(), 4u);
}

// Restarting from block 2 and its frame, the graph goes on with the same
// blocks 3 and 4 as the node that never stopped.
TEST(Vestragraph, ResetGoesOnAtTheNextHeight) {
  Dag a({1, 2, 3, 4});
  Linear4(a, 0, 28);
  ASSERT_EQ(a.committed.size(), 4u);

  Dag b({1, 2, 3, 4});
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>(*a.committed[1]->Header);
  auto frame = std::make_shared<types::Frame>(errors::Must(a.store->GetFrame(2))->ToCdcFrame().ToFrame());
  ASSERT_FALSE(b.g->Reset(block, frame));
  EXPECT_EQ(b.g->LastConsensusRound(), 2);
  EXPECT_EQ(b.store->LastBlockHeight(), 2);
  EXPECT_EQ(b.g->GetAnchorBlock(), 0);
  for (int k = 0; k < 8; ++k) {
    b.ev[Name(k)] = a.ev.at(Name(k));
    b.last[static_cast<uint8_t>(k % 4 + 1)] = a.ev.at(Name(k));
  }
  for (int k = 8; k < 28; ++k) {
    auto copy = std::make_shared<types::Event>(*a.ev.at(Name(k))->Event);
    ASSERT_FALSE(b.Insert(Name(k), static_cast<uint8_t>(k % 4 + 1), types::NewWapperEvent(copy))) << k;
    for (const auto& p : b.g->PendingRounds().GetOrderedPendingRounds()) EXPECT_GT(p->Index, 2);
  }
  ASSERT_EQ(b.committed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.committed[i]->Height(), static_cast<int64_t>(i + 3));
    EXPECT_EQ(b.committed[i]->Hex(), a.committed[i + 2]->Hex());
  }
}

// A failing commit is logged; the block stays stored and later rounds go on.
TEST(Vestragraph, FailingCommitDoesNotStopLaterRounds) {
  Dag d({1});
  d.commitErr = errors::Error::New("boom");
  for (int k = 0; k < 8; ++k) ASSERT_FALSE(d.Add(Name(k), 1)) << k;
  EXPECT_EQ(d.committed.size(), 5u);
  EXPECT_EQ(d.store->LastBlockHeight(), 5);
  EXPECT_EQ(d.log->Count("error", "Failed to commit block "), 5);
}

struct DagStep {
  const char* name;
  uint8_t creator;
  const char* other;
  int64_t round;
  bool witness;
};

void AddSteps(Dag& d, const std::vector<DagStep>& steps) {
  for (const auto& s : steps) {
    ASSERT_FALSE(d.Add(s.name, s.creator, s.other)) << s.name;
    EXPECT_EQ(d.ev.at(s.name)->Round, s.round) << s.name;
    EXPECT_EQ(errors::Must(d.g->Witness(d.Hex(s.name))), s.witness) << s.name;
  }
}

// Rounds 0..5 linear, then D's round-6 witness x made late on c6: of the
// round-7 witnesses c7 and b7 do not have x as an ancestor, a7 and d7 do.
void AddSplit(Dag& d) {
  Linear4(d, 0, 23);
  AddSteps(d, {{"a5b", 1, "e22", 5, false},
               {"b6", 2, "a5b", 6, true},
               {"c6", 3, "b6", 6, true},
               {"a6", 1, "c6", 6, true},
               {"b6b", 2, "a6", 6, false},
               {"c7", 3, "b6b", 7, true},
               {"x", 4, "c6", 6, true},
               {"a6b", 1, "x", 6, false},
               {"d6b", 4, "a6b", 6, false},
               {"b7", 2, "c7", 7, true},
               {"c7b", 3, "b7", 7, false},
               {"a7", 1, "c7b", 7, true},
               {"d7", 4, "a7", 7, true}});
}

// voter's vote on candidate in the last votes line DecideFame logged.
std::optional<bool> LoggedVote(const Dag& d, const std::string& voter, const std::string& candidate) {
  std::string votes;
  for (const auto& l : d.log->Lines()) {
    if (l.msg.rfind("\n\tvotes:{", 0) == 0) votes = l.msg;
  }
  const auto at = votes.find("\n\t" + voter + ":");
  if (at == std::string::npos) return std::nullopt;
  // The voter's candidates run to the next line with a single tab.
  size_t end = at + 2;
  while ((end = votes.find("\n\t", end)) != std::string::npos && votes.compare(end, 3, "\n\t\t") == 0) ++end;
  const std::string section = votes.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (section.find("\n\t\t\t" + candidate + ":true") != std::string::npos) return true;
  if (section.find("\n\t\t\t" + candidate + ":false") != std::string::npos) return false;
  return std::nullopt;
}

// A witness that half of the next round misses. After the linear rounds
// 0..4 (e0..e22), D's round-6 witness x is made late, on C's c6, and only A
// and D build on it: of the round-7 witnesses c7 and b7 do not have x as an
// ancestor, a7 and d7 do, so the first votes on x are 2 yes, 2 no. A round-8
// voter that strongly sees all four has a tie and votes yes (too few to
// decide); one that strongly sees three votes with the majority. Round 7's
// witnesses are decided at b9 while x is not yet: pending rounds are then 6
// undecided and 7 decided, and only round 5 has been processed; the next
// voter, c9, decides x famous and rounds 6 and 7 are processed in order.
TEST(Vestragraph, SplitFirstVotesTieAndAWaitingRound) {
  Dag d({1, 2, 3, 4});
  AddSplit(d);
  AddSteps(d, {{"b8", 2, "d7", 8, true},
               {"c8", 3, "b8", 8, true},
               {"a8", 1, "c8", 8, true},
               {"d8", 4, "a8", 8, true},
               {"b9", 2, "d8", 9, true}});
  const std::string x = d.Hex("x");
  for (const auto& [voter, sees] :
       std::vector<std::pair<std::string, bool>>{{"c7", false}, {"b7", false}, {"a7", true}, {"d7", true}}) {
    EXPECT_EQ(errors::Must(d.g->Ancestor(d.Hex(voter), x)), sees) << voter;
  }
  EXPECT_GT(d.g->GetStats().tieVotes, 0);
  // After b9: 6 waits on x, 7 is decided, only 5 processed.
  const auto& pending = d.g->PendingRounds().GetOrderedPendingRounds();
  std::vector<std::pair<int64_t, bool>> got;
  for (const auto& p : pending) got.emplace_back(p->Index, p->Decided);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, bool>>{{6, false}, {7, true}, {8, false}, {9, false}}));
  EXPECT_EQ(d.g->LastConsensusRound(), 5);
  EXPECT_EQ(errors::Must(d.store->GetRound(6))->CreatedEvents.at(x).Famous, types::Undefined);
  EXPECT_TRUE(errors::Must(d.store->GetRound(7))->Decided);
  const size_t blocksBefore = d.committed.size();
  EXPECT_EQ(d.committed.back()->RoundReceived(), 5);

  ASSERT_FALSE(d.Add("c9", 3, "b9"));
  EXPECT_EQ(errors::Must(d.store->GetRound(6))->CreatedEvents.at(x).Famous, types::True);
  EXPECT_EQ(d.g->LastConsensusRound(), 7);
  ASSERT_EQ(d.committed.size(), blocksBefore + 2);
  EXPECT_EQ(d.committed[blocksBefore]->RoundReceived(), 6);
  EXPECT_EQ(d.committed[blocksBefore + 1]->RoundReceived(), 7);
  EXPECT_EQ(d.log->Errors(), 0);
}

// Going on from the split, the round-9 votes on x are 1 yes (n24) and
// 3 no; n26, the first round-10 witness, is x's first coin round (d = 4)
// and strongly sees too few of them to reach a super-majority, so it votes
// its coin: true for its hash, false for the same event re-signed until its
// hash byte 16 is zero. The majority it saw would have voted no.
TEST(Vestragraph, CoinRoundVotesTheVotersCoin) {
  const std::vector<DagStep> on = {
      {"n0", 2, "d7", 8, true},   {"n3", 1, "d7", 7, false},   {"n4", 1, "c7b", 7, false}, {"n5", 4, "n0", 8, true},
      {"n6", 3, "n4", 8, true},   {"n7", 3, "n5", 8, false},   {"n8", 1, "n0", 8, true},   {"n10", 2, "n7", 8, false},
      {"n11", 3, "n8", 8, false}, {"n12", 3, "n8", 8, false},  {"n13", 3, "n8", 8, false}, {"n14", 4, "n8", 8, false},
      {"n15", 4, "n8", 8, false}, {"n16", 1, "n10", 9, true},  {"n17", 2, "n13", 9, true}, {"n18", 2, "n13", 9, false},
      {"n21", 3, "n16", 9, true}, {"n23", 1, "n21", 9, false}, {"n24", 4, "n23", 9, true}, {"n25", 1, "n24", 9, false},
  };
  for (bool zeroByte : {false, true}) {
    SCOPED_TRACE(zeroByte);
    Dag d({1, 2, 3, 4});
    AddSplit(d);
    AddSteps(d, on);
    const std::string x = d.Hex("x");
    for (const auto& [voter, vote] :
         std::vector<std::pair<std::string, bool>>{{"n16", false}, {"n17", false}, {"n21", false}, {"n24", true}}) {
      EXPECT_EQ(LoggedVote(d, d.Hex(voter), x), vote) << voter;
    }
    EXPECT_EQ(d.g->GetStats().coinVotes, 0);
    auto n26 = d.Make(2, "n25");
    for (int txs = 1; zeroByte == MiddleBit(n26->Event->Hex()); ++txs) {
      ASSERT_LT(txs, 5000);
      n26 = d.Make(2, "n25", txs);
    }
    ASSERT_FALSE(d.Insert("n26", 2, n26));
    EXPECT_EQ(d.ev.at("n26")->Round, 10);
    EXPECT_EQ(d.g->GetStats().coinVotes, 1);
    EXPECT_EQ(LoggedVote(d, n26->Event->Hex(), x), !zeroByte);
    // A coin round decides nothing: x and round 6 stay undecided.
    EXPECT_EQ(errors::Must(d.store->GetRound(6))->CreatedEvents.at(x).Famous, types::Undefined);
    EXPECT_EQ(d.g->LastConsensusRound(), 5);
    EXPECT_EQ(d.log->Errors(), 0);
  }
}

TEST(Vestragraph, PendingRoundsCache) {
  PendingRoundsCache c;
  for (int64_t r : {7, 5, 6}) c.Set(std::make_shared<PendingRound>(PendingRound{r, false}));
  c.Update({5, 7, 42});
  const auto& o = c.GetOrderedPendingRounds();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0]->Index, 5);
  EXPECT_TRUE(o[0]->Decided);
  EXPECT_FALSE(o[1]->Decided);
  EXPECT_TRUE(o[2]->Decided);
  c.Clean({5, 42});
  ASSERT_EQ(c.GetOrderedPendingRounds().size(), 2u);
  EXPECT_EQ(c.GetOrderedPendingRounds()[0]->Index, 6);
  EXPECT_FALSE(c.Queued(5));
  EXPECT_TRUE(c.Queued(7));
}

TEST(Vestragraph, Coin) {
  std::string id(64, 'A');
  EXPECT_TRUE(MiddleBit(id));
  // The hash byte at position 16 (hex digits 32 and 33).
  id[32] = '0';
  id[33] = '0';
  EXPECT_FALSE(MiddleBit(id));
  id[33] = '1';
  EXPECT_TRUE(MiddleBit(id));
  // Zero bytes elsewhere do not matter.
  std::string zeros(64, '0');
  zeros[32] = 'F';
  EXPECT_TRUE(MiddleBit(zeros));
  EXPECT_TRUE(MiddleBit("AB"));
  EXPECT_TRUE(DecodeFromString("A").err);
  EXPECT_EQ(SuperMajority(4), 3);
  EXPECT_EQ(SuperMajority(3), 3);
  EXPECT_EQ(SuperMajority(1), 1);
  EXPECT_EQ(SuperMajority(7), 5);
}

// After a reset the rounds up to the block's round received are never
// queued, so they never become decided. D made d0 at the start and then fell
// silent; after the reset it makes d1 on d0 alone: d1 lies in round 0, below
// the reset round. Its round received is found only by passing over the
// undecided rounds 1..R; the node that never stopped, whose rounds 1..R are
// decided, receives d1 in the same round and makes the same blocks.
TEST(Vestragraph, RoundLowerBoundSkipAfterReset) {
  Dag a({1, 2, 3, 4});
  std::vector<std::string> order;
  auto add = [&](const std::string& name, uint8_t seed, const std::string& other) {
    ASSERT_FALSE(a.Add(name, seed, other)) << name;
    order.push_back(name);
  };
  add("d0", 4, "");
  // A, B and C alone are a super-majority: A B C A B C ..., each on the one before.
  for (int k = 0; k < 30; ++k)
    add("e" + std::to_string(k), static_cast<uint8_t>(k % 3 + 1), k == 0 ? "d0" : "e" + std::to_string(k - 1));
  ASSERT_GE(a.committed.size(), 3u);
  const size_t h = 2;  // reset to block 2
  const auto& block2 = a.committed[h - 1];
  const int64_t R = block2->RoundReceived();
  ASSERT_GE(R, 2);

  Dag b({1, 2, 3, 4});
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>(*block2->Header);
  auto frame = std::make_shared<types::Frame>(errors::Must(a.store->GetFrame(R))->ToCdcFrame().ToFrame());
  ASSERT_FALSE(b.g->Reset(block, frame));
  auto copyInto = [](Dag& d, const types::WapperEventPtr& w) {
    return d.g->InsertEventAndRunConsensus(types::NewWapperEvent(std::make_shared<types::Event>(*w->Event)), true);
  };
  // b learns everything a has; what the reset already gave it is a duplicate.
  for (const auto& name : order) {
    auto err = copyInto(b, a.ev.at(name));
    bool normal = false;
    if (err) {
      ASSERT_TRUE(IsSelfParentError(err, &normal) && normal) << name << ": " << err.Text();
      ASSERT_LE(a.ev.at(name)->RoundReceived, R) << name;
    }
  }
  const size_t before = b.committed.size();

  // d1: self parent d0 only, so round 0.
  auto d1 = a.Make(4);
  ASSERT_FALSE(a.Insert("d1", 4, d1));
  ASSERT_FALSE(copyInto(b, d1));
  auto inB = errors::Must(b.store->GetEvent(d1->Event->Hex()));
  EXPECT_EQ(inB->Round, 0);
  // The others take d1 in and go on until it is received in both.
  for (int k = 30; k < 60; ++k) {
    auto w = a.Make(static_cast<uint8_t>(k % 3 + 1), k == 30 ? "d1" : "e" + std::to_string(k - 1));
    ASSERT_FALSE(a.Insert("e" + std::to_string(k), static_cast<uint8_t>(k % 3 + 1), w)) << k;
    ASSERT_FALSE(copyInto(b, w)) << k;
  }
  const int64_t rrA = errors::Must(a.store->GetEvent(d1->Event->Hex()))->RoundReceived;
  const int64_t rrB = errors::Must(b.store->GetEvent(d1->Event->Hex()))->RoundReceived;
  EXPECT_GT(rrB, R);
  EXPECT_EQ(rrB, rrA);
  for (int64_t i = 1; i <= R; ++i) EXPECT_FALSE(errors::Must(b.store->GetRound(i))->Decided) << i;
  // The blocks after the reset are the uninterrupted node's blocks h+1...
  ASSERT_GT(b.committed.size(), before);
  ASSERT_LE(b.committed.size() + h, a.committed.size());
  for (size_t i = 0; i < b.committed.size(); ++i) {
    EXPECT_EQ(b.committed[i]->Height(), static_cast<int64_t>(h + 1 + i));
    EXPECT_EQ(b.committed[i]->Hex(), a.committed[h + i]->Hex()) << i;
  }
  bool inFrame = false;
  for (const auto& fe : errors::Must(b.store->GetFrame(rrB))->Events) inFrame |= fe->Core->Hex() == d1->Event->Hex();
  EXPECT_TRUE(inFrame);
  EXPECT_EQ(b.log->Errors(), 0);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
