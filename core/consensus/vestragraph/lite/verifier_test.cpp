/*
 * Runs the two verifiers against a chain whose headers, signatures and reported sets the tests
 * shape by hand. A ChainSource over that chain plays the node and counts what it is asked for, so
 * a test can check how much was fetched as well as the verdict. The usual path is to grow the
 * chain, trust one height, verify a later one, then look at the error text, the trusted store and
 * the counters. Since the source points at the fixture's chain, changes made after SetUp show in
 * its next answers.
 */
#include "core/consensus/vestragraph/lite/verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::lite {
namespace {

namespace cv_db = state_db::cv_db;
using testing::Chain;
using testing::ChainSource;
using testing::Concat;
using testing::Key;
using testing::Keys;
using testing::SetOf;

const std::string kChain = "test-chain";

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterCodecs();
    disk_ = NewDBProvider("trusted.lvl", errors::Must(cv_db::NewLvlDB("trust-base", dir_.path())));
    trusted_ = NewMultiProvider({NewDBProvider("trusted.mem", cv_db::NewMemDB())->SetLimit(10), disk_});
    source_ = std::make_shared<ChainSource>(&chain_);
    verifier_ = std::make_shared<DynamicVerifier>(kChain, trusted_, source_);
    // Two attempts a millisecond apart keep the tests of missing signatures short; the expected
    // text "after 2 attempts" depends on this count.
    verifier_->SetSignatureWait({2, std::chrono::milliseconds(1)});
  }

  // Heights 1..n named by `set`, signed by `signers`.
  void Grow(int64_t n, const types::ValidatorSetPtr& set, const std::vector<Key>& signers) {
    while (chain_.Top() < n) chain_.Add(set, signers);
  }
  // Trusts height h of the chain as the seed would.
  void Trust(int64_t h) {
    // The next set stored is the one reported for h + 1, even when that height has no block yet or
    // its header later names another set.
    ASSERT_FALSE(
        trusted_->SaveFullCommit(NewFullCommit(chain_.At(h).shdr, chain_.ReportedSet(h), chain_.ReportedSet(h + 1))));
  }
  // Both bounds are h, so an older trusted height does not count as stored.
  bool Stored(int64_t h) { return !trusted_->LatestFullCommit(kChain, h, h).err; }
  errors::Error Verify(int64_t h) { return verifier_->Verify(chain_.At(h).shdr); }

  testing::TempDir dir_;
  Chain chain_{kChain};
  std::shared_ptr<DBProvider> disk_;
  PersistentProviderPtr trusted_;
  std::shared_ptr<ChainSource> source_;
  std::shared_ptr<DynamicVerifier> verifier_;
  // The tests treat these groups as disjoint. A set of four needs more than ceil(4/3) = 2
  // signatures, so three of its keys are enough and two are not.
  std::vector<Key> a_ = Keys(1, 4), b_ = Keys(11, 4), c_ = Keys(21, 4), x_ = Keys(31, 4);
  types::ValidatorSetPtr sa_ = SetOf(a_), sb_ = SetOf(b_), sc_ = SetOf(c_);
};

TEST_F(VerifierTest, StoredCommitIsAcceptedWithoutTheSource) {
  Grow(3, sa_, a_);
  Trust(3);
  EXPECT_FALSE(Verify(3));
  EXPECT_EQ(source_->full_commits + source_->sets + source_->blocks, 0);
}

// With nothing trusted there is no base to certify from, so the store's own error must come
// through both Verify and LastTrustedHeight.
TEST_F(VerifierTest, EmptyStoreGivesCommitNotFoundAsTheCause) {
  Grow(2, sa_, a_);
  auto err = Verify(2);
  EXPECT_TRUE(IsErrCommitNotFound(err)) << err;
  EXPECT_EQ(err.Text(), ": Commit not found by provider");
  EXPECT_TRUE(IsErrCommitNotFound(verifier_->LastTrustedHeight().err));
}

