/*
 * These tests pin the key type to fixed vectors and to its edge cases. Known values cover the
 * address, the printed form, the encoding and deterministic signatures. Other tests feed in
 * scalars that reduce to zero, signatures and keys altered in one respect at a time, and a
 * scripted random source that forces key generation to draw again.
 */
#include "libs/crypto/secp256k1/secp256k1.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::secp256k1 {
namespace {

// Decodes hex into a fixed array. A wrong length is reported by the expectation, and std::min
// still keeps the copy inside both buffers.
template <size_t N>
std::array<uint8_t, N> Arr(std::string_view s) {
  const auto v = testsupport::FromHex(s);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(v.size(), N) << s;
  std::copy(v.begin(), v.begin() + std::min(N, v.size()), a.begin());
  return a;
}

std::vector<uint8_t> Msg(std::string_view s) { return {s.begin(), s.end()}; }

// The compressed generator point, which is also the public key of scalar 1.
constexpr const char* kG = "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
constexpr const char* kNHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";

TEST(Secp256k1Test, GeneratorAddressAndForms) {
  const PubKeySecp256k1 g(Arr<33>(kG));
  EXPECT_EQ(g.Address().String(), "751E76E8199196D454941C45D1B3A323F1433BD6");
  EXPECT_EQ(g.String(), std::string("PubKeySecp256k1{") + kG + "}");
  EXPECT_EQ(format::Sprintf("%v", g), g.String());
  const auto pb = g.Bytes();
  // Four prefix bytes, one length byte (0x21 = 33) and the 33 key bytes make 38.
  ASSERT_EQ(pb.size(), 38u);
  EXPECT_EQ(pb[4], 0x21);
  const auto prefix = amino::NameToDisfix(PubKeyAminoName).prefix;
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), pb.begin()));
  const auto kb = GenPrivKey().Bytes();
  // The private key follows the same layout: 4 + 1 + 32 = 37, with length byte 0x20.
  ASSERT_EQ(kb.size(), 37u);
  EXPECT_EQ(kb[4], 0x20);
  EXPECT_EQ(encoding::HexEncodeUpper(std::span<const uint8_t>(HalfOrder())),
            "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0");
}

// Key 1 signs "Satoshi Nakamoto" with the RFC 6979 nonce; the stored keys
// N + 1 and 1 are the same scalar.
TEST(Secp256k1Test, DeterministicSignaturesAndReducedScalars) {
  std::array<uint8_t, 32> one{};
  one[31] = 1;
  auto n_plus_1 = Arr<32>(kNHex);
  // N ends in 0x41, so adding one gives 0x42 and needs no carry.
  n_plus_1[31] += 1;
  const std::string want =
      "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
      "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5";
  // Both stored forms must give the same public key and the same signature bytes, which shows that
  // reduction happens in PubKey as well as in Sign.
  for (const auto& k : {one, n_plus_1}) {
    const PrivKeySecp256k1 key(k);
    EXPECT_TRUE(key.PubKey()->Equals(PubKeySecp256k1(Arr<33>(kG))));
    auto sig = key.Sign(Msg("Satoshi Nakamoto"));
    ASSERT_FALSE(sig.err);
    EXPECT_EQ(encoding::HexEncode(sig.value), want);
    EXPECT_TRUE(key.PubKey()->VerifyBytes(Msg("Satoshi Nakamoto"), sig.value));
  }
}

TEST(Secp256k1Test, ZeroScalarHasNoKey) {
  // Zero is zero as it stands, while N becomes zero only after reduction, so both routes to the
  // error are covered.
  for (const auto& k : {std::array<uint8_t, 32>{}, Arr<32>(kNHex)}) {
    const PrivKeySecp256k1 key(k);
    auto sig = key.Sign(Msg("x"));
    EXPECT_TRUE(sig.err);
    EXPECT_TRUE(sig.value.empty());
    try {
      (void)key.PubKey();
      // Reached only when PubKey returned normally.
      FAIL() << "no panic";
    } catch (const errors::Panic& p) {
      EXPECT_NE(std::string(p.what()).find("zero modulo the group order"), std::string::npos);
    }
  }
}

