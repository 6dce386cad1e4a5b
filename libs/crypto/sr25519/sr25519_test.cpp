/*
 * Exercises the transcript, the signature primitives and the libsodium ristretto255 calls beneath
 * them, using stored vectors, RFC 9496 values and keys made on the spot. MakeKey, MustSign and
 * VerifyMsg wrap expansion, signing and verifying with an empty context, so a test states just
 * what it varies. AddOrder builds scalars outside the accepted range. The two tests that call
 * libsodium's group functions directly run sodium_init themselves, because they cannot count on
 * another test having done so.
 */
#include "libs/crypto/sr25519/sr25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/sr25519/transcript.h"
#include "libs/crypto/sr25519/vectors_test.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::sr25519 {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(TranscriptTest, KnownChallenge) {
  // Pins the output for one known input, so a change to the framing, the flags or the permutation
  // shows up here and not just as failing signatures.
  Transcript t("test protocol");
  t.AppendMessage("some label", "some data");
  uint8_t out[32];
  t.ChallengeBytes("challenge", out);
  EXPECT_EQ(testsupport::Hex(out), "d5a21972d0d5fe320c0d263fac7fffb8145aa640af6e9bca177c03c7efcf0615");
}

TEST(TranscriptTest, ChallengesDependOnEverythingAppended) {
  auto challenge = [](std::string_view label, std::string_view msg) {
    Transcript t("proto");
    t.AppendMessage(label, msg);
    std::vector<uint8_t> out(64);
    t.ChallengeBytes("c", out);
    return out;
  };
  // The pairs ("a", "x") and ("", "ax") hold the same bytes once joined. They must still give
  // different challenges, because the label and its message are absorbed as separate operations
  // with the length between them.
  std::set<std::vector<uint8_t>> seen{
      challenge("a", "x"), challenge("a", "y"), challenge("b", "x"), challenge("", "ax"), challenge("a", "")};
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(challenge("a", "x"), challenge("a", "x"));

  // A long message crosses many permutation blocks; copies continue apart.
  Transcript t("proto");
  // At 166 bytes per block, 1000 bytes run the permutation at least six times, and the 200-byte
  // challenges below cross a block boundary as well.
  t.AppendMessage("m", std::string(1000, 'z'));
  Transcript copy = t;
  std::vector<uint8_t> a(200), b(200);
  t.ChallengeBytes("c", a);
  copy.ChallengeBytes("c", b);
  EXPECT_EQ(a, b);
  // The first challenge changed the state of t, so drawing again under the same label gives new
  // bytes while b keeps the old ones.
  t.ChallengeBytes("c", a);
  EXPECT_NE(a, b);
}

TEST(Sr25519Test, PublicKeysFromMiniSecrets) {
  const auto v = testdata::LoadVectors();
  // The signature vectors are checked with an empty context, so a vector file made for another one
  // must be noticed.
  ASSERT_EQ(v["context"], "");
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(v["keys"].empty());
  for (const auto& k : v["keys"]) {
    const auto mini = testsupport::FromHex(k["mini_secret"]);
    // The fixed-size span below takes 32 bytes from a bare pointer, so the length has to be
    // established first.
    ASSERT_EQ(mini.size(), 32u);
    const auto pub = DerivePublicKey(ExpandEd25519(std::span<const uint8_t, 32>(mini.data(), 32)));
    ASSERT_FALSE(pub.err);
    EXPECT_EQ(testsupport::Hex(pub.value), k["public_key"].get<std::string>());
  }
}

TEST(Sr25519Test, SignatureVectors) {
  const auto v = testdata::LoadVectors();
  ASSERT_FALSE(v["signatures"].empty());
  for (const auto& s : v["signatures"]) {
    const auto pub = testsupport::FromHex(s["public_key"]);
    const auto msg = testsupport::FromHex(s["message"]);
    const auto sig = testsupport::FromHex(s["signature"]);
    EXPECT_EQ(Verify(pub, sig, SigningTranscript({}, msg)), s["valid"].get<bool>()) << s["signature"];
  }
}

struct KeyPair {
  SecretKey secret;
  PublicKey pub;
};

// Gives a repeatable key pair from one repeated byte. The result of DerivePublicKey is used
// without a check, since a clamped scalar is in range and not zero.
KeyPair MakeKey(uint8_t fill) {
  MiniSecret mini;
  mini.fill(fill);
  KeyPair kp{ExpandEd25519(mini), {}};
  kp.pub = DerivePublicKey(kp.secret).value;
  return kp;
}

Signature MustSign(const KeyPair& kp, std::string_view msg) {
  auto sig = Sign(kp.secret, kp.pub, SigningTranscript({}, Bytes(msg)));
  // A fatal ASSERT needs a function returning void, so a signing error is recorded here and the
  // value is returned anyway.
  EXPECT_FALSE(sig.err);
  return sig.value;
}

bool VerifyMsg(std::span<const uint8_t> pub, std::span<const uint8_t> sig, std::string_view msg) {
  return Verify(pub, sig, SigningTranscript({}, Bytes(msg)));
}