// Height 2 directly follows the trusted height, so the stored next set already contradicts the
// header and no block needs to be fetched.
TEST_F(VerifierTest, MismatchRightAfterTheTrustedHeightNeedsNoSource) {
  Grow(1, sa_, a_);
  Trust(1);  // the node said sa_ would sign height 2
  chain_.Add(sb_, b_);
  auto err = Verify(2);
  EXPECT_TRUE(IsErrUnexpectedValidators(err)) << err;
  // "Got" is the stored next set and "want" is the set the header names.
  EXPECT_EQ(err.Text(), ": Validator set is different. Got " + sa_->Hex() + " want " + sb_->Hex());
  EXPECT_EQ(source_->full_commits + source_->sets + source_->blocks, 0);
  EXPECT_FALSE(Stored(2));
}

TEST_F(VerifierTest, GapWithUnchangedSetFetchesNothingBetween) {
  Grow(6, sa_, a_);
  Trust(1);
  ASSERT_FALSE(Verify(5));
  EXPECT_EQ(source_->full_commits, 0);
  EXPECT_EQ(source_->blocks, 1);
  EXPECT_EQ(source_->sets, 1);  // the set at 6, kept as the next set
  EXPECT_TRUE(Stored(5));
  EXPECT_FALSE(Stored(4));
  EXPECT_EQ(verifier_->LastTrustedHeight().value, 5);
  // Stored now: the second time the source is not asked.
  ASSERT_FALSE(Verify(5));
  EXPECT_EQ(source_->blocks, 1);
}

TEST_F(VerifierTest, ChangedSetIsBridgedByTheTrustedSignatures) {
  Grow(4, sa_, a_);
  Trust(1);
  // All four keys of a_ sign, above the two that sa_ must exceed. The two new keys add nothing to
  // the bridge, which counts sa_'s validators only.
  auto grown = SetOf(Concat(a_, Keys(41, 2)));
  chain_.Add(grown, Concat(a_, Keys(41, 2)));
  // The Verify after << runs only when the assertion fails, so it does not disturb the counters
  // checked below.
  ASSERT_FALSE(Verify(5)) << Verify(5);
  EXPECT_EQ(source_->full_commits, 0);  // one change, bridged in one step
  EXPECT_EQ(trusted_->LatestFullCommit(kChain, 5, 5).value.Validators->Hash(), grown->Hash());
}

TEST_F(VerifierTest, ChangesAcrossAGapAreBridgedOneByOne) {
  // Blocks are signed by the set they name; each change keeps three of the
  // previous set's validators, enough to bridge it, but height 9 keeps none
  // of height 1's.
  const std::vector<Key> ab = Concat({a_[0], a_[1], a_[2]}, {b_[0], b_[1], b_[2]});
  // Heights 1 to 3 name a_, 4 to 8 ab, 9 and 10 bc. From 1 straight to 9 the bridge has 0
  // signatures of a_. Through 5, the middle, it has a_[0..2] and then b_[0..2], three each time
  // against a required more than 2 (ceil(4/3) and ceil(6/3) are both 2).
  const std::vector<Key> bc = Concat({b_[0], b_[1], b_[2]}, {c_[0], c_[1], c_[2]});
  Grow(3, sa_, a_);
  Grow(8, SetOf(ab), ab);
  Grow(10, SetOf(bc), bc);
  Trust(1);
  ASSERT_FALSE(Verify(9)) << Verify(9);
  EXPECT_TRUE(Stored(9));
  EXPECT_TRUE(Stored(5));  // the first change was certified on the way
  EXPECT_FALSE(Stored(4));
  EXPECT_GT(source_->full_commits, 0);
  // Height 10 follows the height just stored and names the same set, so no bridge is needed.
  EXPECT_FALSE(Verify(10));
}

