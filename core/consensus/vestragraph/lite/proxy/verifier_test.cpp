/*
 * Tests the verifier set-up and the certification calls against a chain node run by the test.
 * Serve builds a chain and a client for it, and has to come before Open, which builds a verifier
 * over the test's temporary directory. Later Open calls in one test therefore meet the store that
 * earlier ones left. Tests count the node's calls to tell what came from the store, and edit the
 * chain or its answers to bring about refusals.
 */
#include "core/consensus/vestragraph/lite/proxy/verifier.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/lite/client/testnode/chain_node.h"
#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::lite::proxy {
namespace {

const std::string kChain = "test-chain";
// Two attempts a millisecond apart keep the tests with missing signatures short, and the 2 shows
// up in the expected error text.
const SignatureWait kQuick{2, std::chrono::milliseconds(1)};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RegisterCodecs(); }

  // A node serving `heights` heights named by set_ and signed by keys_.
  void Serve(int heights, std::vector<testing::Key> signers_of_1 = {}) {
    testing::Chain chain(kChain);
    // signers_of_1 replaces the signers of the first height alone, the one that seeds the store;
    // an empty list means keys_ sign it too.
    for (int i = 0; i < heights; ++i) chain.Add(set_, i == 0 && !signers_of_1.empty() ? signers_of_1 : keys_);
    node_ = std::make_unique<testing::ChainNode>(std::move(chain));
    client_ = node_->Client();
  }
  errors::Result<std::shared_ptr<DynamicVerifier>> Open() {
    return NewVerifier(kChain, root_.path() + "/" + kChain + "/.lite_verifier", client_, log::Logger(), 10, kQuick);
  }
  // Sums four request kinds, so an unchanged total shows that none of them was sent.
  size_t NodeCalls() {
    return node_->Calls("status") + node_->Calls("commit") + node_->Calls("validators") + node_->Calls("block");
  }

  testing::TempDir root_;
  std::vector<testing::Key> keys_ = testing::Keys(1, 4);
  types::ValidatorSetPtr set_ = testing::SetOf(keys_);
  std::unique_ptr<testing::ChainNode> node_;
  std::shared_ptr<rpc::client::HTTP> client_;
};

TEST_F(ProxyTest, SeedsFromTheNodeOnceAndKeepsItOnDisk) {
  Serve(5);
  {
    // The inner scope destroys the first verifier, which frees the on-disk store for the second
    // Open.
    auto v = Open();
    ASSERT_FALSE(v.err) << v.err;
    EXPECT_EQ(v.value->LastTrustedHeight().value, 1);
    EXPECT_EQ(node_->Calls("block"), 1u);  // the seed's signatures were checked
  }
  // The store exists for the chain: the node is not contacted at all.
  const size_t before = NodeCalls();
  auto v = Open();
  ASSERT_FALSE(v.err) << v.err;
  EXPECT_EQ(NodeCalls(), before);
  EXPECT_EQ(v.value->LastTrustedHeight().value, 1);
}

TEST_F(ProxyTest, EmptyNodeCannotSeed) {
  Serve(0);
  EXPECT_EQ(Open().err.Text(), "fetching source full commit @ height 1: provider is at 0 but require minHeight=1");
}

TEST_F(ProxyTest, SeedWithoutItsOwnSignaturesIsRefused) {
  // One of four validators signs height 1. For this set the count must pass 2, so three signatures
  // are needed and one falls short.
  Serve(5, {keys_[0]});
  auto v = Open();
  EXPECT_EQ(v.err.Text(),
            "checking source full commit @ height 1: signatures of height 1 not complete after 2 attempts: Not "
            "enough valid signatures: got 1, need bigger than 2");
  EXPECT_FALSE(v.value);
  // Nothing was stored: the next set-up asks the node again.
  const size_t before = node_->Calls("commit");
  EXPECT_TRUE(Open().err);
  EXPECT_GT(node_->Calls("commit"), before);
}

TEST_F(ProxyTest, SecondOpenOfTheTrustDatabaseIsAnError) {
  Serve(5);
  auto first = Open();
  ASSERT_FALSE(first.err) << first.err;
  auto second = Open();
  ASSERT_TRUE(second.err);
  // rfind with position 0 matches at the start only, so this tests the prefix and leaves the rest
  // of the wording open.
  EXPECT_EQ(second.err.Text().rfind("Error initializing DB: ", 0), 0u) << second.err;
  EXPECT_FALSE(second.value);
  // Once the first is gone the store opens again.
  first.value.reset();
  EXPECT_FALSE(Open().err);
}

TEST_F(ProxyTest, GetCertifiedCommitCertifiesAndStores) {
  Serve(5);
  auto v = errors::Must(Open());
  // Height 4 has the same set as the seed at 1, so it is certified directly, without heights 2 and
  // 3.
  auto sh = GetCertifiedCommit(4, *client_, *v);
  ASSERT_FALSE(sh.err) << sh.err;
  EXPECT_EQ(sh.value.Header->Height, 4);
  EXPECT_EQ(v->LastTrustedHeight().value, 4);
  EXPECT_EQ(node_->Node().Requests("commit").back().params, R"({"height":"4"})");
}

