/*
 * Checks the key codec from both ends: keys are encoded and decoded back, and damaged, truncated,
 * mutated or deeply nested bytes are fed to the decoders. Expected values come from the keys' own
 * encodings rather than from fixed vectors. The tests share the process-wide codec, and the extra
 * key type that the last one registers stays on it afterwards.
 */
#include "libs/crypto/encoding/amino/amino.h"

#include <gtest/gtest.h>

#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/errors/depth.h"

namespace zyx::crypto::encoding::amino {
namespace {

// A key type added later, as the entry point adds its Ethereum-style keys.
struct PubKeyOther final : crypto::PubKey {
  std::array<uint8_t, 33> bytes{};
  bytes::HexBytes Address() const override { return {}; }
  // Encodes through the process-wide codec, so the type must be registered there before this is
  // called.
  std::vector<uint8_t> Bytes() const override { return Codec().MustMarshalBinaryBare(*this); }
  bool Equals(const crypto::PubKey& o) const override {
    const auto* p = dynamic_cast<const PubKeyOther*>(&o);
    return p != nullptr && p->bytes == bytes;
  }
  bool VerifyBytes(std::span<const uint8_t>, std::span<const uint8_t>) const override { return false; }
  ZYX_NEWTYPE(PubKeyOther, "test.PubKeyOther", &PubKeyOther::bytes);
};
ZYX_RECORD_DEFINE(PubKeyOther)

std::vector<crypto::PubKeyPtr> AllPubKeys() {
  const auto ed = ed25519::GenPrivKey().PubKey();
  const auto sr = sr25519::PrivKeySr25519(std::array<uint8_t, 32>{9}).PubKey();
  const auto sk = secp256k1::GenPrivKey().PubKey();
  // The threshold key wraps the other three and stands last; the malformed-bytes test picks it by
  // index 3.
  return {ed, sr, sk, multisig::NewPubKeyMultisigThreshold(2, {ed, sr, sk})};
}

TEST(KeyCodecTest, RoundTripsEveryKeyType) {
  for (const auto& pk : AllPubKeys()) {
    const auto bz = pk->Bytes();
    auto back = PubKeyFromBytes(bz);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_TRUE(back.value->Equals(*pk));
    EXPECT_EQ(back.value->Bytes(), bz);
    EXPECT_EQ(Codec().MustMarshalBinaryBare(pk), bz);  // the interface form is the bare form
    // Public-key bytes are no private key.
    EXPECT_TRUE(PrivKeyFromBytes(bz).err);
  }
  const std::vector<crypto::PrivKeyPtr> privs{
      std::make_shared<ed25519::PrivKeyEd25519>(ed25519::GenPrivKey()),
      std::make_shared<sr25519::PrivKeySr25519>(std::array<uint8_t, 32>{7}),
      std::make_shared<secp256k1::PrivKeySecp256k1>(secp256k1::GenPrivKey())};
  for (const auto& sk : privs) {
    const auto bz = sk->Bytes();
    auto back = PrivKeyFromBytes(bz);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_TRUE(back.value->Equals(*sk));
    auto as_pub = PubKeyFromBytes(bz);
    // The refusal works in both directions: the prefix finds a private-key type, which cannot fill
    // a PubKey. The value must also stay null, so a caller that overlooks the error holds no key.
    EXPECT_TRUE(as_pub.err);
    EXPECT_FALSE(as_pub.value);
  }
}

TEST(KeyCodecTest, MalformedBytesAreErrors) {
  const auto bz = secp256k1::GenPrivKey().PubKey()->Bytes();
  // In order: no bytes, a cut inside the 4-byte prefix, the last byte missing, one byte too many,
  // an altered prefix, and a wrong body length.
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {bz.begin(), bz.begin() + 3},
      {bz.begin(), bz.end() - 1},
      [&] {
        auto v = bz;
        v.push_back(0);
        return v;
      }(),
      [&] {
        auto v = bz;
        v[0] ^= 1;
        return v;
      }(),
      [&] {
        auto v = bz;
        // Byte 4 follows the prefix and holds the body's length; 0x20 declares 32 bytes, which
        // does not match the body that follows.
        v[4] = 0x20;
        return v;
      }(),
  };
  for (const auto& b : bad) {
    auto r = PubKeyFromBytes(b);
    EXPECT_TRUE(r.err) << b.size();
    EXPECT_FALSE(r.value);
  }
  // Every prefix of a threshold key is an error or, cut at a field
  // boundary, a shorter key whose bytes are that prefix.
  const auto multi = AllPubKeys()[3]->Bytes();
  int decoded = 0;
  // n stops one short of the full size, so the complete key with its three members is not among
  // the four counted.
  for (size_t n = 0; n < multi.size(); ++n) {
    const std::span<const uint8_t> part(multi.data(), n);
    auto r = PubKeyFromBytes(part);
    if (r.err) continue;
    ++decoded;
    EXPECT_EQ(r.value->Bytes(), std::vector<uint8_t>(part.begin(), part.end())) << n;
  }
  EXPECT_EQ(decoded, 4);  // prefix only, K, K and one member, K and two members
  uint32_t state = 99;
  for (int i = 0; i < 3000; ++i) {
    auto v = multi;
    state = state * 1664525 + 1013904223;
    // One byte is changed per round, on a fresh copy. The offset of 4 leaves the prefix intact, so
    // the damage reaches the threshold key's body instead of failing at the type look-up, and the
    // modulo by size - 4 keeps the index in range. Position and value come from different bits of
    // the state. Nothing is asserted about the result: the round passes if decoding returns
    // without throwing or crashing.
    v[4 + (state >> 8) % (v.size() - 4)] = static_cast<uint8_t>(state >> 24);
    (void)PubKeyFromBytes(v);
  }
}

// Threshold keys nested in threshold keys, written by hand: decoding stops
// at the nesting limit with an error instead of running down the stack.
TEST(KeyCodecTest, DeeplyNestedThresholdKeys) {
  const auto prefix = ::zyx::amino::NameToDisfix(multisig::PubKeyAminoName).prefix;
  // Builds from the inside out: starts with a plain ed25519 key and wraps it `depth` times, each
  // round making the previous bytes the only member of a new threshold key.
  auto nest = [&](int depth) {
    std::vector<uint8_t> bz = ed25519::GenPrivKey().PubKey()->Bytes();
    for (int i = 0; i < depth; ++i) {
      std::vector<uint8_t> out(prefix.begin(), prefix.end());
      // 0x08 0x01 is field 1 as a varint, a threshold of 1; 0x12 opens field 2, length-delimited,
      // whose length and bytes (the inner key) follow.
      out.insert(out.end(), {0x08, 0x01, 0x12});
      ::zyx::amino::EncodeUvarint(out, bz.size());
      out.insert(out.end(), bz.begin(), bz.end());
      bz = std::move(out);
    }
    return bz;
  };
  const auto shallow = nest(20);
  auto ok = PubKeyFromBytes(shallow);
  ASSERT_FALSE(ok.err) << ok.err.Text();
  // Re-encoding to the same bytes shows that the handwritten form is what the encoder itself
  // produces.
  EXPECT_EQ(ok.value->Bytes(), shallow);
  auto deep = PubKeyFromBytes(nest(5000));
  ASSERT_TRUE(deep.err);
  EXPECT_TRUE(deep.err.Is(errors::ErrMaxDepth())) << deep.err.Text();
}

TEST(KeyCodecTest, EveryCodecGivesTheSameBytes) {
  const auto pk = secp256k1::GenPrivKey().PubKey();
  const auto& concrete = *static_cast<const secp256k1::PubKeySecp256k1*>(pk.get());
  ::zyx::amino::Codec fresh;
  RegisterAmino(fresh);
  const auto want = pk->Bytes();
  EXPECT_EQ(fresh.MustMarshalBinaryBare(concrete), want);
  EXPECT_EQ(Codec().MustMarshalBinaryBare(concrete), want);
  EXPECT_EQ(multisig::Codec().MustMarshalBinaryBare(concrete), want);
  auto json = ::zyx::amino::json::MarshalJSON(fresh, pk);
  ASSERT_FALSE(json.err);
  // 44 is the base64 length of a 33-byte key: 33 / 3 * 4, with no padding. The 39 characters
  // compared below run up to and including the value's opening quote.
  ASSERT_EQ(json.value.size(), std::string(R"({"type":"zyx/PubKeySecp256k1","value":""})").size() + 44);
  EXPECT_EQ(json.value.substr(0, 39), R"({"type":"zyx/PubKeySecp256k1","value":")");
}

TEST(KeyCodecTest, SecondRegistrationPanics) {
  ::zyx::amino::Codec cdc;
  RegisterAmino(cdc);
  EXPECT_THROW(RegisterAmino(cdc), errors::Panic);
}

TEST(KeyCodecTest, RegisterKeyTypeExtendsTheDecoders) {
  // Must come before k.Bytes(), which encodes through the same codec.
  RegisterKeyType(PubKeyOther{}, "test/PubKeyOther");
  PubKeyOther k;
  k.bytes[0] = 2;
  k.bytes[32] = 5;
  auto back = PubKeyFromBytes(k.Bytes());
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_TRUE(back.value->Equals(k));
  EXPECT_THROW(RegisterKeyType<PubKeyOther>("test/PubKeyOther"), errors::Panic);
}

}  // namespace
}  // namespace zyx::crypto::encoding::amino
