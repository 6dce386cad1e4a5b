/*
 * Checks the Ethereum-style keys from derivation to use inside other packages. Most cases start
 * from one fixed private key, so addresses and encoded prefixes can be compared with known values.
 * The later cases register the key types with the key-encoding and multisig packages, then pass
 * keys and signatures through those.
 */
#include "chain/crypto/keys.h"

#include <gtest/gtest.h>

#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::crypto {
namespace {

using testsupport::FromHex;
using testsupport::Hex;

// The EIP-155 example key 0x4646...46.
PrivKeySecp256k1 KeyOf46() { return PrivKeySecp256k1(std::vector<uint8_t>(32, 0x46)); }

TEST(EthKeys, PublicKeyAddressAndCodecForms) {
  const auto priv = KeyOf46();
  const auto pub = priv.PubKey();
  const auto& eth = dynamic_cast<const PubKeySecp256k1&>(*pub);
  ASSERT_EQ(eth.bytes.size(), 65u);
  EXPECT_EQ(eth.bytes[0], 0x04);
  // The sender of the EIP-155 example transaction.
  EXPECT_EQ(Hex(pub->Address()), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");

  const auto pb = priv.Bytes();
  // 4 prefix bytes, 1 length byte and 32 key bytes make 37; the length byte is 0x20, the last of
  // the five compared below.
  ASSERT_EQ(pb.size(), 37u);
  EXPECT_EQ(Hex(std::span(pb).first(5)), "ae5bcfae20");
  const auto kb = pub->Bytes();
  // 4 + 1 + 65 = 70, with 0x41 as the length byte for 65.
  ASSERT_EQ(kb.size(), 70u);
  EXPECT_EQ(Hex(std::span(kb).first(5)), "f1658e3241");
}

TEST(EthKeys, SignAndVerify) {
  const auto priv = KeyOf46();
  const auto pub = priv.PubKey();
  const std::vector<uint8_t> msg = {'h', 'e', 'l', 'l', 'o'};
  auto sig = priv.Sign(msg);
  ASSERT_FALSE(sig.err) << sig.err.Text();
  ASSERT_EQ(sig.value.size(), 65u);
  // Byte 64 is the recovery id, after R in bytes 0 to 31 and S in bytes 32 to 63.
  EXPECT_LE(sig.value[64], 1);
  EXPECT_TRUE(pub->VerifyBytes(msg, sig.value));
  EXPECT_TRUE(pub->VerifyBytes(msg, std::span(sig.value).first(64)));
  // Deterministic nonce: the same signature again.
  EXPECT_EQ(priv.Sign(msg).value, sig.value);

  // The recovery byte plays no part.
  auto other_v = sig.value;
  // Turns an id of 0 into 0x7F and 1 into 0x7E, so the byte always changes and is no longer a
  // plausible id.
  other_v[64] ^= 0x7F;
  EXPECT_TRUE(pub->VerifyBytes(msg, other_v));

  auto flipped = msg;
  flipped[0] ^= 1;
  EXPECT_FALSE(pub->VerifyBytes(flipped, sig.value));

  // N - S: the same signature in its high-S form is refused.
  const auto& n = zyx::crypto::secp256k1::GroupOrder();
  auto high = sig.value;
  int borrow = 0;
  // Big-endian subtraction, from the last byte to the first. Where a digit goes negative, 256 is
  // added and 1 is carried to the next: 0x41 - 0x50 is -15, stored as 241 with a borrow of 1.
  for (int i = 31; i >= 0; --i) {
    int d = int(n[i]) - int(sig.value[32 + i]) - borrow;
    borrow = d < 0;
    high[32 + i] = uint8_t(d + (borrow << 8));
  }
  EXPECT_FALSE(pub->VerifyBytes(msg, high));

  // Neither 63 bytes nor none passes the length check, so these are refused before any curve
  // arithmetic.
  EXPECT_FALSE(pub->VerifyBytes(msg, std::span(sig.value).first(63)));
  EXPECT_FALSE(pub->VerifyBytes(msg, {}));
  // The length and the leading 0x04 are both right here, so a check of the key's shape alone would
  // not refuse it.
  PubKeySecp256k1 broken(std::vector<uint8_t>(65, 0x04));
  EXPECT_FALSE(broken.VerifyBytes(msg, sig.value));
}

TEST(EthKeys, InvalidPrivateKeys) {
  const auto& n = zyx::crypto::secp256k1::GroupOrder();
  std::vector<uint8_t> n_minus_1(n.begin(), n.end());
  // The group order ends in 0x41, so taking 1 from the last byte needs no borrow. The result is
  // the largest valid scalar.
  n_minus_1[31] -= 1;
  EXPECT_TRUE(PrivKeySecp256k1(n_minus_1).ToECDSA().has_value());
  // The first three fail on length. The other three have 32 bytes and fail on value: zero, N
  // itself, and a number above N.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(31, 1),
      std::vector<uint8_t>(33, 1),
      std::vector<uint8_t>(32, 0),
      std::vector<uint8_t>(n.begin(), n.end()),
      std::vector<uint8_t>(32, 0xFF)};
  // One refusal in ToECDSA has to show in three ways: an empty optional, a panic from PubKey and
  // an error from Sign.
  for (const auto& b : bad) {
    PrivKeySecp256k1 k(b);
    EXPECT_FALSE(k.ToECDSA().has_value()) << Hex(b);
    EXPECT_TRUE(testsupport::PanicsWith([&] { (void)k.PubKey(); }, "invalid private key")) << Hex(b);
    EXPECT_TRUE(k.Sign(std::vector<uint8_t>{1}).err) << Hex(b);
  }
  // 33 bytes starting with 0x02 have the shape of a compressed point, which Address does not
  // accept.
  PubKeySecp256k1 short_key(std::vector<uint8_t>(33, 0x02));
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)short_key.Address(); }, "invalid public key"));
}

