#include "framework/chain-app/crypto/keys/hd/derive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/chain-app/crypto/keys/hd/bip44.h"
#include "libs/bech32/bech32.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/ripemd160/ripemd160.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/bigoracle/bigoracle.h"
#include "libs/testsupport/json/json.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::crypto::keys::hd {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes32 Hex32(std::string_view s) {
  Bytes b = testsupport::FromHex(s);
  Bytes32 out{};
  EXPECT_EQ(b.size(), 32u) << s;
  std::copy_n(b.begin(), std::min<size_t>(32, b.size()), out.begin());
  return out;
}

std::string HexOf(std::span<const uint8_t> b) { return encoding::HexEncode(b); }

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

testsupport::Json ReadJSON(const std::string& name) {
  std::ifstream in(std::string(testsupport::SourceDir()) + "/framework/chain-app/crypto/keys/hd/testdata/" + name);
  EXPECT_TRUE(in.good()) << name;
  return testsupport::Json::parse(in);
}

// An extended private key of the BIP-32 text ("xprv..."): base58 with a
// 4-byte double-SHA-256 checksum over version, depth, parent fingerprint,
// child number, chain code and 0x00 || key. The checksum guards the vector
// texts below against a mistyped character.
struct ExtendedKey {
  uint8_t depth = 0;
  uint32_t child = 0;
  Bytes32 chain_code{};
  Bytes32 key{};
};

ExtendedKey DecodeXprv(std::string_view text) {
  static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  Bytes num;  // big-endian
  for (char c : text) {
    size_t d = kAlphabet.find(c);
    EXPECT_NE(d, std::string_view::npos) << text;
    unsigned carry = unsigned(d);
    for (auto it = num.rbegin(); it != num.rend(); ++it) {
      carry += unsigned(*it) * 58;
      *it = uint8_t(carry);
      carry >>= 8;
    }
    for (; carry; carry >>= 8) num.insert(num.begin(), uint8_t(carry));
  }
  ExtendedKey k;
  if (num.size() != 82) {
    ADD_FAILURE() << "not an extended key: " << text;
    return k;
  }
  auto check = Sha256(Sha256(std::span(num.data(), 78)));
  EXPECT_TRUE(std::equal(check.begin(), check.begin() + 4, num.begin() + 78)) << "bad checksum: " << text;
  EXPECT_EQ(HexOf(std::span(num.data(), 4)), "0488ade4") << text;
  EXPECT_EQ(num[45], 0) << text;
  k.depth = num[4];
  k.child = uint32_t(num[9]) << 24 | uint32_t(num[10]) << 16 | uint32_t(num[11]) << 8 | num[12];
  std::copy_n(num.begin() + 13, 32, k.chain_code.begin());
  std::copy_n(num.begin() + 46, 32, k.key.begin());
  return k;
}

// One level of a published chain: the path component in our text form and
// the extended key at the path so far.
struct Level {
  std::string component;
  std::string xprv;
};
struct Bip32Vector {
  std::string name;
  std::string seed;
  std::string master_xprv;
  std::vector<Level> levels;
};

