/*
 * Tests the list's root and lookups, then the proofs of a seven-item list: one intact proof per
 * position, followed by copies of a single proof, each damaged differently.
 */
#include "core/consensus/vestragraph/types/tx.h"

#include <gtest/gtest.h>

#include "libs/crypto/merkle/hash.h"

namespace zyx::vestragraph::types {
namespace {

namespace merkle = crypto::merkle;

Tx T(std::string s) { return Tx(std::vector<uint8_t>(s.begin(), s.end())); }

TEST(TxsTest, HashesAndLookups) {
  EXPECT_TRUE(Txs{}.Hash().empty());
  const Txs one{T("a")};
  // A one-item root is the hash of a zero byte followed by the transaction's own hash, so the
  // bytes are hashed twice.
  std::vector<uint8_t> leaf{0x00};
  const auto h = T("a").Hash();
  leaf.insert(leaf.end(), h.begin(), h.end());
  EXPECT_EQ(one.Hash(), merkle::Sha256(leaf));
  EXPECT_EQ(T("a").String(), "Tx{61}");

  // "a" stands twice, so its lookups must give the first place, 0.
  const Txs txs{T("a"), T("b"), T("a")};
  EXPECT_EQ(txs.Index(T("a")), 0);
  EXPECT_EQ(txs.Index(T("b")), 1);
  EXPECT_EQ(txs.Index(T("z")), -1);
  EXPECT_EQ(txs.IndexByHash(T("a").Hash()), 0);
  EXPECT_EQ(txs.IndexByHash(T("b").Hash()), 1);
  const auto hb = T("b").Hash();
  EXPECT_EQ(txs.IndexByHash(std::vector<uint8_t>(hb.begin(), hb.begin() + 20)), -1);
  EXPECT_EQ(txs.Body()[1], std::vector<uint8_t>{'b'});
}

TEST(TxProofTest, ProofsValidateAndFailInOrder) {
  Txs txs;
  for (int i = 0; i < 7; ++i) txs.items.push_back(T("tx" + std::to_string(i)));
  const auto root = txs.Hash();
  for (int64_t i = 0; i < 7; ++i) {
    const TxProof p = txs.Proof(i);
    EXPECT_EQ(p.RootHash.Bytes(), root);
    EXPECT_EQ(p.Proof.Total, 7);
    EXPECT_EQ(p.Proof.Index, i);
    EXPECT_FALSE(p.Validate(root)) << i;
  }
  const TxProof good = txs.Proof(3);
  EXPECT_EQ(good.Validate(std::vector<uint8_t>(32, 0)).Text(), "proof matches different data hash");
  TxProof p = good;
  p.Data = T("forged");
  EXPECT_EQ(p.Validate(root).Text(), "proof is not internally consistent");
  p = good;
  // Both fields are wrong here; getting the index message shows that the sign is tested before the
  // total.
  p.Proof.Index = -1;
  p.Proof.Total = 0;
  EXPECT_EQ(p.Validate(root).Text(), "proof index cannot be negative");
  p = good;
  p.Proof.Total = 0;
  EXPECT_EQ(p.Validate(root).Text(), "proof total must be positive");
  p = good;
  // Without its aunts, the leaf of a seven-item tree cannot be led up to the root.
  p.Proof.Aunts.clear();
  EXPECT_EQ(p.Validate(root).Text(), "proof is not internally consistent");
  // The positions run from 0 to 6, so 7 is the first one past the end.
  EXPECT_THROW(txs.Proof(7), errors::Panic);
  EXPECT_THROW(txs.Proof(-1), errors::Panic);
}

}  // namespace
}  // namespace zyx::vestragraph::types
