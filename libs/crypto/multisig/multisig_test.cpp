/*
 * Checks threshold keys and multisignatures from their exact encoded bytes up to nested keys. Most
 * tests make fresh secp256k1 members, sign one message with them and hand the encoded result to
 * VerifyBytes. Valid multisignatures are built through AddSignature or by the Encode helper, which
 * also puts together bits and signatures that don't agree.
 */
#include "libs/crypto/multisig/multisig.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/address.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/encoding/hex.h"
#include "libs/errors/depth.h"

namespace zyx::crypto::multisig {
namespace {

std::vector<uint8_t> Msg(std::string_view s) { return {s.begin(), s.end()}; }

// privs[i] and pubs[i] belong to the same member, so one number picks the signer, its public key
// and its bit.
struct Members {
  std::vector<secp256k1::PrivKeySecp256k1> privs;
  std::vector<crypto::PubKeyPtr> pubs;
};

Members Make(int n) {
  Members m;
  for (int i = 0; i < n; ++i) {
    m.privs.push_back(secp256k1::GenPrivKey());
    m.pubs.push_back(m.privs.back().PubKey());
  }
  return m;
}

// The text length is the array size and 'x' sets a bit: "x_x" gives three bits with 0 and 2 set.
bitarray::CompactBitArray Bits(std::string_view bits) {
  auto ba = bitarray::NewCompactBitArray(static_cast<int64_t>(bits.size()));
  for (size_t i = 0; i < bits.size(); ++i) ba->SetIndex(static_cast<int64_t>(i), bits[i] == 'x');
  return *ba;
}

// Fills the fields directly instead of calling AddSignature, which would keep bits and signatures
// in step. The refusal cases need them to disagree.
std::vector<uint8_t> Encode(const bitarray::CompactBitArray& ba, std::vector<std::vector<uint8_t>> sigs) {
  Multisignature ms;
  ms.BitArray = std::make_shared<bitarray::CompactBitArray>(ba);
  ms.Sigs = std::move(sigs);
  return ms.Marshal();
}

TEST(MultisigTest, KeyAndSignatureForms) {
  const auto m = Make(3);
  const auto key = NewPubKeyMultisigThreshold(2, m.pubs);
  const auto bz = key->Bytes();
  // 4 prefix bytes, 2 for the threshold and 3 members of 40 bytes each: 4 + 2 + 120 = 126.
  ASSERT_EQ(bz.size(), 126u);
  const auto prefix = amino::NameToDisfix(PubKeyAminoName).prefix;
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bz.begin()));
  // Right after the prefix comes field 1 as a varint, holding the threshold 2.
  EXPECT_EQ(bz[4], 0x08);
  EXPECT_EQ(bz[5], 0x02);
  for (int i = 0; i < 3; ++i) {
    // Members start at 6, 46 and 86. Each has a tag, a length byte (0x26 is 38) and the 38 bytes
    // of its own bare form, prefix included.
    const size_t at = 6 + static_cast<size_t>(i) * 40;
    EXPECT_EQ(bz[at], 0x12);
    EXPECT_EQ(bz[at + 1], 0x26);
    const auto member = m.pubs[static_cast<size_t>(i)]->Bytes();
    EXPECT_TRUE(std::equal(member.begin(), member.end(), bz.begin() + static_cast<long>(at) + 2));
  }
  EXPECT_EQ(key->Address(), crypto::AddressHash(bz));