const std::vector<Bip32Vector>& Bip32Vectors() {
  static const std::vector<Bip32Vector> v = {
      {"vector 1",
       "000102030405060708090a0b0c0d0e0f",
       "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi",
       {
           {"0'",
            "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
           {"1",
            "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
           {"2'",
            "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
           {"2",
            "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
           {"1000000000",
            "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
       }},
      {"vector 2",
       "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
       "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U",
       {
           {"0",
            "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
           {"2147483647'",
            "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
           {"1",
            "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
           {"2147483646'",
            "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
           {"2",
            "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
       }},
      // Retention of leading zeros: the hardened child's data holds a
      // parent key whose first byte is zero, which must stay 32 bytes wide.
      {"vector 3",
       "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e5a3c51c73235be",
       "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6",
       {
           {"0'",
            "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L"},
       }},
  };
  return v;
}

TEST(Derive, Bip32VectorsAtEveryPrefix) {
  for (const auto& v : Bip32Vectors()) {
    SCOPED_TRACE(v.name);
    DerivationState master = ComputeMastersFromSeed(testsupport::FromHex(v.seed));
    ExtendedKey want_master = DecodeXprv(v.master_xprv);
    EXPECT_EQ(HexOf(master.key), HexOf(want_master.key));
    EXPECT_EQ(HexOf(master.chain_code), HexOf(want_master.chain_code));

    std::string path;
    DerivationState st = master;
    for (size_t i = 0; i < v.levels.size(); ++i) {
      const auto& lv = v.levels[i];
      path += (path.empty() ? "" : "/") + lv.component;
      SCOPED_TRACE(path);
      ExtendedKey want = DecodeXprv(lv.xprv);
      ASSERT_EQ(want.depth, i + 1);

      auto got = DerivePrivateKeyForPath(master.key, master.chain_code, path);
      ASSERT_FALSE(got.err) << got.err;
      EXPECT_EQ(HexOf(got.value), HexOf(want.key));

      // Step by step, the chain code must follow the vector too.
      bool hardened = lv.component.back() == '\'';
      uint32_t index = uint32_t(std::stoul(hardened ? lv.component.substr(0, lv.component.size() - 1) : lv.component));
      st = derivePrivateKey(st.key, st.chain_code, index, hardened);
      EXPECT_EQ(want.child, hardened ? (index | 0x80000000u) : index);
      EXPECT_EQ(HexOf(st.key), HexOf(want.key));
      EXPECT_EQ(HexOf(st.chain_code), HexOf(want.chain_code));
    }
  }
}

// The seeds of the published BIP-39 vectors and their master keys: the
// master secret (what a key made with the empty path is) is the first half
// of HMAC-SHA512 keyed with "Bitcoin seed", the chain code the second.
TEST(Derive, MastersOfBip39Seeds) {
  testsupport::Json j = ReadJSON("bip39-vectors.json");
  const std::string passphrase = j["passphrase"];
  ASSERT_FALSE(j["english"].empty());
  for (const auto& e : j["english"]) {
    const std::string mnemonic = e[1];
    SCOPED_TRACE(mnemonic);
    auto seed = bip39::NewSeedWithErrorChecking(mnemonic, passphrase);
    ASSERT_FALSE(seed.err) << seed.err;
    EXPECT_EQ(HexOf(seed.value), e[2].get<std::string>());

    uint8_t mac[64];
    unsigned int len = 0;
    ASSERT_NE(HMAC(EVP_sha512(), "Bitcoin seed", 12, seed.value.data(), seed.value.size(), mac, &len), nullptr);
    DerivationState m = ComputeMastersFromSeed(seed.value);
    EXPECT_EQ(HexOf(m.key), HexOf(std::span(mac, 32)));
    EXPECT_EQ(HexOf(m.chain_code), HexOf(std::span(mac + 32, 32)));
  }
}

// Keys and addresses of account keys: BIP-39 seed with the empty
// passphrase, then the path; the address is RIPEMD-160 of SHA-256 of the
// compressed public key.
TEST(Derive, AccountKeysAndAddresses) {
  testsupport::Json j = ReadJSON("hd-keys.json");
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  ASSERT_FALSE(j["keys"].empty());
  for (const auto& k : j["keys"]) {
    std::string path = k["path"];
    SCOPED_TRACE(k["mnemonic"].get<std::string>() + " " + path);
    ASSERT_EQ(path.substr(0, 2), "m/");
    auto seed = bip39::NewSeedWithErrorChecking(k["mnemonic"].get<std::string>(), "");
    ASSERT_FALSE(seed.err) << seed.err;
    DerivationState m = ComputeMastersFromSeed(seed.value);
    auto priv = DerivePrivateKeyForPath(m.key, m.chain_code, path.substr(2));
    ASSERT_FALSE(priv.err) << priv.err;
    EXPECT_EQ(HexOf(priv.value), k["priv"].get<std::string>());

    secp256k1_pubkey pk;
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &pk, priv.value.data()), 1);
    uint8_t pub[33];
    size_t len = sizeof pub;
    secp256k1_ec_pubkey_serialize(ctx, pub, &len, &pk, SECP256K1_EC_COMPRESSED);
    EXPECT_EQ(HexOf(pub), k["pub_compressed"].get<std::string>());

    auto addr = zyx::crypto::ripemd160::Sum160(Sha256(pub));
    EXPECT_EQ(HexOf(addr), k["address_ripemd"].get<std::string>());
    auto b32 = bech32::ConvertAndEncode("zyx", addr);
    ASSERT_FALSE(b32.err) << b32.err;
    EXPECT_EQ(b32.value, k["bech32_ripemd"].get<std::string>());
  }
  secp256k1_context_destroy(ctx);
}

class PathTest : public ::testing::Test {
 protected:
  // The master key of BIP-32 vector 1.
  DerivationState master = ComputeMastersFromSeed(testsupport::FromHex("000102030405060708090a0b0c0d0e0f"));

  errors::Result<Bytes32> Derive(std::string_view path) {
    return DerivePrivateKeyForPath(master.key, master.chain_code, path);
  }
  std::string Key(std::string_view path) {
    auto r = Derive(path);
    EXPECT_FALSE(r.err) << path << ": " << r.err;
    return HexOf(r.value);
  }
};

TEST_F(PathTest, ComponentsThatNameTheSameIndex) {
  const std::pair<std::string, std::string> same[] = {
      {"+5", "5"},
      {"-0", "0"},
      {"007", "7"},
      {"4294967296", "0"},  // indices are taken mod 2^32
      {"4294967301'", "5'"},
      {"2147483648'", "0'"},  // the hardened bit is already set
      {"2147483650'", "2'"},
      {"9223372036854775807", "4294967295"},
      {"44'/+118'/-0'/0/4294967297", "44'/118'/0'/0/1"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(Key(a), Key(b)) << a << " vs " << b;
}

// Unlike BIP-32, the apostrophe alone picks the data form: 2147483648 is the
// public-key form with index 0x80000000, not the hardened child 0'.
TEST_F(PathTest, LargeIndexWithoutApostropheIsNotHardened) {
  EXPECT_NE(Key("2147483648"), Key("0'"));
  EXPECT_EQ(Key("2147483648"), HexOf(derivePrivateKey(master.key, master.chain_code, 0x80000000u, false).key));
  EXPECT_EQ(Key("4294967295"), HexOf(derivePrivateKey(master.key, master.chain_code, 0xFFFFFFFFu, false).key));
}

TEST_F(PathTest, MalformedPathsDeriveNothing) {
  const std::pair<std::string, std::string> bad[] = {
      {"44'/118'/0'/0/x", R"(invalid BIP 32 path: strconv.ParseInt: parsing "x": invalid syntax)"},
      {"44'/118'/0'/0/", R"(invalid BIP 32 path: strconv.ParseInt: parsing "": invalid syntax)"},
      {"/0", R"(invalid BIP 32 path: strconv.ParseInt: parsing "": invalid syntax)"},
      {"0//1", R"(invalid BIP 32 path: strconv.ParseInt: parsing "": invalid syntax)"},
      {"", R"(invalid BIP 32 path: strconv.ParseInt: parsing "": invalid syntax)"},
      {"'", R"(invalid BIP 32 path: strconv.ParseInt: parsing "": invalid syntax)"},
      {"0''", R"(invalid BIP 32 path: strconv.ParseInt: parsing "0'": invalid syntax)"},
      {"m/0", R"(invalid BIP 32 path: strconv.ParseInt: parsing "m": invalid syntax)"},
      {"+", R"(invalid BIP 32 path: strconv.ParseInt: parsing "+": invalid syntax)"},
      {"+-1", R"(invalid BIP 32 path: strconv.ParseInt: parsing "+-1": invalid syntax)"},
      {" 1", R"(invalid BIP 32 path: strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"0x10", R"(invalid BIP 32 path: strconv.ParseInt: parsing "0x10": invalid syntax)"},
      {"1_000", R"(invalid BIP 32 path: strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"0\n", "invalid BIP 32 path: strconv.ParseInt: parsing \"0\\n\": invalid syntax"},
      {"9223372036854775808",
       R"(invalid BIP 32 path: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809'",
       R"(invalid BIP 32 path: strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      // The overflow is reported as soon as it is seen.
      {"99999999999999999999x",
       R"(invalid BIP 32 path: strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
      {"44'/-1", "invalid BIP 32 path: index negative ot too large"},
      {"-9223372036854775808", "invalid BIP 32 path: index negative ot too large"},
      {"-1'/x", "invalid BIP 32 path: index negative ot too large"},  // the first failure counts
  };
  for (const auto& [path, text] : bad) {
    auto r = Derive(path);
    ASSERT_TRUE(r.err) << path;
    EXPECT_EQ(r.err.Text(), text) << path;
    EXPECT_EQ(r.value, Bytes32{}) << path;
  }
}

TEST(Derive, AddScalarsTable) {
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string n_minus_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  const std::string ones(64, 'f');
  const std::string zero32(64, '0');
  struct Case {
    std::string a, b, sum;
  };
  const Case cases[] = {
      {n_minus_1, "02", std::string(62, '0') + "01"},
      {n_minus_1, "01", zero32},  // a zero child key is a valid result
      {n, "", zero32},
      {"", "", zero32},
      {n, n, zero32},
      {ones, ones, std::string(31, '0') + "28aa24632a16ebf88805b42e65f937d7c"},
      {"00000000000000000000000000000000000000000000000000000000000000000001", "0002", std::string(62, '0') + "03"},
      {"01" + zero32, "", std::string(31, '0') + "14551231950b75fc4402da1732fc9bebf"},  // 2^256 mod n
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(addScalars(testsupport::FromHex(c.a), testsupport::FromHex(c.b))), c.sum) << c.a << " + " << c.b;
  }
}

// Against an independent big-integer sum, for inputs of every length up to
// twice the key size (values far above n included).
TEST(Derive, AddScalarsMatchesBigIntegerArithmetic) {
  using Oracle = testsupport::OracleInt;
  const Oracle order("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  auto to_int = [](const Bytes& b) {
    Oracle v;
    for (uint8_t x : b) v = (v << 8) | x;
    return v;
  };
  std::mt19937_64 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes a(rng() % 66), b(rng() % 66);
    for (auto& x : a) x = uint8_t(rng() >> (i % 3 == 0 ? 0 : 56) | (i % 5 == 0 ? 0xFF : 0));
    for (auto& x : b) x = uint8_t(rng());
    Oracle want = (to_int(a) + to_int(b)) % order;
    Bytes32 got = addScalars(a, b);
    ASSERT_EQ(to_int(Bytes(got.begin(), got.end())), want) << HexOf(a) << " + " << HexOf(b);
  }
}

// A parent key of n or more is taken mod n for its public key, so the
// public-key form never fails: k and k + n have the same non-hardened
// children, and so do 0 and n (the point at infinity), which derive
// without an error.
TEST(Derive, NonHardenedStepReducesTheParentKey) {
  Bytes32 cc = Hex32("873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");
  Bytes32 one = Hex32(std::string(62, '0') + "01");
  Bytes32 n_plus_1 = Hex32("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142");
  Bytes32 zero{};
  Bytes32 n = Hex32("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

  auto a = derivePrivateKey(one, cc, 5, false), b = derivePrivateKey(n_plus_1, cc, 5, false);
  EXPECT_EQ(HexOf(a.key), HexOf(b.key));
  EXPECT_EQ(HexOf(a.chain_code), HexOf(b.chain_code));

  auto z = derivePrivateKey(zero, cc, 1, false), zn = derivePrivateKey(n, cc, 1, false);
  EXPECT_EQ(HexOf(z.key), HexOf(zn.key));
  std::array<uint8_t, 37> data{};
  data[0] = 0x02;
  data[36] = 1;
  EXPECT_EQ(HexOf(z.key), HexOf(addScalars(i64(cc, data).il, {})));

  // The hardened form hashes the key bytes as given, so there they differ.
  EXPECT_NE(HexOf(derivePrivateKey(one, cc, 5, true).key), HexOf(derivePrivateKey(n_plus_1, cc, 5, true).key));
}

TEST(Derive, Uint32ToBytesIsBigEndian) {
  EXPECT_EQ(HexOf(uint32ToBytes(0x80000001u)), "80000001");
  EXPECT_EQ(HexOf(uint32ToBytes(1000000000u)), "3b9aca00");
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys::hd
