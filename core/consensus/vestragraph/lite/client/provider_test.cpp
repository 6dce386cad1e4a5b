/*
 * Tests the provider against a fake node that serves a chain of five heights, all with the same
 * validator set of three keys. Requests go through a real client to the fake node, so the tests
 * can check both the results and the parameters that were sent. Where a fault is wanted, a test
 * either edits the served chain or replaces the node's answer for one method, leaving the other
 * methods to answer from the chain.
 */
#include "core/consensus/vestragraph/lite/client/provider.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/lite/client/testnode/chain_node.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace zyx::vestragraph::lite::client {
namespace {

const std::string kChain = "test-chain";

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterCodecs();
    testing::Chain chain(kChain);
    for (int i = 0; i < 5; ++i) chain.Add(set_, keys_);
    node_ = std::make_unique<testing::ChainNode>(std::move(chain));
    provider_ = NewProvider(kChain, node_->Client());
  }

  std::vector<testing::Key> keys_ = testing::Keys(1, 3);
  types::ValidatorSetPtr set_ = testing::SetOf(keys_);
  std::unique_ptr<testing::ChainNode> node_;
  std::shared_ptr<Provider> provider_;
};

TEST_F(ProviderTest, LatestFullCommitNeverAsksTheNewestHeight) {
  // Latest 5: no upper bound and bounds above 4 both give 4.
  for (int64_t max : {0, 5, 9}) {
    auto fc = provider_->LatestFullCommit(kChain, 1, max);
    ASSERT_FALSE(fc.err) << fc.err;
    EXPECT_EQ(fc.value.Height(), 4);
    EXPECT_FALSE(fc.value.ValidateFull(kChain));
    // The same set is added at each height, so the next validators equal those of the commit's own
    // height.
    EXPECT_EQ(fc.value.NextValidators->Hash(), set_->Hash());
  }
  // A bound below 4 is used as it stands.
  EXPECT_EQ(provider_->LatestFullCommit(kChain, 2, 2).value.Height(), 2);
  // minHeight equal to the latest: the answer lies below it.
  EXPECT_EQ(provider_->LatestFullCommit(kChain, 5, 0).value.Height(), 4);
  // The last request comes from the lookup just above; the height travels as a JSON string.
  EXPECT_EQ(node_->Node().Requests("commit").back().params, R"({"height":"4"})");
}

TEST_F(ProviderTest, Texts) {
  EXPECT_EQ(provider_->LatestFullCommit("other", 1, 1).err.Text(), "expected chainID test-chain, got other");
  EXPECT_EQ(provider_->LatestFullCommit(kChain, 3, 2).err.Text(),
            "need maxHeight == 0 or minHeight <= maxHeight, got min 3 and max 2");
  EXPECT_EQ(provider_->LatestFullCommit(kChain, 6, 0).err.Text(), "provider is at 5 but require minHeight=6");
  EXPECT_EQ(provider_->ValidatorSet("other", 1).err.Text(), "expected chainID test-chain, got other");
  EXPECT_EQ(provider_->ValidatorSet(kChain, 0).err.Text(), "expected height >= 1, got height 0");
  EXPECT_EQ(provider_->SignedBlock("other", 1).err.Text(), "expected chainID test-chain, got other");
  EXPECT_EQ(node_->Calls("status"), 1u);  // only the third asked the node
}

TEST_F(ProviderTest, EveryValidatorQueryFailureIsUnknownValidators) {
  node_->Node().AnswerError("validators", -32603, "Internal error", "boom");
  auto set = provider_->ValidatorSet(kChain, 3);
  EXPECT_TRUE(IsErrUnknownValidators(set.err));
  EXPECT_EQ(set.err.Text(), ": Validators are unknown or missing for chain test-chain and height 3");
  // Only the validators answer was replaced, so status and commit still succeed and the failure
  // arises while the full commit is being filled.
  EXPECT_TRUE(IsErrUnknownValidators(provider_->LatestFullCommit(kChain, 1, 0).err));
  // Height 4 is that of the commit itself: the first failed query ends the lookup before height 5
  // is asked for.
  EXPECT_EQ(node_->Node().Requests("validators").back().params, R"({"height":"4","page":"0","per_page":"0"})");
}

TEST_F(ProviderTest, AValidatorListThatFormsNoSetIsAnError) {
  auto v = std::make_shared<types::Validator>(keys_[0]->PubKey(), 10);
  node_->Edit([&](testing::Chain& c) {
    auto bad = std::make_shared<types::ValidatorSet>();
    // The list is written straight into the field so that the duplicate gets into the set; the
    // node then reports it for height 2.
    bad->Validators = {v, v};
    c.Report(2, bad);
  });
  auto set = provider_->ValidatorSet(kChain, 2);
  ASSERT_TRUE(set.err);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(set.err.Text().rfind("the node's validators at height 2 do not form a set: duplicate entry", 0), 0u)
      << set.err;
}

TEST_F(ProviderTest, ACommitWithoutHeaderIsAnError) {
  node_->Node().Answer("commit", R"({"signed_header":{"header":null,"commit":null},"canonical":true})");
  EXPECT_EQ(provider_->LatestFullCommit(kChain, 1, 0).err.Text(), "the node's commit carries no header");
}

TEST_F(ProviderTest, SignedBlockCarriesTheSignatures) {
  auto b = provider_->SignedBlock(kChain, 3);
  ASSERT_FALSE(b.err) << b.err;
  // One signature for each of the three keys.
  EXPECT_EQ(b.value->Signatures.size(), 3u);
  EXPECT_FALSE(set_->CheckBlock(*b.value));
  // Height 9 lies above the chain, so the node itself answers with an error; the null block below
  // is a successful reply that the provider has to refuse.
  EXPECT_TRUE(provider_->SignedBlock(kChain, 9).err);
  node_->Node().Answer("block", R"({"block_hash":"","block":null})");
  EXPECT_EQ(provider_->SignedBlock(kChain, 3).err.Text(), "the node has no block at height 3");
}

}  // namespace
}  // namespace zyx::vestragraph::lite::client
