/*
 * Checks the sr25519 key types from the outside: public keys derived from stored vectors, the
 * accept and reject rules of VerifyBytes, and the encoded, printed and hashed forms of a key.
 * Fixed secrets and vectors arrive as hex, which Arr turns into the arrays the key constructors
 * take. The signing test makes real signatures and builds its table of cases by small changes to
 * the signature, the key or the message.
 */
#include "libs/crypto/sr25519/keys.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "libs/amino/amino.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/sr25519/vectors_test.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::sr25519 {
namespace {

template <size_t N>
std::array<uint8_t, N> Arr(const std::string& s) {
  // A wrong length is recorded as a non-fatal failure and the test goes on, so the copy is capped
  // at the shorter size; bytes that are missing stay zero.
  const auto v = testsupport::FromHex(s);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(v.size(), N);
  std::copy(v.begin(), v.begin() + std::min(N, v.size()), a.begin());
  return a;
}

std::vector<uint8_t> Msg(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Sr25519KeysTest, VectorsThroughTheKeyTypes) {
  const auto v = testdata::LoadVectors();
  for (const auto& k : v["keys"]) {
    const PrivKeySr25519 priv(Arr<32>(k["mini_secret"]));
    EXPECT_TRUE(priv.PubKey()->Equals(PubKeySr25519(Arr<32>(k["public_key"])))) << k["mini_secret"];
  }
  for (const auto& s : v["signatures"]) {
    const PubKeySr25519 pub(Arr<32>(s["public_key"]));
    // The verdict comes from the vector, so the same loop covers signatures that must be accepted
    // and ones that must be refused.
    EXPECT_EQ(pub.VerifyBytes(testsupport::FromHex(s["message"]), testsupport::FromHex(s["signature"])),
              s["valid"].get<bool>())
        << s["signature"];
  }
}

TEST(Sr25519KeysTest, SignAndVerifyRules) {
  const PrivKeySr25519 priv(Arr<32>("435c1c44cc68ae3348fa6ae50d0532979f593978134d9b2625c9126204cb1af4"));
  const auto pub = priv.PubKey();
  const auto msg = Msg("message");
  const auto a = priv.Sign(msg);
  const auto b = priv.Sign(msg);
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(pub->VerifyBytes(msg, a.value));
  EXPECT_TRUE(pub->VerifyBytes(msg, b.value));
  ASSERT_EQ(a.value.size(), 64u);
  EXPECT_NE(a.value[63] & 0x80, 0);  // the marker

  auto no_marker = a.value;
  no_marker[63] &= 0x7F;
  // s + L: the same value mod L, but not canonical.
  auto s_plus_l = no_marker;
  const auto& kL = ed25519::edwards25519::kGroupOrder;
  unsigned carry = 0;
  // Adds L byte by byte, lowest first: 0xf0 + 0xed = 0x1dd stores 0xdd and carries 1. The marker
  // is cleared beforehand because it would count as part of the number. Both s and L are below
  // 2^253, so no carry is lost at the top.
  for (int i = 0; i < 32; ++i) {
    carry += s_plus_l[32 + i] + kL[i];
    s_plus_l[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  const auto* p = static_cast<const PubKeySr25519*>(pub.get());
  auto odd_key = p->bytes;
  // A ristretto255 encoding has an even first byte, so setting the lowest bit gives a key that
  // cannot be decoded.
  odd_key[0] |= 1;
  const auto other_key = PrivKeySr25519(Arr<32>("9dd65ed62172c274289cb8c41f99d9f721477aa45b46eeb4a9d4dabfb21e4378"));

  struct Case {
    const char* name;
    std::array<uint8_t, 32> key;
    std::vector<uint8_t> msg;
    std::vector<uint8_t> sig;
    bool want;
  };
  const Case cases[] = {
      {"valid", p->bytes, msg, a.value, true},
      {"marker cleared", p->bytes, msg, no_marker, true},
      {"s + L", p->bytes, msg, s_plus_l, false},
      {"63 bytes", p->bytes, msg, std::vector<uint8_t>(a.value.begin(), a.value.end() - 1), false},
      {"65 bytes", p->bytes, msg,
       [&] {
         auto s = a.value;
         s.push_back(0);
         return s;
       }(),
       false},
      {"odd first key byte", odd_key, msg, a.value, false},
      {"other message", p->bytes, Msg("messagf"), a.value, false},
      {"other key", static_cast<const PubKeySr25519*>(other_key.PubKey().get())->bytes, msg, a.value, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Verification clears the marker bit before it reads s; the copy shows that this does not
    // reach the caller's buffer.
    const auto before = c.sig;
    EXPECT_EQ(PubKeySr25519(c.key).VerifyBytes(c.msg, c.sig), c.want);
    EXPECT_EQ(c.sig, before);
  }
}

TEST(Sr25519KeysTest, ZeroKeyAndForms) {
  // The mini secret is hashed and clamped before use as a scalar, so a default-constructed key can
  // still sign.
  const PrivKeySr25519 zero;
  const auto pub = zero.PubKey();
  const auto sig = zero.Sign(Msg("x"));
  ASSERT_FALSE(sig.err);
  EXPECT_TRUE(pub->VerifyBytes(Msg("x"), sig.value));

  EXPECT_EQ(PubKeySr25519().String(), "PubKeySr25519{" + std::string(64, '0') + "}");
  EXPECT_EQ(format::Sprintf("%v", PubKeySr25519()), PubKeySr25519().String());
  for (const auto& bz : {pub->Bytes(), zero.Bytes()}) {
    // The 37 bytes are a 4-byte amino prefix, one length byte (0x20 = 32) and the 32 key bytes.
    ASSERT_EQ(bz.size(), 37u);
    EXPECT_EQ(bz[4], 0x20);
  }
  const auto pp = amino::NameToDisfix(PubKeyAminoName).prefix;
  EXPECT_TRUE(std::equal(pp.begin(), pp.end(), pub->Bytes().begin()));
  const auto kp = amino::NameToDisfix(PrivKeyAminoName).prefix;
  EXPECT_TRUE(std::equal(kp.begin(), kp.end(), zero.Bytes().begin()));

  const auto& bytes = static_cast<const PubKeySr25519*>(pub.get())->bytes;
  uint8_t digest[32];
  SHA256(bytes.data(), bytes.size(), digest);
  // The address is the first 20 bytes of the SHA-256 digest of the 32 raw key bytes, without the
  // amino prefix.
  EXPECT_EQ(pub->Address().Bytes(), std::vector<uint8_t>(digest, digest + 20));
  // Equal bytes under another key type must not compare equal.
  EXPECT_FALSE(pub->Equals(ed25519::PubKeyEd25519(bytes)));
  EXPECT_TRUE(pub->Equals(PubKeySr25519(bytes)));
  auto changed = zero.bytes;
  changed[31] = 1;
  EXPECT_FALSE(zero.Equals(PrivKeySr25519(changed)));
  EXPECT_TRUE(zero.Equals(PrivKeySr25519()));
}

}  // namespace
}  // namespace zyx::crypto::sr25519