TEST_F(ProxyTest, GetCertifiedCommitBridgesAChangeAndRefusesAForgery) {
  Serve(3);
  auto v = errors::Must(Open());
  // Height 4 adds two validators, signed by all six; height 5 names a set
  // of strangers that only they signed.
  auto grown_keys = testing::Concat(keys_, testing::Keys(41, 2));
  auto strangers = testing::Keys(61, 4);
  node_->Edit([&](testing::Chain& c) {
    c.Add(testing::SetOf(grown_keys), grown_keys);
    c.Add(testing::SetOf(strangers), strangers);
    c.Add(testing::SetOf(strangers), strangers);
  });
  // The trusted set of height 1 has four members who all signed height 4, and 4 is more than 2, so
  // the change is bridged in one step.
  ASSERT_FALSE(GetCertifiedCommit(4, *client_, *v).err);
  // Height 5 follows the trusted height 4 directly, which leaves no height in between to bridge
  // from, so the missing signatures end in an error.
  auto forged = GetCertifiedCommit(5, *client_, *v);
  ASSERT_TRUE(forged.err);
  EXPECT_EQ(forged.err.Text().rfind("validator set change at height 5 is not signed by the trusted validators of "
                                    "height 4",
                                    0),
            0u)
      << forged.err;
  EXPECT_EQ(v->LastTrustedHeight().value, 4);
}

TEST_F(ProxyTest, GetCertifiedCommitTexts) {
  Serve(5);
  auto v = errors::Must(Open());
  // The node answers another height than asked.
  node_->Node().AnswerWith("commit", [&](const std::string&) {
    testing::Chain c(kChain);
    c.Add(set_, keys_);
    c.Add(set_, keys_);
    auto cdc = std::make_shared<amino::Codec>();
    rpc::core::types::RegisterAmino(*cdc);
    return testing::Reply::Result(errors::Must(amino::json::MarshalJSON(
        *cdc, rpc::core::types::NewResultCommit(c.At(2).shdr.Header, c.At(2).shdr.Commit, true))));
  });
  EXPECT_EQ(GetCertifiedCommit(3, *client_, *v).err.Text(), "height mismatch: want 3 got 2");
  node_->Node().AnswerError("commit", -32603, "Internal error", "boom");
  EXPECT_EQ(GetCertifiedCommit(3, *client_, *v).err.Text(), "Commit: RPC error -32603 - Internal error: boom");
}

TEST_F(ProxyTest, MissingTrustedCommitArrivesAsTheCause) {
  Serve(5);
  auto trusted = NewDBProvider("trusted.mem", state_db::cv_db::NewMemDB());
  // Building the verifier directly skips the seeding in NewVerifier, so the trusted store stays
  // empty.
  DynamicVerifier v(kChain, trusted, client::NewProvider(kChain, client_));
  auto sh = GetCertifiedCommit(3, *client_, v);
  EXPECT_TRUE(IsErrCommitNotFound(sh.err)) << sh.err;
}

TEST_F(ProxyTest, ValidateHeaderAndBlock) {
  testing::Chain chain(kChain);
  chain.Add(set_, keys_);
  chain.Add(set_, keys_);
  const auto& shdr = chain.At(2).shdr;
  auto block = chain.At(2).block;
  EXPECT_FALSE(ValidateHeader(block->Header.get(), shdr));
  EXPECT_FALSE(ValidateBlock(block.get(), shdr));

  EXPECT_EQ(ValidateHeader(nullptr, shdr).Text(), "expecting a non-nil Header");
  EXPECT_EQ(ValidateHeader(block->Header.get(), types::SignedHeader{}).Text(), "unexpected empty SignedHeader");
  EXPECT_EQ(ValidateHeader(chain.At(1).block->Header.get(), shdr).Text(), "header heights mismatched");
  // The copy keeps the height, so the check gets past the height comparison and fails on the hash.
  auto changed = *block->Header;
  changed.AppHash = types::HexBytes{0x01};
  EXPECT_EQ(ValidateHeader(&changed, shdr).Text(), "headers don't match");

  EXPECT_EQ(ValidateBlock(nullptr, shdr).Text(), "expecting a non-nil Block");
  types::Block altered;
  // Sharing the real header lets the header check pass, so the changed transactions are what
  // fails.
  altered.Header = block->Header;
  altered.Body = types::Txs{types::Tx(std::vector<uint8_t>{'e', 'v', 'i', 'l'})};
  EXPECT_EQ(ValidateBlock(&altered, shdr).Text(), "data hash doesn't match header");
  types::Block headless;
  EXPECT_EQ(ValidateBlock(&headless, shdr).Text(), "expecting a non-nil Header");
}

}  // namespace
}  // namespace zyx::vestragraph::lite::proxy