TEST(Sr25519Test, SignTwiceGivesDifferentSignaturesThatBothVerify) {
  const auto kp = MakeKey(7);
  const auto a = MustSign(kp, "hello");
  const auto b = MustSign(kp, "hello");
  EXPECT_NE(a, b);
  EXPECT_TRUE(VerifyMsg(kp.pub, a, "hello"));
  EXPECT_TRUE(VerifyMsg(kp.pub, b, "hello"));
  EXPECT_EQ(a[63] & 0x80, 0x80);  // the marker

  // The signature is bound to message, key and context: each check from here on changes one of
  // them and keeps the other two.
  EXPECT_FALSE(VerifyMsg(kp.pub, a, "hellp"));
  EXPECT_FALSE(VerifyMsg(kp.pub, a, ""));
  EXPECT_FALSE(VerifyMsg(MakeKey(8).pub, a, "hello"));
  const uint8_t ctx[] = {'c'};
  EXPECT_FALSE(Verify(kp.pub, a, SigningTranscript(ctx, Bytes("hello"))));
}

TEST(Sr25519Test, AllZeroMiniSecretIsUsable) {
  // Clamping sets a high bit whatever the hash gives, so even this mini secret expands to a
  // non-zero scalar.
  const auto kp = MakeKey(0);
  EXPECT_TRUE(VerifyMsg(kp.pub, MustSign(kp, "zero"), "zero"));
}