  const std::vector<uint8_t> s0(64, 0x11), s2(64, 0x22);
  auto ms = NewMultisig(3);
  ms.AddSignature(s0, 0);
  ms.AddSignature(s2, 2);
  const auto wire = ms.Marshal();
  // The bit array takes 7 bytes with its tag and length, and each signature 2 + 64, so 7 + 2 * 66
  // = 139. That puts the second signature's tag at 73 and its first byte at 75.
  ASSERT_EQ(wire.size(), 139u);
  // 0xA0 is 1010 0000 in binary: bit 0 is the highest of the byte, so this is "x_x". The closing
  // 0x12, 0x40 opens the first 64-byte signature.
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 9),
            (std::vector<uint8_t>{0x0A, 0x05, 0x08, 0x03, 0x12, 0x01, 0xA0, 0x12, 0x40}));
  EXPECT_EQ(wire[9], 0x11);
  EXPECT_EQ(wire[73], 0x12);
  EXPECT_EQ(wire[75], 0x22);

  // Passed as a PubKeyPtr, so that the output carries the registered type name. Decoding into a
  // PubKeyPtr below needs that name to choose the concrete type.
  auto json = amino::json::MarshalJSON(Codec(), crypto::PubKeyPtr(key));
  ASSERT_FALSE(json.err) << json.err.Text();
  EXPECT_EQ(
      json.value.substr(0, 72), "{\"type\":\"zyx/PubKeyMultisigThreshold\",\"value\":{\"threshold\":\"2\",\"pubkeys\"");
  EXPECT_NE(json.value.find("{\"type\":\"zyx/PubKeySecp256k1\",\"value\":\""), std::string::npos);
  crypto::PubKeyPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Codec(), json.value, &back));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equals(*key));
  EXPECT_EQ(back->Bytes(), bz);
}

TEST(MultisigTest, VerifyBytesSteps) {
  const auto m = Make(3);
  const auto key = NewPubKeyMultisigThreshold(2, m.pubs);
  const auto msg = Msg("transfer");
  std::vector<std::vector<uint8_t>> sigs;
  for (const auto& p : m.privs) sigs.push_back(p.Sign(msg).value);
  // Sets the same bits as the passing "x_x", so its size of 4 against three members is what gets
  // it refused.
  bitarray::CompactBitArray four = Bits("x_x_");

  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    bool want;
  };
  // K is 2 throughout. In "xx_" the second signature is member 2's but meets member 1's key. Three
  // signatures with "x_x" pass because three is within the size and the walk stops needing them
  // after two set bits; a fourth exceeds the size.
  const Case cases[] = {
      {"x_x with members 0 and 2", Encode(Bits("x_x"), {sigs[0], sigs[2]}), true},
      {"xx_ with the same two", Encode(Bits("xx_"), {sigs[0], sigs[2]}), false},
      {"x__ with one (fewer than K)", Encode(Bits("x__"), {sigs[0]}), false},
      {"xxx with signatures of 0 and 1", Encode(Bits("xxx"), {sigs[0], sigs[1]}), false},
      {"xxx with all three", Encode(Bits("xxx"), {sigs[0], sigs[1], sigs[2]}), true},
      {"x_x, extra signatures beyond the set bits", Encode(Bits("x_x"), {sigs[0], sigs[2], sigs[1]}), true},
      {"more signatures than bits", Encode(Bits("x_x"), {sigs[0], sigs[2], sigs[1], sigs[1]}), false},
      {"4 bits for 3 members", Encode(four, {sigs[0], sigs[2]}), false},
      {"x_x with only one signature", Encode(Bits("x_x"), {sigs[0]}), false},
      {"two signatures but one bit set", Encode(Bits("x__"), {sigs[0], sigs[2]}), false},
      {"bad member signature", Encode(Bits("x_x"), {sigs[0], sigs[1]}), false},
      {"no bit array",
       [] {
         // Two signatures would be enough for K, but without an array the size is 0, not 3.
         Multisignature ms;
         ms.Sigs = {{1}, {2}};
         return ms.Marshal();
       }(),
       false},
      {"not a multisignature", Msg("garbage bytes"), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key->VerifyBytes(msg, c.wire), c.want);
  }
}

// A decoded bit array may claim bits its bytes lack: 11 claimed, 8 held.
TEST(MultisigTest, BitArrayClaimingMissingBitsIsRefused) {
  // Eleven members equal the claimed size, so the size comparison alone would let this array
  // through.
  const auto m = Make(11);
  const auto key = NewPubKeyMultisigThreshold(2, m.pubs);
  const auto msg = Msg("m");
  // A single byte with bits 0 and 2 set, which would satisfy the threshold of 2 if the claim of 11
  // bits were believed.
  bitarray::CompactBitArray ba{11, {0xA0}};
  ASSERT_EQ(ba.Size(), 11);
  const auto wire = Encode(ba, {m.privs[0].Sign(msg).value, m.privs[2].Sign(msg).value});
  EXPECT_FALSE(key->VerifyBytes(msg, wire));
  // The same signatures with an honest array pass.
  auto honest = bitarray::NewCompactBitArray(11);
  honest->SetIndex(0, true);
  honest->SetIndex(2, true);
  EXPECT_TRUE(key->VerifyBytes(msg, Encode(*honest, {m.privs[0].Sign(msg).value, m.privs[2].Sign(msg).value})));
}

