#include "core/consensus/vestragraph/lite/db_provider.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/lite/errors.h"
#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::lite {
namespace {

namespace cv_db = state_db::cv_db;

class DBProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterCodecs();
    db_ = errors::Must(cv_db::NewLvlDB("trust-base", dir_.path()));
    provider_ = NewDBProvider("trusted.lvl", db_);
  }

  // The full commit of height h on a chain of the given ID.
  FullCommit At(int64_t h, const std::string& chain_id = "test-chain") {
    auto height = testing::MakeHeight(chain_id, h, set_, testing::QueueHash({set_, set_, set_}), types::BlockID{});
    return NewFullCommit(height.shdr, set_, set_);
  }

  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    auto it = errors::Must(db_->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) keys.emplace_back(it->Key().str());
    return keys;
  }

  testing::TempDir dir_;
  cv_db::DBPtr db_;
  std::shared_ptr<DBProvider> provider_;
  types::ValidatorSetPtr set_ = testing::SetOf(testing::Keys(1, 3));
};

TEST_F(DBProviderTest, KeysArePaddedToTenDigits) {
  EXPECT_EQ(SignedHeaderKey("c", 5), "c/0000000005/sh");
  EXPECT_EQ(ValidatorSetKey("c", 5), "c/0000000005/vs");
  EXPECT_EQ(SignedHeaderKey("c", 12345678901), "c/12345678901/sh");
}

TEST_F(DBProviderTest, SaveWritesTheHeaderAndBothSets) {
  ASSERT_FALSE(provider_->SaveFullCommit(At(7)));
  EXPECT_EQ(Keys(), (std::vector<std::string>{
                        "test-chain/0000000007/sh", "test-chain/0000000007/vs", "test-chain/0000000008/vs"}));
  auto fc = provider_->LatestFullCommit("test-chain", 7, 7);
  ASSERT_FALSE(fc.err) << fc.err;
  EXPECT_EQ(fc.value.SignedHeader->Hash(), At(7).SignedHeader->Hash());
  EXPECT_EQ(fc.value.Validators->Hash(), set_->Hash());
  EXPECT_EQ(fc.value.Validators->TotalVotingPower(), 30);
  EXPECT_FALSE(fc.value.ValidateFull("test-chain"));
}

TEST_F(DBProviderTest, Ranges) {
  ASSERT_FALSE(provider_->SaveFullCommit(At(5)));
  ASSERT_FALSE(provider_->SaveFullCommit(At(9)));
  struct Case {
    int64_t min, max, want;  // want 0: not found
  };
  for (const auto& c : std::vector<Case>{
           {1, 7, 5},
           {6, 8, 0},
           {1, 0, 9},
           {-3, 5, 5},
           {0, 0, 9},
           {9, 9, 9},
           {8, 6, 0},
           {10, 0, 0},
           {1, kMaxHeight, 9}}) {
    auto fc = provider_->LatestFullCommit("test-chain", c.min, c.max);
    if (c.want == 0) {
      EXPECT_TRUE(IsErrCommitNotFound(fc.err)) << c.min << ".." << c.max << ": " << fc.err;
      EXPECT_TRUE(fc.value.IsEmpty());
    } else {
      ASSERT_FALSE(fc.err) << c.min << ".." << c.max << ": " << fc.err;
      EXPECT_EQ(fc.value.Height(), c.want) << c.min << ".." << c.max;
    }
  }
  EXPECT_TRUE(IsErrCommitNotFound(provider_->LatestFullCommit("other-chain", 1, 0).err));
}

TEST_F(DBProviderTest, LimitKeepsTheKeysOfTheNewestTenHeights) {
  provider_->SetLimit(10);
  for (int64_t h = 1; h <= 29; h += 2) ASSERT_FALSE(provider_->SaveFullCommit(At(h)));
  // Ten distinct heights (30 down to 21) hold keys: five full commits.
  std::vector<std::string> want;
  for (int64_t h = 21; h <= 30; ++h) {
    if (h % 2 == 1) want.push_back(SignedHeaderKey("test-chain", h));
    want.push_back(ValidatorSetKey("test-chain", h));
  }
  EXPECT_EQ(Keys(), want);
  for (int64_t h = 21; h <= 29; h += 2) EXPECT_FALSE(provider_->LatestFullCommit("test-chain", h, h).err) << h;
  EXPECT_TRUE(IsErrCommitNotFound(provider_->LatestFullCommit("test-chain", 1, 20).err));
}