TEST(EthKeys, EqualsIsPerFamily) {
  const std::array<uint8_t, 32> raw = [] {
    std::array<uint8_t, 32> a{};
    a.fill(0x46);
    return a;
  }();
  const auto eth = KeyOf46();
  // The same scalar as eth in the library's type: equality fails on the type, although the secret
  // bytes are the same.
  const zyx::crypto::secp256k1::PrivKeySecp256k1 std_key(raw);
  EXPECT_FALSE(eth.Equals(std_key));
  EXPECT_TRUE(eth.Equals(KeyOf46()));
  EXPECT_FALSE(eth.Equals(PrivKeySecp256k1(std::vector<uint8_t>(32, 0x47))));
  EXPECT_FALSE(eth.PubKey()->Equals(*std_key.PubKey()));
  EXPECT_TRUE(eth.PubKey()->Equals(*KeyOf46().PubKey()));
}

TEST(EthKeys, KeyCodecRoundTrip) {
  // The bytes below are written by this package's own codec and read back by the encoding package,
  // so both sides must register the types under the same names.
  zyx::crypto::encoding::amino::RegisterKeyType<PubKeySecp256k1>(PubKeyAminoName);
  zyx::crypto::encoding::amino::RegisterKeyType<PrivKeySecp256k1>(PrivKeyAminoName);
  const auto priv = KeyOf46();
  auto pub = zyx::crypto::encoding::amino::PubKeyFromBytes(priv.PubKey()->Bytes());
  ASSERT_FALSE(pub.err) << pub.err.Text();
  EXPECT_TRUE(pub.value->Equals(*priv.PubKey()));
  auto back = zyx::crypto::encoding::amino::PrivKeyFromBytes(priv.Bytes());
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_TRUE(back.value->Equals(priv));
}

TEST(EthKeys, ThresholdKeyWithEthereumMember) {
  zyx::crypto::multisig::RegisterMemberKeyType<PubKeySecp256k1>(PubKeyAminoName);
  const auto a = KeyOf46();
  const PrivKeySecp256k1 b(std::vector<uint8_t>(32, 0x11));
  const auto c = zyx::crypto::secp256k1::GenPrivKey();
  // Two Ethereum keys and one library key, so a single threshold key has to verify signatures of
  // both families. The second member never signs.
  std::vector<zyx::crypto::PubKeyPtr> members = {a.PubKey(), b.PubKey(), c.PubKey()};
  auto key = zyx::crypto::multisig::NewPubKeyMultisigThreshold(2, members);
  const auto bytes = key->Bytes();
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(key->Address().size(), 20u);

  const std::vector<uint8_t> msg = {1, 2, 3};
  auto ms = zyx::crypto::multisig::NewMultisig(3);
  // The member list is passed along with the signer's key, and must be the list the threshold key
  // was built from for the signatures to line up with its members.
  ASSERT_FALSE(ms.AddSignatureFromPubKey(a.Sign(msg).value, *a.PubKey(), members));
  EXPECT_FALSE(key->VerifyBytes(msg, ms.Marshal()));  // one of two
  ASSERT_FALSE(ms.AddSignatureFromPubKey(c.Sign(msg).value, *c.PubKey(), members));
  EXPECT_TRUE(key->VerifyBytes(msg, ms.Marshal()));
  // Two signatures meet the threshold, so this failure comes from the changed message and not from
  // the count.
  EXPECT_FALSE(key->VerifyBytes(std::vector<uint8_t>{1, 2, 4}, ms.Marshal()));
}

}  // namespace
}  // namespace zyx::chain::crypto