TEST(Secp256k1Test, VerificationRefusals) {
  const auto key = GenPrivKey();
  const auto pub = key.PubKey();
  const auto msg = Msg("hello");
  const auto sig = key.Sign(msg).value;
  ASSERT_TRUE(pub->VerifyBytes(msg, sig));
  // Signing again must give identical bytes, because the nonce is derived from the key and the
  // message.
  EXPECT_EQ(key.Sign(msg).value, sig);

  // The high form: S replaced by N - S.
  auto high = sig;
  const auto& n = GroupOrder();
  // Byte-wise N - S from the last byte, with borrow: 0x41 - 0x50 = -15 is stored as 241 and takes
  // one from the next byte. S is below N, so no borrow is left at the end.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - sig[32 + i] - borrow;
    borrow = d < 0;
    high[32 + i] = static_cast<uint8_t>(d + (borrow << 8));
  }
  // S exactly N / 2 is the largest S allowed (such a signature is simply
  // invalid here, but it passes the low-S rule and reaches the library).
  auto half = sig;
  std::copy(HalfOrder().begin(), HalfOrder().end(), half.begin() + 32);

  // The cast holds because PrivKeySecp256k1::PubKey creates exactly this type; pub keeps the
  // object alive while p is used.
  const auto* p = static_cast<const PubKeySecp256k1*>(pub.get());
  // A copy, so the valid key in p keeps its own tag for the other cases.
  auto uncompressed_tag = p->bytes;
  uncompressed_tag[0] = 0x04;
  // X = the field prime: not a valid coordinate.
  const auto x_is_p = Arr<33>("02FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  // X = 5: 5^3 + 7 is not a square mod p, so no point has this X.
  std::array<uint8_t, 33> no_point{};
  no_point[0] = 0x02;
  no_point[32] = 5;

  struct Case {
    const char* name;
    std::array<uint8_t, 33> key;
    std::vector<uint8_t> sig;
    bool want;
  };
  // The first row proves that the shared inputs verify, so each refusal below comes from the one
  // thing its row changes. The last row's signature is genuine, but for a message that differs in
  // one letter.
  const Case cases[] = {
      {"valid", p->bytes, sig, true},
      {"63 bytes", p->bytes, std::vector<uint8_t>(sig.begin(), sig.end() - 1), false},
      {"65 bytes", p->bytes,
       [&] {
         auto s = sig;
         s.push_back(0);
         return s;
       }(),
       false},
      {"high S", p->bytes, high, false},
      {"S = N/2", p->bytes, half, false},
      {"0x04 tag", uncompressed_tag, sig, false},
      {"X = p", x_is_p, sig, false},
      {"X with no point", no_point, sig, false},
      {"R = 0", p->bytes,
       [&] {
         auto s = sig;
         std::fill(s.begin(), s.begin() + 32, 0);
         return s;
       }(),
       false},
      {"other message", p->bytes, key.Sign(Msg("hellO")).value, false},
  };
  for (const auto& c : cases) {
    // Puts the row's name into the failure message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PubKeySecp256k1(c.key).VerifyBytes(msg, c.sig), c.want);
  }
}

TEST(Secp256k1Test, GenPrivKeyDrawsAgainOutsideTheRange) {
  int calls = 0;
  const auto n = GroupOrder();
  // The first draw is 0 and the second is N, the values just outside either end of the range. The
  // third, all sevens, is below N because 0x07 < 0xFF in the first byte, so exactly three calls
  // are expected.
  const auto key = genPrivKey([&](std::span<uint8_t> out) -> errors::Error {
    ++calls;
    if (calls == 1) std::fill(out.begin(), out.end(), 0);
    if (calls == 2) std::copy(n.begin(), n.end(), out.begin());
    if (calls == 3) std::fill(out.begin(), out.end(), 7);
    return {};
  });
  EXPECT_EQ(calls, 3);
  std::array<uint8_t, 32> sevens{};
  sevens.fill(7);
  EXPECT_EQ(key.bytes, sevens);
  // A source error must end the loop as a Panic instead of causing another draw.
  EXPECT_THROW(genPrivKey([](std::span<uint8_t>) { return errors::Error::New("source down"); }), errors::Panic);
}

TEST(Secp256k1Test, EqualsAndSerialization) {
  const auto key = GenPrivKey();
  EXPECT_TRUE(key.Equals(PrivKeySecp256k1(key.bytes)));
  auto other = key.bytes;
  // Flipping a single bit is enough to make the keys unequal.
  other[0] ^= 0x80;
  EXPECT_FALSE(key.Equals(PrivKeySecp256k1(other)));
  const auto sig = key.Sign(Msg("m")).value;
  // Splitting and joining must reproduce the signature byte for byte. The fixed-extent span
  // requires that sig really holds 64 bytes.
  const auto rs = signatureFromBytes(std::span<const uint8_t, 64>(sig.data(), 64));
  const auto back = serializeSig(rs);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), sig);
}

}  // namespace
}  // namespace zyx::crypto::secp256k1