// 256-bit little-endian addition, for building out-of-range scalars.
void AddOrder(uint8_t s[32]) {
  const auto& kL = ed25519::edwards25519::kGroupOrder;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. A carry out of the last byte
    // would be dropped, but for s up to L the total stays below 2^254.
    const unsigned v = s[i] + kL[i] + carry;
    s[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
}

TEST(Sr25519Test, SignatureDefects) {
  const auto kp = MakeKey(3);
  const auto sig = MustSign(kp, "m");
  const std::vector<uint8_t> good(sig.begin(), sig.end());

  auto cleared = good;
  cleared[63] &= 0x7f;  // marker cleared: s is read the same way
  // The addition starts from the cleared copy, since a set marker would count as part of the
  // number. The marker is put back afterwards, which leaves the range of s as the one defect.
  auto s_plus_l = cleared;
  AddOrder(s_plus_l.data() + 32);
  s_plus_l[63] |= 0x80;
  // Adding L to zero gives L itself, the smallest value the range check must refuse.
  std::vector<uint8_t> s_is_l(64, 0);
  std::copy(good.begin(), good.begin() + 32, s_is_l.begin());
  AddOrder(s_is_l.data() + 32);
  auto bad_r = good;
  bad_r[0] ^= 1;  // odd first byte: no ristretto255 encoding
  auto flipped_s = good;
  // Byte 40 is byte 8 of s, so this flip changes s by 2^68 and leaves R alone.
  flipped_s[40] ^= 0x10;
  auto short_sig = good;
  short_sig.pop_back();
  auto long_sig = good;
  long_sig.push_back(0);

  struct Case {
    const char* name;
    std::vector<uint8_t> sig;
    bool want;
  };
  // The all-zero signature passes the checks on form, as zero bytes encode the identity and zero
  // is below L. It is refused by the equation, where R' = -k A is not the identity.
  const Case cases[] = {
      {"as signed", good, true},
      {"marker cleared", cleared, true},
      {"s + L", s_plus_l, false},
      {"s = L", s_is_l, false},
      {"R not an encoding", bad_r, false},
      {"s changed", flipped_s, false},
      {"63 bytes", short_sig, false},
      {"65 bytes", long_sig, false},
      {"empty", {}, false},
      {"all zero", std::vector<uint8_t>(64, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyMsg(kp.pub, c.sig, "m"), c.want) << c.name;
  EXPECT_EQ(good, std::vector<uint8_t>(sig.begin(), sig.end()));  // the caller's bytes are untouched

  auto odd_pub = kp.pub;
  odd_pub[0] |= 1;
  EXPECT_FALSE(VerifyMsg(odd_pub, good, "m"));
  // A 31-byte key is refused on its length, before libsodium would read 32 bytes from it.
  EXPECT_FALSE(VerifyMsg(std::span<const uint8_t>(kp.pub.data(), 31), good, "m"));
  // The identity decodes as a key, so here the equation has to fail: R' becomes s B, which differs
  // from R by k A.
  const PublicKey identity{};
  EXPECT_FALSE(VerifyMsg(identity, good, "m"));
}

// The identity is a valid encoding, so it is a public key as the scheme
// defines it: k times it is the identity (which libsodium reports as a
// failure), and s B with s verifies for any message, as in the scheme.
TEST(Sr25519Test, IdentityPublicKeyFollowsTheEquation) {
  ASSERT_GE(sodium_init(), 0);
  const PublicKey identity{};
  // With the identity as A, R' is just s B. R = 5 B and s = 5 therefore match whatever k is, and k
  // is the only part that depends on the message.
  uint8_t s[32] = {5};
  std::vector<uint8_t> sig(64);
  ASSERT_EQ(crypto_scalarmult_ristretto255_base(sig.data(), s), 0);
  std::copy(s, s + 32, sig.begin() + 32);
  EXPECT_TRUE(VerifyMsg(identity, sig, "any"));
  EXPECT_TRUE(VerifyMsg(identity, sig, "other"));
  // R is still 5 B while s B is now 6 B.
  sig[32] = 6;
  EXPECT_FALSE(VerifyMsg(identity, sig, "any"));
}

TEST(Sr25519Test, RandomInputNeverCrashes) {
  const auto kp = MakeKey(9);
  std::vector<uint8_t> sig(64), pub(32);
  for (int i = 0; i < 500; ++i) {
    randombytes_buf(sig.data(), sig.size());
    randombytes_buf(pub.data(), pub.size());
    // The valid key lets the random signature reach the checks on R and s, while the next call
    // also covers keys that may not decode. Both expectations rest on a random valid signature
    // being too unlikely to occur.
    EXPECT_FALSE(VerifyMsg(kp.pub, sig, "x"));
    EXPECT_FALSE(VerifyMsg(pub, sig, "x"));
  }
}

TEST(Sr25519Test, ScalarRange) {
  std::array<uint8_t, 32> s{};
  EXPECT_TRUE(IsCanonicalScalar(s));
  AddOrder(s.data());
  EXPECT_FALSE(IsCanonicalScalar(s));  // L
  // The lowest byte of L is 0xed, so subtracting 1 needs no borrow and leaves L - 1, the largest
  // canonical scalar.
  s[0] -= 1;
  EXPECT_TRUE(IsCanonicalScalar(s));  // L - 1
  s.fill(0xff);
  EXPECT_FALSE(IsCanonicalScalar(s));

  SecretKey bad;
  // This scalar fails the range check, while the zero scalar below passes it and fails at the
  // identity, so both error returns are reached.
  bad.scalar.fill(0xff);
  EXPECT_TRUE(DerivePublicKey(bad).err);
  EXPECT_TRUE(DerivePublicKey(SecretKey{}).err);  // zero scalar: the identity
}

// The ristretto255 encodings of small multiples of the base point, and
// encodings a decoder must refuse (RFC 9496, appendix A).
TEST(Ristretto255Test, Rfc9496Vectors) {
  ASSERT_GE(sodium_init(), 0);
  const char* multiples[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76",
      "6a493210f7499cd17fecb510ae0cea23a110e8d5b901f8acadd3095c73a3b919",
      "94741f5d5d52755ece4f23f044ee27d5d1ea1e2bd196b462166b16152a9d0259",
      "da80862773358b466ffadfe0b3293ab3d9fd53c5ea6c955358f568322daf6a57",
      "e882b131016b52c1d3337080187cf768423efccbb517bb495ab812c4160ff44e",
      "f64746d3c92b13050ed8d80236a7f0007c3b3f962f5ba793d19a601ebb1df403",
      "44f53520926ec81fbd5a387845beb7df85a96a24ece18738bdcfa6a7822a176d",
      "903293d8f2287ebe10e2374dc1a53e0bc887e592699f02d077d5263cdd55601c",
      "02622ace8f7303a31cafc63f8fc48fdc16e1c8c8d234b2f0d6685282a9076031",
      "20706fd788b2720a1ed2a5dad4952b01f413bcf0e7564de8cdc816689e2db95f",
      "bce83f8ba5dd2fa572864c24ba1810f9522bc6004afe95877ac73241cafdab42",
      "e4549ee16b9aa03099ca208c67adafcafa4c3f3e4e5303de6026e3ca8ff84460",
      "aa52e000df2e16f55fb1032fc33bc42742dad6bd5a8fc0be0167436c5948501f",
      "46376b80f409b29dc2b5f6f0c52591990896e5716f41477cd30085ab7f10301e",
      "e0c418f7c8d9c4cdd7395b93ea124f3ad99021bb681dfc3302a9d99a2e53e64e",
  };
  // The index is the multiplier. Entry 0 is skipped because libsodium returns a failure for the
  // identity, which the ASSERT would take as an error.
  for (int i = 1; i < 16; ++i) {
    uint8_t n[32] = {static_cast<uint8_t>(i)};
    uint8_t p[32];
    ASSERT_EQ(crypto_scalarmult_ristretto255_base(p, n), 0);
    EXPECT_EQ(testsupport::Hex(p), multiples[i]) << i;
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(p), 1);
  }
  // The field prime 2^255 - 19 is ed ff .. ff 7f in little-endian order, so the fourth entry is
  // the prime itself and the third lies 6 above it. The last two are below the prime but odd,
  // which counts as negative.
  const char* bad[] = {
      // non-canonical field encodings
      "00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "f3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // negative field elements
      "0100000000000000000000000000000000000000000000000000000000000000",
      "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* b : bad) {
    const auto p = testsupport::FromHex(b);
    // This call returns 1 for a valid point and 0 for a refused one, unlike the multiplications,
    // where 0 means success.
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(p.data()), 0) << b;
  }
}

}  // namespace
}  // namespace zyx::crypto::sr25519