TEST_F(VerifierTest, ForgedHeadersAreRefused) {
  // Each case: height 2 as the node tells it, against a trusted height 1
  // whose next set the node named as `claimed`.
  struct Case {
    std::string name;
    // The set the forged header itself names.
    types::ValidatorSetPtr named;
    // The set stored as next with trusted height 1, and also what the source reports for height 2.
    types::ValidatorSetPtr claimed;
    std::vector<Key> signers;
    // A fragment of the error, because the full text may carry a prefix such as the number of
    // attempts.
    std::string want;
  };
  auto queued = SetOf(x_);
  // `claimed` equals `named` throughout, so the comparison with the stored next set passes and the
  // signatures must decide. Two signatures equal the trust count and still fail, as it has to be
  // exceeded. An outsider's signature refuses the block even beside four good ones, whereas
  // CheckSignedBy would merely leave it out of the count.
  const std::vector<Case> cases = {
      {"no signatures", sa_, sa_, {}, "Not enough valid signatures: got 0, need bigger than 2"},
      {"too few signatures", sa_, sa_, {a_[0], a_[1]}, "Not enough valid signatures: got 2, need bigger than 2"},
      {"keys outside the set", sa_, sa_, x_, "Verifying Block signature. Unknown validator"},
      {"enough signers plus an outsider", sa_, sa_, Concat(a_, {x_[0]}),
       "Verifying Block signature. Unknown validator"},
      {"change signed only by the new set", sb_, sb_, b_,
       "validator set change at height 2 is not signed by the trusted validators of height 1: Not enough valid "
       "signatures: got 0, need bigger than 2"},
      {"only the queued sets would justify it", queued, queued, x_,
       "validator set change at height 2 is not signed by the trusted validators of height 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory, chain and verifier for each case, so that nothing stored by one can help
    // the next.
    testing::TempDir dir;
    Chain chain(kChain);
    chain.Add(sa_, a_);
    chain.Report(2, c.claimed);
    // The queue hash is built from the named set as well, so the header supports its own set there
    // too; that must not replace the signatures of the trusted set.
    auto forged = testing::MakeHeight(kChain, 2, c.named, testing::QueueHash({c.named, c.named, c.named}),
                                      types::BlockID{chain.At(1).block->Hash()}, "forged app hash");
    testing::SignBlock(*forged.block, c.signers);
    chain.Put(2, forged);
    auto trusted = NewDBProvider("trusted.lvl", errors::Must(cv_db::NewLvlDB("trust-base", dir.path())));
    ASSERT_FALSE(trusted->SaveFullCommit(NewFullCommit(chain.At(1).shdr, sa_, c.claimed)));
    auto source = std::make_shared<ChainSource>(&chain);
    DynamicVerifier v(kChain, trusted, source);
    v.SetSignatureWait({2, std::chrono::milliseconds(1)});
    auto err = v.Verify(forged.shdr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err;
    EXPECT_TRUE(IsErrCommitNotFound(trusted->LatestFullCommit(kChain, 2, 2).err));
  }
}

// The change happens at height 2, right after the trusted one, so bisection finds no height in
// between that could bridge it.
TEST_F(VerifierTest, ForgedBranchAcrossAGapIsRefused) {
  Grow(1, sa_, a_);
  Grow(4, sb_, b_);  // sb_ appears with no signature of sa_ anywhere
  Trust(1);
  auto err = Verify(4);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("is not signed by the trusted validators of height 1"), std::string::npos) << err;
  EXPECT_FALSE(Stored(4));
  EXPECT_FALSE(Stored(2));
}

TEST_F(VerifierTest, WaitsBrieflyForLateSignatures) {
  Grow(2, sa_, a_);
  Trust(1);
  // The first answer holds two signatures, later ones all four.
  auto full = chain_.At(2).block->Signatures;
  // Two signatures are one short of what four validators need, so the first answer cannot pass.
  chain_.At(2).block->Signatures.resize(2);
  // The hook gets the running number of the block request; the full list is back in time for the
  // second answer.
  source_->on_block = [&](int64_t, int n) {
    if (n == 2) chain_.At(2).block->Signatures = full;
  };
  // Three attempts leave one to spare, so the count of 2 below shows that waiting ends once enough
  // signatures are there.
  verifier_->SetSignatureWait({3, std::chrono::milliseconds(1)});
  EXPECT_FALSE(Verify(2));
  EXPECT_EQ(source_->blocks, 2);
}

TEST_F(VerifierTest, MissingSignaturesFailNamingTheHeight) {
  Grow(2, sa_, {a_[0]});
  Trust(1);
  auto err = Verify(2);
  EXPECT_EQ(err.Text(),
            "signatures of height 2 not complete after 2 attempts: Not enough valid signatures: got 1, need bigger "
            "than 2");
  // One block request per attempt.
  EXPECT_EQ(source_->blocks, 2);
}

TEST_F(VerifierTest, BlockOfAnotherHeaderIsRefused) {
  Grow(2, sa_, a_);
  Trust(1);
  // Same height, same set and genuine signatures, only other content: the signatures alone would
  // pass, so the comparison with the signed header has to refuse it.
  auto other = testing::MakeHeight(kChain, 2, sa_, testing::QueueHash({sa_, sa_, sa_}), types::BlockID{}, "other");
  testing::SignBlock(*other.block, a_);
  // Copied before Put replaces height 2, or the header verified would be the other block's own.
  const auto shdr = chain_.At(2).shdr;
  chain_.Put(2, other);
  auto err = verifier_->Verify(shdr);
  EXPECT_EQ(err.Text(), "the node's block at height 2 is not the block of its signed header");
}

TEST_F(VerifierTest, UnknownNextSetCertifiesWithoutStoring) {
  Grow(2, sa_, a_);
  Trust(1);
  // Without the set of height 3 no complete full commit can be built for height 2, so the header
  // is certified but not kept.
  chain_.Report(3, nullptr);
  EXPECT_FALSE(Verify(2));
  EXPECT_FALSE(Stored(2));
  EXPECT_FALSE(Verify(2));
  EXPECT_EQ(source_->blocks, 2);  // every step again

  // Still only after the signatures passed.
  chain_.At(2).block->Signatures.clear();
  EXPECT_TRUE(Verify(2));
}

// Nothing can be trusted below height 1, so the lookup yields the newest trusted height, 5, and
// the base verifier made from it starts at 5 + 1 = 6.
TEST_F(VerifierTest, HeightOneWithNoUpperBoundUsesTheNewestTrusted) {
  Grow(6, sa_, a_);
  Trust(5);
  auto other = testing::MakeHeight(kChain, 1, sa_, testing::QueueHash({sa_, sa_, sa_}), types::BlockID{}, "other");
  auto err = verifier_->Verify(other.shdr);
  EXPECT_EQ(err.Text(), "BaseVerifier height is 6, cannot verify height 1");
}

TEST_F(VerifierTest, TwoThreadsCertifyingOneHeight) {
  Grow(3, sa_, a_);
  Trust(1);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Holds the first thread inside certification, after it has become the owner of the height,
  // until the test releases it.
  source_->on_block = [&](int64_t, int) {
    std::unique_lock<std::mutex> lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  errors::Error first, second;
  std::thread t1([&] { first = Verify(3); });
  {
    std::unique_lock<std::mutex> lk(mu);
    // The second thread starts only after this, so it cannot become the owner itself.
    cv.wait(lk, [&] { return entered; });
  }
  // Whether it gets to wait for the owner or arrives after the release, it must end up using the
  // stored result.
  std::thread t2([&] { second = Verify(3); });
  {
    // Set under the mutex so that the hook cannot miss the change between testing `release` and
    // going to sleep.
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  cv.notify_all();
  t1.join();
  t2.join();
  EXPECT_FALSE(first) << first;
  EXPECT_FALSE(second) << second;
  EXPECT_EQ(source_->blocks, 1);  // the second found it stored
}

TEST_F(VerifierTest, BaseVerifierTexts) {
  Grow(3, sa_, a_);
  EXPECT_EQ(NewBaseVerifier(kChain, 1, nullptr).err.Text(), "NewBaseVerifier requires a valid valset");
  // The height is a lowest bound, not an exact match: 3 passes and 1 does not.
  auto base = errors::Must(NewBaseVerifier(kChain, 2, sa_));
  EXPECT_FALSE(base->Verify(chain_.At(3).shdr));
  EXPECT_EQ(base->Verify(chain_.At(1).shdr).Text(), "BaseVerifier height is 2, cannot verify height 1");
  auto other = errors::Must(NewBaseVerifier("other", 2, sa_));
  EXPECT_EQ(other->Verify(chain_.At(3).shdr).Text(), "BaseVerifier chainID is other, cannot verify chainID test-chain");
  auto wrong = errors::Must(NewBaseVerifier(kChain, 2, sb_));
  EXPECT_TRUE(IsErrUnexpectedValidators(wrong->Verify(chain_.At(3).shdr)));
  auto broken = chain_.At(3).shdr;
  // Height and hash still fit the header, so the negative round is what fails. `broken` is a copy,
  // and giving it a new Commit leaves the chain's header alone.
  broken.Commit = std::make_shared<types::Commit>(types::Commit{3, -1, broken.Hash()});
  EXPECT_EQ(base->Verify(broken).Text(),
            "in verify: commit.ValidateBasic failed during SignedHeader.ValidateBasic: negative Round");
}

TEST_F(VerifierTest, CheckSignedByCountsOnlyTheSetsOwnSigners) {
  // Three of sa_'s four sign beside four outsiders: 3 is more than 2, and the outsiders change
  // nothing.
  Grow(1, sa_, Concat({a_[0], a_[1], a_[2]}, x_));
  const auto& block = *chain_.At(1).block;
  EXPECT_FALSE(CheckSignedBy(*sa_, block));
  EXPECT_EQ(CheckSignedBy(*SetOf(Keys(51, 4)), block).Text(), "Not enough valid signatures: got 0, need bigger than 2");
  // ceil(1/3) is 1, and a set of one could never exceed that, so its single signature is enough.
  EXPECT_FALSE(CheckSignedBy(*SetOf({x_[0]}), block));  // one of one
}

TEST(FullCommitTest, ValidateFullTexts) {
  testing::RegisterCodecs();
  auto set = SetOf(Keys(1, 2));
  auto h = testing::MakeHeight(kChain, 4, set, {}, types::BlockID{});
  EXPECT_FALSE(NewFullCommit(h.shdr, set, set).ValidateFull(kChain));
  EXPECT_EQ(NewFullCommit(h.shdr, nullptr, set).ValidateFull(kChain).Text(), "need FullCommit.Validators");
  // An empty set counts as a missing one and gives the same text.
  EXPECT_EQ(NewFullCommit(h.shdr, std::make_shared<types::ValidatorSet>(), set).ValidateFull(kChain).Text(),
            "need FullCommit.Validators");
  EXPECT_EQ(NewFullCommit(h.shdr, set, nullptr).ValidateFull(kChain).Text(), "need FullCommit.NextValidators");
  auto other = SetOf(Keys(5, 1));
  EXPECT_EQ(NewFullCommit(h.shdr, other, set).ValidateFull(kChain).Text(),
            "header has vhash " + set->Hex() + " but valset hash is " + other->Hex());
  EXPECT_EQ(NewFullCommit(h.shdr, set, set).ValidateFull("x").Text(),
            "signedHeader belongs to another chain 'test-chain' not 'x'");
  // Without a header there is no height to return, so it panics instead of giving 0.
  EXPECT_THROW(FullCommit{}.Height(), errors::Panic);
}

}  // namespace
}  // namespace zyx::vestragraph::lite
