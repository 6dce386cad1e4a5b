/*
 * Pins the signing and verification behaviour of the Ed25519 keys. Published vectors fix the exact
 * bytes, a table of edge cases fixes which unusual keys and signatures pass, and random keys are
 * compared with libsodium's own verifier. Further tests show that verdicts do not depend on
 * earlier keys, that signing uses the stored public half, and how keys are encoded, printed and
 * compared. The last one fixes the panic texts.
 */
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/ed25519/edwards25519.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <map>
#include <string>
#include <vector>

#include "libs/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::ed25519 {
namespace {

template <size_t N>
std::array<uint8_t, N> Arr(std::string_view s) {
  auto v = testsupport::FromHex(s);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(v.size(), N);
  std::copy(v.begin(), v.begin() + std::min(N, v.size()), a.begin());
  return a;
}

// RFC 8032, section 7.1.
TEST(Ed25519Test, Rfc8032Vectors) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* msg;
    const char* sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
       "2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
       "d9bef1177331a704"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto priv = NewKeyFromSeed(testsupport::FromHex(c.seed));
    // The private key carries its public key in the second half, so this checks the derivation
    // from the seed.
    EXPECT_EQ(std::vector<uint8_t>(priv.begin() + 32, priv.end()), testsupport::FromHex(c.pub));
    const auto msg = testsupport::FromHex(c.msg);
    const auto sig = Sign(priv, msg);
    EXPECT_EQ(std::vector<uint8_t>(sig.begin(), sig.end()), testsupport::FromHex(c.sig));
    EXPECT_TRUE(Verify(testsupport::FromHex(c.pub), msg, sig));
    PrivKeyEd25519 key(priv);
    EXPECT_EQ(key.Sign(msg).value, testsupport::FromHex(c.sig));  // deterministic
    EXPECT_TRUE(key.PubKey()->VerifyBytes(msg, key.Sign(msg).value));
    // One appended zero byte makes a different message; for the empty message of the first case it
    // gives a message of length one.
    auto other = msg;
    other.push_back(0);
    EXPECT_FALSE(Verify(testsupport::FromHex(c.pub), other, sig));
  }
}

// The scalar s times the base point, encoded (s must not be 0).
std::array<uint8_t, 32> ScalarBase(uint8_t s) {
  // Scalars are little-endian, so `s` goes into the first byte and the rest stay zero. The noclamp
  // variant uses the scalar as given; clamping would change its bits, and the result would no
  // longer be [s]B. libsodium reports an error for a zero scalar, hence the condition on `s`.
  uint8_t n[32] = {s};
  std::array<uint8_t, 32> out{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), n), 0);
  return out;
}

std::vector<uint8_t> Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  std::vector<uint8_t> v(a.begin(), a.end());
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

