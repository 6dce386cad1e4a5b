#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using testing::Dag;
using testing::StartsWith;
using types::testing::KeyFromSeed;

types::BlockSignature SignBlock(Dag& d, int64_t height, uint8_t seed) {
  auto block = errors::Must(d.store->GetBlock(height));
  return errors::Must(block->Sign(*KeyFromSeed(seed)));
}

int64_t Sigs(Dag& d, int64_t height) {
  return static_cast<int64_t>(errors::Must(d.store->GetBlock(height))->Signatures.size());
}

struct Step {
  int64_t height;
  uint8_t seed;
  int64_t anchorAfter;
  int64_t sigsAfter;
};

// Four validators (trust count 2) over blocks 1 and 2 of the linear fixture.
TEST(Anchor, FourValidators) {
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"third signature", {{1, 1, 0, 1}, {1, 2, 0, 2}, {1, 3, 1, 3}, {1, 4, 1, 4}}},
      {"second signature of one signer not added", {{2, 1, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 2}, {2, 2, 0, 2}}},
      {"a lower block never replaces it",
       {{2, 1, 0, 1}, {2, 2, 0, 2}, {2, 3, 2, 3}, {1, 1, 2, 1}, {1, 2, 2, 2}, {1, 3, 2, 3}, {1, 4, 2, 4}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    Dag d({1, 2, 3, 4});
    ASSERT_FALSE(d.Linear(0, 20));
    ASSERT_EQ(d.store->LastBlockHeight(), 2);
    for (const auto& s : steps) {
      ASSERT_FALSE(d.g->ProcessSigPool({SignBlock(d, s.height, s.seed)}));
      EXPECT_EQ(d.g->GetAnchorBlock(), s.anchorAfter);
      EXPECT_EQ(Sigs(d, s.height), s.sigsAfter);
    }
  }
}

TEST(Anchor, OneValidatorNeverAnchors) {
  Dag d({1});
  for (int k = 0; k < 5; ++k) ASSERT_FALSE(d.Add("e" + std::to_string(k), 1));
  ASSERT_GE(d.store->LastBlockHeight(), 2);
  d.log->Clear();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(d.g->ProcessSigPool({SignBlock(d, 1, 1)}));
  ASSERT_FALSE(d.g->ProcessSigPool({SignBlock(d, 2, 1)}));
  EXPECT_EQ(d.g->GetAnchorBlock(), 0);
  EXPECT_EQ(Sigs(d, 1), 1);
  EXPECT_EQ(d.log->Count("debug", "Block is not a suitable anchor"), 4);
  auto none = d.g->GetAnchorBlockWithFrame();
  EXPECT_EQ(none.err.Text(), "No Anchor Block");
}

TEST(Anchor, RefusedSignatures) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Linear(0, 20));
  auto outsider = SignBlock(d, 1, 9);  // verifies, but 9 is no member
  auto wrongBlock = SignBlock(d, 2, 1);
  wrongBlock.Height = 1;
  types::BlockSignature badKey = SignBlock(d, 1, 2);
  badKey.Signature.Validator = types::HexBytes(std::vector<uint8_t>{1, 2, 3});
  types::BlockSignature missing = SignBlock(d, 1, 3);
  missing.Height = 7;
  const std::vector<std::pair<types::BlockSignature, std::string>> cases = {
      {outsider, "ProcessSigPool . Validator does not belong to Block's validator set, height: 1, round: 1, val: "},
      {wrongBlock, "ProcessSigPool Verifying Block signature. Invalid signature, height: 1, val: "},
      {badKey, "ProcessSigPool. Invalid validator key, height: 1, val: 010203, msg: "},
      {missing, "ProcessSigPool. Could not fetch Block, height: 7 msg: "},
  };
  for (const auto& [sig, prefix] : cases) {
    auto err = d.g->ProcessSigPool({sig});
    EXPECT_TRUE(StartsWith(err, prefix)) << err.Text();
    // Only the block not made here is one the event can wait for.
    EXPECT_EQ(IsUnknownBlockSignature(err), &sig == &cases.back().first) << err.Text();
  }
  EXPECT_EQ(Sigs(d, 1), 0);
  EXPECT_EQ(d.g->GetAnchorBlock(), 0);
  // The first failure ends the call; the signatures before it stay applied.
  EXPECT_TRUE(StartsWith(
      d.g->ProcessSigPool({SignBlock(d, 1, 1), outsider, SignBlock(d, 1, 2)}), "ProcessSigPool . Validator"));
  EXPECT_EQ(Sigs(d, 1), 1);
}

// Signatures of another block at a height this node committed: below 2n/3 + 1
// distinct validators each is refused as before; the signature that brings
// them there is the fork error naming the height. A validator counts once.
TEST(Anchor, SignaturesOfAnotherBlockFromTwoThirdsAreAFork) {
  struct Case {
    const char* name;
    std::vector<uint8_t> signers;  // of block 2, each presented as a signature of block 1
    size_t forkAt;                 // the signer's place whose signature is the fork error; 0 for none
  };
  const std::vector<Case> cases = {
      {"three of four", {1, 2, 3}, 3},
      {"two of four, one of them twice", {2, 3, 2, 3}, 0},
      {"the fourth after two", {4, 1, 4, 2}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dag d({1, 2, 3, 4});
    ASSERT_FALSE(d.Linear(0, 20));
    const std::string mine = errors::Must(d.store->GetBlock(1))->Hash().String();
    for (size_t i = 0; i < c.signers.size(); ++i) {
      auto other = SignBlock(d, 2, c.signers[i]);
      other.Height = 1;
      auto err = d.g->ProcessSigPool({other});
      int64_t h = -1;
      if (i + 1 == c.forkAt) {
        ASSERT_TRUE(IsForkError(err, &h)) << err.Text();
        EXPECT_EQ(h, 1);
        EXPECT_TRUE(StartsWith(err, "block 1 committed here (" + mine +
                                        ") is not the one its validators signed: 3 of "
                                        "its 4 validators signed another block at that height"))
            << err.Text();
        EXPECT_NE(err.Text().find("priv_validator_event_state.json"), std::string::npos) << err.Text();
      } else {
        EXPECT_FALSE(IsForkError(err));
        EXPECT_TRUE(StartsWith(err, "ProcessSigPool Verifying Block signature. Invalid signature, height: 1"))
            << err.Text();
      }
    }
    EXPECT_EQ(Sigs(d, 1), 0);
    // Signatures of the block itself are still taken.
    EXPECT_FALSE(d.g->ProcessSigPool({SignBlock(d, 1, 1)}));
    EXPECT_FALSE(IsForkError(d.g->ProcessSigPool({SignBlock(d, 2, 1)})));
  }
}

// An event's signatures are applied before its parents are checked: they
// stay even when the event is refused.
TEST(Anchor, SignaturesOfARefusedEventStay) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Linear(0, 20));
  auto w = d.Make(1);
  w->Event->BlockSigs = {SignBlock(d, 2, 1), SignBlock(d, 2, 2), SignBlock(d, 2, 3)};
  w->Event->Parents.Other = std::string(64, 'A');
  ASSERT_FALSE(w->Event->Sign(*KeyFromSeed(1)));
  auto err = d.g->InsertEventAndRunConsensus(w, true);
  EXPECT_EQ(err.Text(), "Other-parent not known");
  EXPECT_EQ(d.g->GetAnchorBlock(), 2);
  auto got = d.g->GetAnchorBlockWithFrame();
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value.block->Height(), 2);
  EXPECT_EQ(got.value.frame->Round, 2);
  EXPECT_EQ(got.value.block->Header->FrameHash, got.value.frame->Hash());
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
