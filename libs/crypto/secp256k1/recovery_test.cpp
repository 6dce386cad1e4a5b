/*
 * These tests check recoverable signing against the key it must give back: a 65-byte signature
 * goes through RecoverPubkey and the result is compared with UncompressedPublicKey for the same
 * secret. A second test starts from one good signature, edits a copy of it for each case and
 * expects recovery to fail.
 */
#include "libs/crypto/secp256k1/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::crypto::secp256k1 {
namespace {

// Byte i is seed * 7 + i * 13, cut to eight bits: for seed 1, byte 0 is 7, byte 1 is 20 and byte
// 20 is 267 - 256 = 11.
std::array<uint8_t, 32> Hash(uint8_t seed) {
  std::array<uint8_t, 32> h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed * 7 + i * 13);
  return h;
}

TEST(RecoveryTest, RecoversTheSignerOfRandomKeys) {
  for (uint8_t i = 0; i < 16; ++i) {
    const auto key = GenPrivKey();
    const auto h = Hash(i);
    auto sig = SignRecoverable(h, key.bytes);
    ASSERT_TRUE(sig.ok()) << sig.err.what();
    // Byte 64 follows R (0 to 31) and S (32 to 63) and holds the recovery id.
    EXPECT_LE(sig.value[64], 1);
    // Low S.
    EXPECT_LE(std::lexicographical_compare(
                  HalfOrder().begin(), HalfOrder().end(), sig.value.begin() + 32, sig.value.begin() + 64),
              false);
    auto pub = RecoverPubkey(h, sig.value);
    ASSERT_TRUE(pub.ok()) << pub.err.what();
    auto want = UncompressedPublicKey(key.bytes);
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(pub.value, want.value);
    EXPECT_EQ(pub.value[0], 0x04);

    // RFC 6979: the same hash and key sign alike.
    EXPECT_EQ(SignRecoverable(h, key.bytes).value, sig.value);
    // Another hash recovers another key.
    auto other = RecoverPubkey(Hash(static_cast<uint8_t>(i + 100)), sig.value);
    // Both outcomes are accepted, since recovery with the wrong hash may fail or may yield an
    // unrelated point.
    EXPECT_TRUE(!other.ok() || other.value != want.value);
  }
}

TEST(RecoveryTest, RefusesMalformedSignatures) {
  std::array<uint8_t, 32> k{};
  k[31] = 1;
  const auto h = Hash(1);
  const auto sig = SignRecoverable(h, k).value;

  // Each call edits a fresh copy of the good signature, so one edit cannot affect the next case.
  auto with = [&](auto edit) {
    RecoverableSignature s = sig;
    edit(s);
    return RecoverPubkey(h, s);
  };
  EXPECT_FALSE(with([](RecoverableSignature& s) { s[64] = 4; }).ok());
  EXPECT_EQ(with([](RecoverableSignature& s) { s[64] = 4; }).err.what(), std::string("invalid signature recovery id"));
  EXPECT_FALSE(with([](RecoverableSignature& s) { std::fill(s.begin(), s.begin() + 32, 0); }).ok());
  EXPECT_FALSE(with([](RecoverableSignature& s) { std::fill(s.begin() + 32, s.begin() + 64, 0); }).ok());
  EXPECT_FALSE(
      with([](RecoverableSignature& s) { std::copy(GroupOrder().begin(), GroupOrder().end(), s.begin() + 32); }).ok());
  EXPECT_FALSE(
      with([](RecoverableSignature& s) { std::copy(GroupOrder().begin(), GroupOrder().end(), s.begin()); }).ok());
  EXPECT_FALSE(with([](RecoverableSignature& s) { std::fill(s.begin() + 32, s.begin() + 64, 0xff); }).ok());
  EXPECT_FALSE(RecoverPubkey(h, std::span<const uint8_t>(sig.data(), 64)).ok());

  std::array<uint8_t, 32> zero{};
  EXPECT_FALSE(SignRecoverable(h, zero).ok());
  EXPECT_FALSE(SignRecoverable(h, GroupOrder()).ok());
  EXPECT_FALSE(UncompressedPublicKey(zero).ok());
}

}  // namespace
}  // namespace zyx::crypto::secp256k1