TEST(MultisigTest, AddSignatureKeepsBitOrder) {
  auto ms = NewMultisig(3);
  const std::vector<uint8_t> a{0xA}, b{0xB}, c{0xC}, a2{0xAA};
  ms.AddSignature(c, 2);
  // No bit below 0 is set, so the later arrival goes in front of c.
  ms.AddSignature(a, 0);
  EXPECT_EQ(ms.BitArray->MarshalJSON(), "\"x_x\"");
  EXPECT_EQ(ms.Sigs, (std::vector<std::vector<uint8_t>>{a, c}));
  // Bit 0 is already set: the entry is replaced and the list doesn't grow.
  ms.AddSignature(a2, 0);
  EXPECT_EQ(ms.Sigs, (std::vector<std::vector<uint8_t>>{a2, c}));
  // One set bit lies below 1, which puts b at place 1, between the other two.
  ms.AddSignature(b, 1);
  EXPECT_EQ(ms.Sigs, (std::vector<std::vector<uint8_t>>{a2, b, c}));
  EXPECT_EQ(ms.BitArray->MarshalJSON(), "\"xxx\"");
}

TEST(MultisigTest, AddSignatureFromPubKey) {
  const auto m = Make(2);
  auto ms = NewMultisig(2);
  // Member 1 signs first, so its signature is at place 0 of the list although its bit is 1.
  ASSERT_FALSE(ms.AddSignatureFromPubKey({1}, *m.pubs[1], m.pubs));
  EXPECT_EQ(ms.BitArray->MarshalJSON(), "\"_x\"");
  const auto stranger = secp256k1::GenPrivKey().PubKey();
  // Taken before the failing call, so that comparing encodings shows both bits and signatures
  // unchanged.
  const auto before = ms.Marshal();
  const auto err = ms.AddSignatureFromPubKey({2}, *stranger, m.pubs);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "provided key " + encoding::HexEncodeUpper(stranger->Bytes()) + " doesn't exist in pubkeys: \n" +
                encoding::HexEncodeUpper(m.pubs[0]->Bytes()) + "\n" + encoding::HexEncodeUpper(m.pubs[1]->Bytes()));
  EXPECT_EQ(ms.Marshal(), before);
  EXPECT_EQ(getIndex(*m.pubs[1], m.pubs), 1);
  EXPECT_EQ(getIndex(*stranger, m.pubs), -1);
}

TEST(MultisigTest, ConstructionPanics) {
  const auto m = Make(2);
  struct Case {
    int64_t k;
    std::vector<crypto::PubKeyPtr> keys;
    const char* want;
  };
  // The row with -1 and no keys breaks two rules and pins which message comes first. The last row
  // has enough entries for k = 1, so only the null check can stop it.
  const Case cases[] = {
      {0, m.pubs, "threshold k of n multisignature: k <= 0"},
      {-1, {}, "threshold k of n multisignature: k <= 0"},
      {3, m.pubs, "threshold k of n multisignature: len(pubkeys) < k"},
      {1, {m.pubs[0], nullptr}, "nil pubkey"},
  };
  for (const auto& c : cases) {
    try {
      NewPubKeyMultisigThreshold(c.k, c.keys);
      ADD_FAILURE() << "no panic for " << c.want;
    } catch (const errors::Panic& p) {
      EXPECT_STREQ(p.what(), c.want);
    }
  }
}