TEST(Ed25519Test, VerificationEdgeTable) {
  ASSERT_GE(sodium_init(), 0);
  const auto priv =
      NewKeyFromSeed(testsupport::FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const std::vector<uint8_t> pub(priv.begin() + 32, priv.end());
  const std::vector<uint8_t> msg = {'h', 'i'};
  const auto good = Sign(priv, msg);
  const std::vector<uint8_t> sig(good.begin(), good.end());

  // Adds the group order to S byte by byte, lowest byte first; a sum of 0x10D stores 0x0D and
  // carries 1. Since [L]B is the neutral point, [S + L]B equals [S]B and the equation still holds,
  // so only the range check on S can reject this signature. S + L stays below 2^254, so no carry
  // is lost after the last byte.
  auto with_s_plus_l = sig;
  const auto& kL = edwards25519::kGroupOrder;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += with_s_plus_l[32 + i] + kL[i];
    with_s_plus_l[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  // Byte 63 is the top byte of S, so 0x20 sets bit 31 * 8 + 5 = 253, 0x40 sets bit 254 and 0x80
  // sets bit 255.
  auto top_bits = [&](uint8_t bits) {
    auto s = sig;
    s[63] |= bits;
    return s;
  };
  auto tampered_r = sig;
  tampered_r[0] ^= 1;

  // The neutral point in its canonical form and in the two forms that only
  // our lenient decoding accepts (y = p + 1; x = 0 with the sign bit set).
  std::vector<uint8_t> neutral(32, 0);
  neutral[0] = 1;
  // p is 2^255 - 19, in little-endian bytes ED, thirty times FF, then 7F. Changing ED to EE gives
  // p + 1, which reduces to y = 1.
  std::vector<uint8_t> neutral_y_plus_p(32, 0xFF);
  neutral_y_plus_p[0] = 0xEE;
  neutral_y_plus_p[31] = 0x7F;
  std::vector<uint8_t> neutral_sign_bit(32, 0);
  neutral_sign_bit[0] = 1;
  // The top bit of the last byte holds the sign of x, and the other 255 bits hold y, which stays 1
  // here.
  neutral_sign_bit[31] = 0x80;
  // Under the neutral key, [S]B = R holds for any message.
  const std::vector<uint8_t> s7(32, 0);
  std::vector<uint8_t> seven = s7;
  seven[0] = 7;
  // R is made from the same scalar as S, so [7]B = R + [k]A holds once [k]A is neutral, whatever k
  // the message gives.
  const auto r7 = ScalarBase(7);
  const auto sig_for_neutral = Concat(r7, seven);
  // R = the neutral point (order 1, small), S = 0.
  const auto small_r_sig = Concat(neutral, s7);
  // The same R written non-canonically never matches the re-encoding.
  const auto noncanonical_r_sig = Concat(neutral_y_plus_p, s7);
  std::vector<uint8_t> y_two(32, 0);
  y_two[0] = 2;

  struct Case {
    const char* name;
    std::vector<uint8_t> pub;
    std::vector<uint8_t> sig;
    bool want;
  };
  // The rows with `pub` change one thing in a good signature, so each false verdict comes from
  // that change. The rows with a neutral key are built by hand and need no private key.
  const Case cases[] = {
      {"valid", pub, sig, true},
      {"63 bytes", pub, std::vector<uint8_t>(sig.begin(), sig.end() - 1), false},
      {"65 bytes", pub, Concat(sig, std::vector<uint8_t>{0}), false},
      {"S + L", pub, with_s_plus_l, false},
      {"bit 253 set", pub, top_bits(0x20), false},
      {"bit 254 set", pub, top_bits(0x40), false},
      {"bit 255 set", pub, top_bits(0x80), false},
      {"R changed", pub, tampered_r, false},
      {"key y = 2 is not a point", y_two, sig, false},
      {"neutral key", neutral, sig_for_neutral, true},
      {"neutral key, y = p + 1", neutral_y_plus_p, sig_for_neutral, true},
      {"neutral key, x = 0 with sign bit", neutral_sign_bit, sig_for_neutral, true},
      {"small-order R satisfying the equation", neutral, small_r_sig, true},
      {"non-canonical R", neutral, noncanonical_r_sig, false},
      {"empty signature", pub, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy below writes into a fixed array of 32 bytes, so a longer key in the table would run
    // past its end.
    ASSERT_EQ(c.pub.size(), 32u);
    std::array<uint8_t, 32> pk{};
    std::copy(c.pub.begin(), c.pub.end(), pk.begin());
    EXPECT_EQ(PubKeyEd25519(pk).VerifyBytes(msg, c.sig), c.want);
  }
  // libsodium refuses the neutral key outright; that is why we verify ourselves.
  EXPECT_NE(crypto_sign_verify_detached(sig_for_neutral.data(), msg.data(), msg.size(), neutral.data()), 0);
}

// k is hashed over the key bytes as given: a point of order 4, (sqrt(-1), 0),
// written with y = p instead of y = 0, takes part in the hash in that form.
// A signature with R = [s]B holds exactly when [k]A is the neutral point,
// i.e. when k = 0 mod 4, so one message can pass under one encoding only.
TEST(Ed25519Test, KeyBytesAreHashedAsGiven) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<uint8_t> y_is_p(32, 0xFF);
  // These bytes are p itself, which decodes to y = 0, the same point as `y_is_0`.
  y_is_p[0] = 0xED;
  y_is_p[31] = 0x7F;
  const std::vector<uint8_t> y_is_0(32, 0);
  std::array<uint8_t, 32> s{};
  s[0] = 5;
  const auto r = ScalarBase(5);
  // Recomputes k the way the verifier does, with R fixed and the key bytes as passed in. The
  // lowest byte is enough for k mod 4, because the scalar is little-endian and 256 is a multiple
  // of 4.
  auto k_mod_4 = [&](const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
    uint8_t digest[64], k[32];
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, r.data(), 32);
    crypto_hash_sha512_update(&st, key.data(), 32);
    crypto_hash_sha512_update(&st, msg.data(), msg.size());
    crypto_hash_sha512_final(&st, digest);
    crypto_core_ed25519_scalar_reduce(k, digest);
    return k[0] % 4;
  };
  const auto sig = Concat(r, s);
  int found = 0;
  // Each encoding passes for about one message in four, so the two disagree for about 2 * 1/4 *
  // 3/4 = 3/8 of them. The inputs are fixed, so the loop does the same on every run, and it stops
  // after two disagreements.
  for (uint8_t m = 0; m < 200 && found < 2; ++m) {
    const std::vector<uint8_t> msg = {m};
    const bool under_p = k_mod_4(y_is_p, msg) == 0;
    const bool under_0 = k_mod_4(y_is_0, msg) == 0;
    EXPECT_EQ(Verify(y_is_p, msg, sig), under_p) << int(m);
    EXPECT_EQ(Verify(y_is_0, msg, sig), under_0) << int(m);
    // Only a message that passes under one encoding and fails under the other shows that the given
    // bytes were hashed. If the verifier re-encoded the key first, both would get the same
    // verdict.
    if (under_p != under_0) ++found;
  }
  EXPECT_EQ(found, 2);
}

// Against libsodium on ordinary keys: same answers for valid and tampered
// signatures.
TEST(Ed25519Test, AgreesWithLibsodiumOnOrdinaryKeys) {
  ASSERT_GE(sodium_init(), 0);
  for (int i = 0; i < 64; ++i) {
    const auto key = GenPrivKey();
    // Lengths run from 0 to 63 * 7 = 441 bytes, so the empty message and messages of several
    // SHA-512 blocks are covered.
    std::vector<uint8_t> msg(static_cast<size_t>(i * 7));
    if (!msg.empty()) randombytes_buf(msg.data(), msg.size());
    auto sig = key.Sign(msg).value;
    const auto pub = std::static_pointer_cast<const PubKeyEd25519>(key.PubKey());
    // -1 leaves the signature untouched; the other values are 8, 17 and 26 in R, then 35, 44, 53
    // and 62 in S. One bit of that byte is flipped, and which one depends on `i`.
    for (int flip = -1; flip < 64; flip += 9) {
      auto s = sig;
      if (flip >= 0) s[flip] ^= static_cast<uint8_t>(1u << (i % 8));
      const bool ref = crypto_sign_verify_detached(s.data(), msg.data(), msg.size(), pub->bytes.data()) == 0;
      EXPECT_EQ(pub->VerifyBytes(msg, s), ref) << i << " " << flip;
    }
  }
}

// Decoded keys are kept by their bytes: a verdict never depends on which
// keys were verified before, also for keys that take each other's place.
TEST(Ed25519Test, VerdictsDoNotDependOnTheKeysSeenBefore) {
  const std::vector<uint8_t> msg{'m', 's', 'g'};
  struct Signer {
    std::array<uint8_t, 32> pub;
    std::array<uint8_t, SignatureSize> sig;
  };
  // Two keys whose first two bytes agree, found among keys from seeds.
  std::vector<Signer> signers;
  std::map<std::pair<uint8_t, uint8_t>, Signer> seen;
  std::array<uint8_t, SeedSize> seed{};
  // Two prefix bytes allow 65536 values, so by the birthday bound a pair is expected after roughly
  // 320 keys. The seeds count up from zero, which makes the search repeatable.
  for (uint32_t n = 0; signers.empty(); ++n) {
    seed[0] = static_cast<uint8_t>(n);
    seed[1] = static_cast<uint8_t>(n >> 8);
    const auto priv = NewKeyFromSeed(seed);
    Signer s{};
    std::copy(priv.begin() + 32, priv.end(), s.pub.begin());
    s.sig = Sign(priv, msg);
    // emplace does not replace an existing entry, so when the prefix is taken, `it` points to the
    // earlier signer and the two form the pair.
    auto [it, fresh] = seen.emplace(std::make_pair(s.pub[0], s.pub[1]), s);
    if (!fresh) signers = {it->second, s};
  }
  std::array<uint8_t, 32> off_curve{};  // y = 2 gives no x on the curve
  off_curve[0] = 2;
  ASSERT_FALSE(edwards25519::FromBytes(off_curve));
  // Giving this key the same two first bytes as the signers changes its y, which may then decode
  // after all. That is why it is tested again, and the checks with it are skipped if it does.
  off_curve[1] = signers[0].pub[1];
  off_curve[0] = signers[0].pub[0];
  const bool off_curve_decodes = edwards25519::FromBytes(off_curve).has_value();
  // Every round goes through both keys again, so each is verified before and after the other. A
  // decoded key returned for the wrong bytes would show up as a signature accepted under the other
  // signer's key, or as a good one refused.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < 2; ++i) {
      for (size_t j = 0; j < 2; ++j) EXPECT_EQ(Verify(signers[i].pub, msg, signers[j].sig), i == j) << round << i << j;
      if (!off_curve_decodes) {
        EXPECT_FALSE(Verify(off_curve, msg, signers[i].sig));
      }
    }
  }
}