TEST_F(DBProviderTest, ChainIDWithSlashIsNeverReadBack) {
  provider_->SetLimit(1);
  ASSERT_FALSE(provider_->SaveFullCommit(At(1, "a/b")));
  ASSERT_FALSE(provider_->SaveFullCommit(At(3, "a/b")));
  EXPECT_TRUE(IsErrCommitNotFound(provider_->LatestFullCommit("a/b", 1, 0).err));
  // Pruning stopped at the first key it could not read: nothing went.
  EXPECT_EQ(Keys().size(), 6u);
  // The sets are read by their key directly.
  EXPECT_FALSE(provider_->ValidatorSet("a/b", 3).err);

  // The same saves on a plain chain ID leave only the newest height's key.
  ASSERT_FALSE(provider_->SaveFullCommit(At(1, "ab")));
  ASSERT_FALSE(provider_->SaveFullCommit(At(3, "ab")));
  EXPECT_EQ(Keys().size(), 7u);
  EXPECT_FALSE(provider_->ValidatorSet("ab", 4).err);
}

// Each set is stored as its own encoding, whether the next set is the same
// records in another object or other records.
TEST_F(DBProviderTest, TheNextSetIsStoredAsItsOwnEncoding) {
  const auto& cdc = crypto::encoding::amino::Codec();
  auto same = std::make_shared<types::ValidatorSet>(*set_);  // equal records, other objects
  auto moved = std::make_shared<types::ValidatorSet>(*set_);
  moved->IncrementProposerPriority(1);  // other priorities and proposer
  for (const auto& next : {set_, same, moved}) {
    auto fc = At(7);
    fc.NextValidators = next;
    ASSERT_FALSE(provider_->SaveFullCommit(fc));
    auto stored = errors::Must(db_->Get(ValidatorSetKey("test-chain", 8)));
    EXPECT_EQ(stored.vec(), errors::Must(cdc.MarshalBinaryLengthPrefixed(*next)));
    stored = errors::Must(db_->Get(ValidatorSetKey("test-chain", 7)));
    EXPECT_EQ(stored.vec(), errors::Must(cdc.MarshalBinaryLengthPrefixed(*set_)));
  }
}

// A set read back is the caller's own, as decoding makes it: reading the same
// bytes again gives an equal set in other objects, whatever the first reader
// did to its copy.
TEST_F(DBProviderTest, SetsReadBackAreTheReadersOwn) {
  ASSERT_FALSE(provider_->SaveFullCommit(At(7)));
  auto first = errors::Must(provider_->ValidatorSet("test-chain", 7));
  auto second = errors::Must(provider_->ValidatorSet("test-chain", 7));
  ASSERT_NE(first, second);
  ASSERT_EQ(first->Size(), 3);
  for (int64_t i = 0; i < first->Size(); ++i) EXPECT_NE(first->Validators[i], second->Validators[i]);
  EXPECT_EQ(first->Hash(), set_->Hash());
  EXPECT_EQ(first->TotalVotingPower(), 30);
  // The decoder gives the proposer a record of its own, not one of the list.
  ASSERT_TRUE(second->Proposer);
  for (const auto& v : second->Validators) EXPECT_NE(second->Proposer, v);

  const auto& cdc = crypto::encoding::amino::Codec();
  const auto stored = errors::Must(cdc.MarshalBinaryLengthPrefixed(*first));
  first->IncrementProposerPriority(3);
  first->Validators[0]->VotingPower = 99;
  auto third = errors::Must(provider_->ValidatorSet("test-chain", 7));
  EXPECT_EQ(errors::Must(cdc.MarshalBinaryLengthPrefixed(*third)), stored);
  EXPECT_EQ(third->Hash(), set_->Hash());
  EXPECT_NE(first->Hash(), set_->Hash());
  EXPECT_EQ(second->Hash(), set_->Hash());
}

TEST_F(DBProviderTest, UnknownSetsAndTheirTexts) {
  auto set = provider_->ValidatorSet("test-chain", 4);
  EXPECT_TRUE(IsErrUnknownValidators(set.err));
  EXPECT_EQ(set.err.Text(), ": Validators are unknown or missing for chain test-chain and height 4");

  // A header whose sets went missing cannot be filled.
  ASSERT_FALSE(provider_->SaveFullCommit(At(4)));
  ASSERT_FALSE(db_->Delete(ValidatorSetKey("test-chain", 5)));
  auto fc = provider_->LatestFullCommit("test-chain", 1, 0);
  EXPECT_TRUE(IsErrUnknownValidators(fc.err)) << fc.err;
  EXPECT_TRUE(fc.value.IsEmpty());

  // A stored value that does not decode is an error, not a crash.
  ASSERT_FALSE(db_->Set(ValidatorSetKey("test-chain", 5), std::string("\x05garbage")));
  EXPECT_TRUE(provider_->LatestFullCommit("test-chain", 1, 0).err);
  ASSERT_FALSE(db_->Set(SignedHeaderKey("test-chain", 4), std::string("\x03\x01\x02\x03")));
  EXPECT_TRUE(provider_->LatestFullCommit("test-chain", 1, 0).err);
}