TEST(MultisigTest, EqualsAndMixedMembers) {
  const auto ed = ed25519::GenPrivKey();
  const sr25519::PrivKeySr25519 sr(std::array<uint8_t, 32>{1, 2, 3});
  const auto sk = secp256k1::GenPrivKey();
  const std::vector<crypto::PubKeyPtr> pubs{ed.PubKey(), sr.PubKey(), sk.PubKey()};
  const auto key = NewPubKeyMultisigThreshold(3, pubs);
  const auto msg = Msg("all three");
  auto ms = NewMultisig(3);
  // Added in the order 2, 0, 1. Verification passes only if each signature was moved to its own
  // member's place, since the three key types differ.
  ms.AddSignature(sk.Sign(msg).value, 2);
  ms.AddSignature(ed.Sign(msg).value, 0);
  ms.AddSignature(sr.Sign(msg).value, 1);
  EXPECT_TRUE(key->VerifyBytes(msg, ms.Marshal()));

  EXPECT_TRUE(key->Equals(*NewPubKeyMultisigThreshold(3, pubs)));
  EXPECT_FALSE(key->Equals(*NewPubKeyMultisigThreshold(2, pubs)));
  // The same members in another order make a different key, because a member's position decides
  // its bit.
  EXPECT_FALSE(key->Equals(*NewPubKeyMultisigThreshold(3, {pubs[1], pubs[0], pubs[2]})));
  EXPECT_FALSE(key->Equals(*pubs[0]));
}

// A key type the package codec was never told about. Its own Bytes works, so the panic below comes
// from encoding the threshold key around it.
struct ForeignPub final : crypto::PubKey {
  bytes::HexBytes Address() const override { return {}; }
  std::vector<uint8_t> Bytes() const override { return {1}; }
  bool Equals(const crypto::PubKey&) const override { return false; }
  bool VerifyBytes(std::span<const uint8_t>, std::span<const uint8_t>) const override { return true; }
};

TEST(MultisigTest, ForeignMemberHasNoBytes) {
  const auto key = NewPubKeyMultisigThreshold(1, {std::make_shared<ForeignPub>()});
  try {
    (void)key->Bytes();
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("not known to the multisig codec"), std::string::npos) << p.what();
  }
  // Address hashes the result of Bytes, so it fails in the same way.
  EXPECT_THROW((void)key->Address(), errors::Panic);
}

// Threshold keys nested in threshold keys: each level's signature is the
// encoded multisignature of the level below.
TEST(MultisigTest, NestingDepthLimit) {
  const auto leaf = ed25519::GenPrivKey();
  const auto msg = Msg("deep");
  // Wraps the leaf `depth` times in 1-of-1 keys, and its signature in as many encoded
  // multisignatures. The leaf itself takes no level of the count.
  auto nest = [&](int depth) {
    crypto::PubKeyPtr key = leaf.PubKey();
    std::vector<uint8_t> sig = leaf.Sign(msg).value;
    for (int i = 0; i < depth; ++i) {
      key = NewPubKeyMultisigThreshold(1, {key});
      auto ms = NewMultisig(1);
      ms.AddSignature(sig, 0);
      sig = ms.Marshal();
    }
    return key->VerifyBytes(msg, sig);
  };
  EXPECT_TRUE(nest(2));
  // The innermost threshold key sees a count one below the limit and still runs; with one more
  // level it sees the limit itself and the refusal travels back out.
  EXPECT_TRUE(nest(errors::kMaxNestingDepth));
  EXPECT_FALSE(nest(errors::kMaxNestingDepth + 1));
  EXPECT_FALSE(nest(errors::kMaxNestingDepth + 50));
}

TEST(MultisigTest, RandomSignatureBytesNeverCrash) {
  const auto m = Make(3);
  const auto key = NewPubKeyMultisigThreshold(2, m.pubs);
  const auto msg = Msg("x");
  auto good = Encode(Bits("x_x"), {m.privs[0].Sign(msg).value, m.privs[2].Sign(msg).value});
  // A fixed seed makes the 2000 inputs the same sequence of changes on each run, though the keys
  // are fresh.
  uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    auto w = good;
    state = state * 1103515245 + 12345;
    // Middle bits of the state choose the byte and the top eight are the mask. A mask of 0 changes
    // nothing, so the result of VerifyBytes is not asserted.
    w[(state >> 8) % w.size()] ^= static_cast<uint8_t>(state >> 24);
    // Each third round also cuts the input to a length from 0 up to one below the full size.
    if (i % 3 == 0) w.resize((state >> 4) % w.size());
    (void)key->VerifyBytes(msg, w);
  }
}

}  // namespace
}  // namespace zyx::crypto::multisig