TEST(Ed25519Test, SignsWithTheStoredPublicHalf) {
  auto priv = NewKeyFromSeed(testsupport::FromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  const std::vector<uint8_t> real_pub(priv.begin() + 32, priv.end());
  auto other = GenPrivKey();
  // The key now has the seed of one pair and the public half of another. Signing hashes the stored
  // half into k but uses the secret scalar from the seed.
  std::copy(other.bytes.begin() + 32, other.bytes.end(), priv.begin() + 32);
  PrivKeyEd25519 mixed(priv);
  const std::vector<uint8_t> msg = {1, 2, 3};
  const auto sig = mixed.Sign(msg).value;
  // Under the real key the verifier gets a different k; under the stored key k agrees, but the
  // secret scalar does not belong to that key. Both checks therefore fail.
  EXPECT_FALSE(Verify(real_pub, msg, sig));
  EXPECT_FALSE(mixed.PubKey()->VerifyBytes(msg, sig));
  EXPECT_TRUE(mixed.PubKey()->Equals(*other.PubKey()));
}

// A second key type that can hold the same 32 bytes, used to show that Equals looks at the
// concrete type. Its other methods are stubs.
struct OtherPub final : crypto::PubKey {
  std::array<uint8_t, 32> bytes{};
  bytes::HexBytes Address() const override { return {}; }
  std::vector<uint8_t> Bytes() const override { return {}; }
  bool Equals(const crypto::PubKey&) const override { return false; }
  bool VerifyBytes(std::span<const uint8_t>, std::span<const uint8_t>) const override { return false; }
};

TEST(Ed25519Test, KeyForms) {
  const PubKeyEd25519 zero;
  EXPECT_EQ(zero.String(), "PubKeyEd25519{" + std::string(64, '0') + "}");
  EXPECT_EQ(format::Sprintf("%v", zero), zero.String());
  std::string via_interface;
  // Formats through the base class reference, which must find the concrete type's String form.
  static_cast<const crypto::PubKey&>(zero).ZyxFormat(via_interface, format::Spec{});
  EXPECT_EQ(via_interface, zero.String());
  EXPECT_EQ(format::Sprintf("%T", zero), "ed25519.PubKeyEd25519");
  const auto key = GenPrivKey();
  const auto pub = key.PubKey();
  const auto pb = pub->Bytes();
  // 4 prefix bytes, 1 length byte and 32 key bytes make 37; the length byte 0x20 is 32. The
  // private key below gives 4 + 1 + 64 = 69, with 0x40 as its length.
  ASSERT_EQ(pb.size(), 37u);
  EXPECT_EQ(pb[4], 0x20);
  const auto prefix = amino::NameToDisfix(PubKeyAminoName).prefix;
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), pb.begin()));
  const auto kb = key.Bytes();
  ASSERT_EQ(kb.size(), 69u);
  EXPECT_EQ(kb[4], 0x40);
  EXPECT_TRUE(std::equal(key.bytes.begin(), key.bytes.end(), kb.begin() + 5));

  uint8_t digest[32];
  const auto* p = static_cast<const PubKeyEd25519*>(pub.get());
  SHA256(p->bytes.data(), 32, digest);
  EXPECT_EQ(pub->Address().Bytes(), std::vector<uint8_t>(digest, digest + 20));

  OtherPub same_bytes;
  same_bytes.bytes = p->bytes;
  EXPECT_FALSE(pub->Equals(same_bytes));
  EXPECT_TRUE(pub->Equals(PubKeyEd25519(p->bytes)));
  EXPECT_TRUE(key.Equals(PrivKeyEd25519(key.bytes)));
  auto changed = key.bytes;
  // Byte 63 is in the public half, so this shows that equality covers more than the seed.
  changed[63] ^= 1;
  EXPECT_FALSE(key.Equals(PrivKeyEd25519(changed)));
}

