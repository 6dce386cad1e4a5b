/*
 * Pins the result hashing and the key, validator and receipt conversions down to exact bytes and
 * error texts, and checks which failures throw and which return an error. The key and validator
 * tests feed the output of one converter into the other and compare with the start; the receipt
 * test goes one way, since receipts have no conversion back.
 */
#include "core/consensus/vestragraph/types/protobuf.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/results.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"

namespace zyx::vestragraph::types {
namespace {

using testing::KeyFromSeed;

TEST(ResultsTest, BytesAndHash) {
  abci::types::ResponseDeliverTx ok;
  // Success without data encodes to no bytes, so the tree has one empty leaf and its root is the
  // SHA-256 of the 0x00 leaf prefix alone.
  EXPECT_EQ(NewResults({ok}).Hash(), crypto::merkle::Sha256(std::vector<uint8_t>{0x00}));
  EXPECT_TRUE(NewResults({}).Hash().empty());

  abci::types::ResponseDeliverTx a, b;
  a.Code = b.Code = 3;
  a.Data = b.Data = std::vector<uint8_t>{0xAB};
  // Log and GasUsed differ between the two responses but must not reach the encoding, or the
  // equality below fails.
  a.Log = "one";
  b.Log = "two";
  a.GasUsed = 7;
  const auto ra = NewResults({a}), rb = NewResults({b});
  EXPECT_EQ(ra.items[0].Bytes(), rb.items[0].Bytes());
  // Field 1 as a varint (0x08, 3), then field 2 with its length (0x12, 1, 0xAB).
  EXPECT_EQ(ra.items[0].Bytes(), (std::vector<uint8_t>{0x08, 0x03, 0x12, 0x01, 0xAB}));
  EXPECT_EQ(ra.items[0], (ABCIResult{3, HexBytes({0xAB})}));
}

TEST(ConversionTest, PubKeysBothWaysWithSizeErrors) {
  struct Case {
    std::string type;
    size_t len;
    std::string want_err;
  };
  // Rows without an error text must survive the round trip. The size rows miss by one byte, and
  // "Ed25519" shows that type names match by exact case.
  const Case cases[] = {
      {"ed25519", 32, ""},
      {"sr25519", 32, ""},
      {"secp256k1", 33, ""},
      {"ed25519", 31, "invalid size for PubKeyEd25519. Got 31, expected 32"},
      {"sr25519", 33, "invalid size for PubKeySr25519. Got 33, expected 32"},
      {"secp256k1", 32, "invalid size for PubKeySecp256k1. Got 32, expected 33"},
      {"Ed25519", 32, "unknown pubkey type Ed25519"},
      {"", 0, "unknown pubkey type "},
  };
  for (const auto& c : cases) {
    abci::types::PubKey pk;
    pk.Type = c.type;
    std::vector<uint8_t> data(c.len);
    // Each byte differs from its neighbours, so a shifted copy would show. Starting at 2 also
    // gives the 33-byte key a valid compressed-point prefix.
    for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<uint8_t>(i + 2);
    pk.Data = data;
    auto key = pb2cv.PubKey(pk);
    if (!c.want_err.empty()) {
      EXPECT_EQ(key.err.Text(), c.want_err);
      continue;
    }
    ASSERT_FALSE(key.err) << c.type;
    const auto back = cv2pb.PubKey(key.value);
    EXPECT_EQ(back.Type, c.type);
    EXPECT_EQ(*back.Data, data);
  }
  EXPECT_THROW(cv2pb.PubKey(nullptr), errors::Panic);
  // Refused for its class alone; it needs no member keys.
  auto multi = std::make_shared<crypto::multisig::PubKeyMultisigThreshold>();
  EXPECT_THROW(cv2pb.PubKey(multi), errors::Panic);
}

TEST(ConversionTest, ValidatorSetRoundTrip) {
  auto set = NewValidatorSet(
      {testing::Val(*KeyFromSeed(1), 10), testing::Val(*KeyFromSeed(2), 20), testing::Val(*KeyFromSeed(3), 30)});
  const auto updates = cv2pb.ValidatorUpdates(*set);
  ASSERT_EQ(updates.size(), 3u);
  auto vals = pb2cv.ValidatorUpdates(updates);
  ASSERT_FALSE(vals.err);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(vals.value[i]->Address, set->Validators[i]->Address);
    EXPECT_TRUE(vals.value[i]->PubKey->Equals(*set->Validators[i]->PubKey));
    EXPECT_EQ(vals.value[i]->VotingPower, set->Validators[i]->VotingPower);
    // An update carries no priority, so rebuilt validators start at 0 whatever the set holds.
    EXPECT_EQ(vals.value[i]->ProposerPriority, 0);
  }
  auto bad = updates;
  // The middle entry is broken so that one good key is converted before the failure; the returned
  // list must still be empty.
  bad[1].PubKey.Type = "nope";
  auto refused = pb2cv.ValidatorUpdates(bad);
  EXPECT_EQ(refused.err.Text(), "unknown pubkey type nope");
  EXPECT_TRUE(refused.value.empty());
}

TEST(ConversionTest, ReceiptsFromPeersReturnErrors) {
  const auto key = KeyFromSeed(4)->PubKey();
  Receipts rs{std::make_shared<Receipt>(Receipt{HexBytes(key->Bytes()), 5, 6})};
  auto pb = cv2pb.Receipts(rs);
  ASSERT_FALSE(pb.err);
  ASSERT_EQ(pb.value.size(), 1u);
  EXPECT_EQ(pb.value[0].PubKey.Type, "ed25519");
  EXPECT_EQ(pb.value[0].EventCnt, 5);
  EXPECT_EQ(pb.value[0].TxCnt, 6);
  EXPECT_TRUE(cv2pb.Receipts({}).value.empty());

  rs.push_back(std::make_shared<Receipt>(Receipt{HexBytes({0x01, 0x02, 0x03}), 1, 1}));
  auto bad = cv2pb.Receipts(rs);
  // Only the first 37 characters, the text up to the colon, are compared; the rest comes from the
  // decoder.
  EXPECT_EQ(bad.err.Text().substr(0, 37), "receipt 1: undecodable validator key:");
  rs.back() = nullptr;
  EXPECT_EQ(cv2pb.Receipts(rs).err.Text(), "receipt 1 is absent");
  auto multi = std::make_shared<crypto::multisig::PubKeyMultisigThreshold>();
  // Given a threshold and a real member key so that its bytes decode and the failure comes from
  // the type check, not from decoding.
  multi->K = 1;
  multi->PubKeys = {key};
  rs.back() = std::make_shared<Receipt>(Receipt{HexBytes(multi->Bytes()), 1, 1});
  EXPECT_EQ(cv2pb.Receipts(rs).err.Text().substr(0, 32), "receipt 1: unknown pubkey type: ");
}

}  // namespace
}  // namespace zyx::vestragraph::types
