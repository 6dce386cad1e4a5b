/*
 * Pins the stored byte form of the four key entry kinds and what their accessors return. Fixed
 * public keys go into the entry constructors, marshalInfo's output is compared with literal hex,
 * and unmarshalInfo must rebuild an entry that encodes to the same bytes. Damaged input must give
 * plain errors. A golden string that has to change means entries already stored no longer match
 * the code.
 */
#include "framework/chain-app/crypto/keys/info.h"

#include <gtest/gtest.h>

#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::crypto::keys {
namespace {

using ::zyx::testsupport::Hex;

// An ed25519 public key with bytes 01 02 ... 20, stored as
// 033a1ed5 20 <32 bytes>.
PubKeyPtr FixedPub() {
  auto pub = std::make_shared<::zyx::crypto::ed25519::PubKeyEd25519>();
  for (size_t i = 0; i < pub->bytes.size(); ++i) pub->bytes[i] = static_cast<uint8_t>(i + 1);
  return pub;
}
// The 4-byte type prefix, the length 0x20 and 32 key bytes make 37 bytes, hence the length 0x25
// before each use of this string below.
const std::string kPubHex =
    "033a1ed520"
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

PubKeyPtr FixedMulti() {
  auto multi = std::make_shared<::zyx::crypto::multisig::PubKeyMultisigThreshold>();
  multi->K = 1;
  multi->PubKeys = {FixedPub()};
  return multi;
}

TEST(InfoTest, GoldenBytesAndRoundTrips) {
  // 0x22 is field 4 with wire type 2 (4 * 8 + 2 = 34), and 09 is the text's length. In the offline
  // entry the algorithm is field 3, so that case spells out 1a09 instead.
  const std::string secp =
      "2209"
      "736563703235366b31";  // field 4, "secp256k1"
  // Each golden string opens with the length of what follows it, then a 4-byte type prefix. For
  // "local" that is 4 + 3 (name) + 39 (public key) + 3 (armor) + 11 (algorithm) = 60 = 0x3c. Zero
  // and empty fields are left out: without armor the length is 57 = 0x39, and the ledger path
  // 082c1076 holds only 44 and 118.
  struct Case {
    std::string name;
    InfoPtr info;
    std::string golden;
  } cases[] = {
      {"local", newLocalInfo("a", FixedPub(), "x", "secp256k1"),
       "3c"
       "0dad153d"
       "0a0161"
       "1225" +
           kPubHex + "1a0178" + secp},
      {"local without armor", newLocalInfo("a", FixedPub(), "", "secp256k1"),
       "39"
       "0dad153d"
       "0a0161"
       "1225" +
           kPubHex + secp},
      {"ledger", newLedgerInfo("a", FixedPub(), hd::NewFundraiserParams(0, 118, 0), "secp256k1"),
       "3f"
       "a08cb0fb"
       "0a0161"
       "1225" +
           kPubHex + "1a04082c1076" + secp},
      {"offline", newOfflineInfo("a", FixedPub(), "secp256k1"),
       "39"
       "1f4d3ed6"
       "0a0161"
       "1225" +
           kPubHex + "1a09736563703235366b31"},
      {"multi", NewMultiInfo("a", FixedMulti()),
       "63"
       "34878fb8"
       "0a0161"
       "122d"
       "98cc580b"
       "0801"
       "1225" +
           kPubHex +
           "1801"
           "2229"
           "0a25" +
           kPubHex + "1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bz = marshalInfo(c.info);
    EXPECT_EQ(Hex(bz), c.golden);

    auto back = unmarshalInfo(bz);
    ASSERT_FALSE(back.err) << back.err.Text();
    ASSERT_NE(back.value, nullptr);
    EXPECT_EQ(back.value->GetType(), c.info->GetType());
    EXPECT_EQ(back.value->GetName(), "a");
    EXPECT_EQ(back.value->GetAlgo(), c.info->GetAlgo());
    EXPECT_TRUE(back.value->GetPubKey()->Equals(*c.info->GetPubKey()));
    EXPECT_EQ(back.value->GetAddress(), c.info->GetAddress());
    EXPECT_EQ(back.value->GetAddress().Bytes(), c.info->GetPubKey()->Address().Bytes());
    // Encoding the decoded entry again catches a lost field that the accessors above do not show,
    // such as the armor.
    EXPECT_EQ(Hex(marshalInfo(back.value)), c.golden);
  }
}

TEST(InfoTest, KindOperations) {
  auto local = newLocalInfo("k", FixedPub(), "armor", "secp256k1");
  auto ledger = newLedgerInfo("k", FixedPub(), hd::NewFundraiserParams(2, 118, 7), "secp256k1");
  auto offline = newOfflineInfo("k", FixedPub(), "ed25519");
  auto multi = NewMultiInfo("k", FixedMulti());

  EXPECT_EQ(String(local->GetType()), "local");
  EXPECT_EQ(String(ledger->GetType()), "ledger");
  EXPECT_EQ(String(offline->GetType()), "offline");
  EXPECT_EQ(String(multi->GetType()), "multi");
  EXPECT_EQ(String(static_cast<KeyType>(4)), "");

  EXPECT_EQ(offline->GetAlgo(), "ed25519");
  EXPECT_EQ(multi->GetAlgo(), "multi");
  EXPECT_EQ(multi->Threshold, 1u);
  ASSERT_EQ(multi->PubKeys.size(), 1u);
  EXPECT_EQ(multi->PubKeys[0].Weight, 1u);

  auto path = ledger->GetPath();
  ASSERT_FALSE(path.err);
  EXPECT_EQ(path.value, hd::NewFundraiserParams(2, 118, 7));
  for (const Info* info : std::initializer_list<const Info*>{local.get(), offline.get(), multi.get()}) {
    auto none = info->GetPath();
    EXPECT_EQ(none.err.Text(), "BIP44 Paths are not available for this type");
    EXPECT_FALSE(none.err.HasStack());
  }

  // Only a multisig key makes a multisig entry.
  EXPECT_THROW(NewMultiInfo("k", FixedPub()), errors::Panic);
}

TEST(InfoTest, BadStoredBytesAreErrors) {
  std::vector<uint8_t> good = marshalInfo(newOfflineInfo("a", FixedPub(), "secp256k1"));
  EXPECT_EQ(unmarshalInfo({}).err.Text(), "UnmarshalBinaryLengthPrefixed cannot decode empty bytes");

  // The length byte still says 57 while only 56 bytes follow.
  std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> unknown_prefix = good;
  // Index 0 is the length, so this changes the first byte of the type prefix, from 0x1f to 0xe0.
  unknown_prefix[1] ^= 0xff;
  std::vector<uint8_t> pub_only = ::zyx::crypto::secp256k1::GenPrivKey().PubKey()->Bytes();
  // A correctly framed public key, which is not an Info. One byte serves as its length because the
  // size is below 128.
  pub_only.insert(pub_only.begin(), static_cast<uint8_t>(pub_only.size()));
  for (const auto& bz : {short_by_one, trailing, unknown_prefix, pub_only}) {
    auto got = unmarshalInfo(bz);
    EXPECT_TRUE(got.err) << Hex(bz);
    EXPECT_EQ(got.value, nullptr);
  }
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