TEST(Ed25519Test, PinnedFailures) {
  const PrivKeyEd25519 zero;
  try {
    (void)zero.PubKey();
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "Expected PrivKeyEd25519 to include concatenated pubkey bytes");
  }
  // Any non-zero byte in the second half is taken as the public key.
  std::array<uint8_t, 64> b{};
  // Byte 40 of the private key is byte 40 - 32 = 8 of the public half.
  b[40] = 9;
  const auto pub = PrivKeyEd25519(b).PubKey();
  EXPECT_EQ(static_cast<const PubKeyEd25519*>(pub.get())->bytes[8], 9);

  const std::vector<uint8_t> short_bytes(31);
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
  // exception and its type. Without a panic, nothing reaches it and the test fails.
  EXPECT_THROW(
      {
        try {
          NewKeyFromSeed(short_bytes);
        } catch (const errors::Panic& p) {
          EXPECT_STREQ(p.what(), "ed25519: bad seed length: 31");
          throw;
        }
      },
      errors::Panic);
  try {
    Sign(short_bytes, {});
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "ed25519: bad private key length: 31");
  }
  try {
    // The signature is empty too, so this also pins the order of the checks: the key length panics
    // before the bad signature could return false.
    Verify(short_bytes, {}, {});
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "ed25519: bad public key length: 31");
  }
}

}  // namespace
}  // namespace zyx::crypto::ed25519