TEST(ErrorKinds, TextsAndRecognitionThroughWrapping) {
  auto nf = ErrCommitNotFound();
  EXPECT_EQ(nf.Text(), ": Commit not found by provider");
  EXPECT_EQ(nf.Root().Text(), "Commit not found by provider");
  EXPECT_TRUE(nf.HasStack());
  auto wrapped = errors::WrapPrefix("outer", errors::WrapPrefix("inner", nf));
  EXPECT_TRUE(IsErrCommitNotFound(wrapped));
  EXPECT_FALSE(IsErrUnknownValidators(wrapped));
  EXPECT_FALSE(IsErrCommitNotFound(errors::Error::New(": Commit not found by provider")));
  EXPECT_FALSE(IsErrCommitNotFound(errors::Error()));

  auto uv = ErrUnexpectedValidators(types::HexBytes{0xAB}, types::HexBytes{0x0c, 0xd0});
  EXPECT_EQ(uv.Text(), ": Validator set is different. Got AB want 0CD0");
  EXPECT_TRUE(IsErrUnexpectedValidators(errors::WrapPrefix("x", uv)));
}

// A member that counts lookups and can refuse saves.
class CountingStore : public PersistentProvider {
 public:
  explicit CountingStore(std::shared_ptr<DBProvider> inner) : inner_(std::move(inner)) {}
  void SetLogger(log::Logger l) override { inner_->SetLogger(l); }
  errors::Error SaveFullCommit(const FullCommit& fc) override {
    if (refuse) return errors::Error::New("disk full");
    return inner_->SaveFullCommit(fc);
  }
  errors::Result<FullCommit> LatestFullCommit(const std::string& c, int64_t lo, int64_t hi) override {
    ++lookups;
    return inner_->LatestFullCommit(c, lo, hi);
  }
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string& c, int64_t h) override {
    return inner_->ValidatorSet(c, h);
  }
  int lookups = 0;
  bool refuse = false;

 private:
  std::shared_ptr<DBProvider> inner_;
};

TEST_F(DBProviderTest, MultiProviderAsksTheMemoryStoreFirst) {
  auto mem = std::make_shared<CountingStore>(NewDBProvider("trusted.mem", cv_db::NewMemDB()));
  auto disk = std::make_shared<CountingStore>(provider_);
  auto multi = NewMultiProvider({mem, disk});
  ASSERT_FALSE(multi->SaveFullCommit(At(3)));
  ASSERT_FALSE(multi->SaveFullCommit(At(6)));

  // Exactly maxHeight from the memory store: the disk is not asked.
  EXPECT_EQ(multi->LatestFullCommit("test-chain", 1, 6).value.Height(), 6);
  EXPECT_EQ(disk->lookups, 0);
  // Otherwise both are asked and the higher one wins.
  EXPECT_EQ(multi->LatestFullCommit("test-chain", 1, 0).value.Height(), 6);
  EXPECT_EQ(disk->lookups, 1);
  ASSERT_FALSE(disk->SaveFullCommit(At(8)));
  EXPECT_EQ(multi->LatestFullCommit("test-chain", 1, 0).value.Height(), 8);
  EXPECT_TRUE(IsErrCommitNotFound(multi->LatestFullCommit("test-chain", 9, 0).err));

  // A failing member stops the save; the members before it keep it.
  disk->refuse = true;
  EXPECT_EQ(multi->SaveFullCommit(At(10)).Text(), "disk full");
  EXPECT_EQ(mem->LatestFullCommit("test-chain", 10, 10).value.Height(), 10);

  // Sets: the first member that has one; else the kind, not the members' errors.
  EXPECT_FALSE(multi->ValidatorSet("test-chain", 9).err);
  EXPECT_TRUE(IsErrUnknownValidators(multi->ValidatorSet("test-chain", 40).err));
}

}  // namespace
}  // namespace zyx::vestragraph::lite
