/*
 * Tests the three armored forms by round trips and by damaging good texts one detail at a time.
 * Rearmor does the damage: it decodes a text, lets the test edit its headers, body or block type,
 * and encodes it again, so the result is well-formed armor that differs only in the edit. Tables
 * pair each edit with the exact error and algorithm expected. The fixture lowers the process-wide
 * bcrypt cost before each test and puts the default back afterwards, which lets single tests
 * change the cost freely.
 */
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "libs/crypto/armor/armor.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::crypto::keys::mintkey {
namespace {

namespace armor = ::zyx::crypto::armor;

// Keeps the tests fast; every test restores the default.
class MintkeyTest : public ::testing::Test {
 protected:
  // The setter returns an error that is false on success, so ASSERT_FALSE here means that the cost
  // was accepted.
  void SetUp() override { ASSERT_FALSE(SetBcryptSecurityParameter(4)); }
  void TearDown() override { ASSERT_FALSE(SetBcryptSecurityParameter(kDefaultBcryptSecurityParameter)); }

  // `text` decoded, changed by `edit`, and armored again.
  static std::string Rearmor(const std::string& text, const std::function<void(armor::Armored&)>& edit) {
    // EncodeArmor computes a new checksum over the edited data. Without that, a changed body would
    // already be refused by the decoder and not by the check under test.
    auto block = armor::DecodeArmor(text);
    EXPECT_FALSE(block.err);
    edit(block.value);
    return armor::EncodeArmor(block.value.block_type, block.value.headers, block.value.data);
  }
};

TEST_F(MintkeyTest, PrivKeyRoundTrips) {
  auto secp = ::zyx::crypto::secp256k1::GenPrivKey();
  auto ed = ::zyx::crypto::ed25519::GenPrivKey();
  // `headers` counts what the armor should carry: kdf and salt, plus type when an algorithm is
  // given. That makes 3 for "secp256k1" and 2 for the empty name, which still reads back as
  // secp256k1.
  struct Case {
    const ::zyx::crypto::PrivKey* key;
    std::string algo;
    size_t headers;
    std::string algo_back;
  } cases[] = {
      {&secp, "secp256k1", 3, "secp256k1"},
      {&secp, "", 2, "secp256k1"},
      {&ed, "ed25519", 3, "ed25519"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    std::string text = EncryptArmorPrivKey(*c.key, "passw0rd", c.algo);
    auto block = armor::DecodeArmor(text);
    ASSERT_FALSE(block.err);
    EXPECT_EQ(block->block_type, "CORVANE PRIVATE KEY");
    EXPECT_EQ(block->headers.size(), c.headers);
    EXPECT_EQ(block->headers["kdf"], "bcrypt");
    const std::string& salt = block->headers["salt"];
    // 16 salt bytes at two hex digits each.
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos) << salt;
    // The box adds 40 bytes to the plain key: a 24-byte nonce and a 16-byte authentication tag.
    EXPECT_EQ(block->data.size(), c.key->Bytes().size() + 40);

    auto back = UnarmorDecryptPrivKey(text, "passw0rd");
    ASSERT_FALSE(back.err) << back.err.Text();
    // Compares key contents, since decrypting builds a new object.
    EXPECT_TRUE(back.key->Equals(*c.key));
    EXPECT_EQ(back.algo, c.algo_back);

    // Fresh salt and nonce every time.
    EXPECT_NE(EncryptArmorPrivKey(*c.key, "passw0rd", c.algo), text);
  }
}

TEST_F(MintkeyTest, LowerCaseSaltDecryptsTheSame) {
  auto key = ::zyx::crypto::secp256k1::GenPrivKey();
  // The secret is derived from the decoded salt bytes, not from their spelling, so the case of the
  // hex digits must not matter.
  std::string text = Rearmor(EncryptArmorPrivKey(key, "pw", "secp256k1"), [](armor::Armored& a) {
    a.headers["salt"] = strings::ToLowerAscii(a.headers["salt"]);
  });
  auto back = UnarmorDecryptPrivKey(text, "pw");
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_TRUE(back.key->Equals(key));
}

TEST_F(MintkeyTest, WrongPassphraseAndLoweredCostGiveCodeTwo) {
  auto key = ::zyx::crypto::secp256k1::GenPrivKey();
  std::string text = EncryptArmorPrivKey(key, "right", "secp256k1");

  auto wrong = UnarmorDecryptPrivKey(text, "wrong");
  EXPECT_EQ(wrong.err.Text(), "invalid account password");
  EXPECT_EQ(keyerror::Code(wrong.err), 2);
  // The algorithm comes from a header that is read before the box is opened, so it is returned
  // even with the wrong passphrase.
  EXPECT_EQ(wrong.algo, "secp256k1");
  EXPECT_EQ(wrong.key, nullptr);

  // The cost is not in the armor: a key encrypted at 5 does not open at 4.
  ASSERT_FALSE(SetBcryptSecurityParameter(5));
  // Encrypted at cost 5. At cost 4 the same passphrase and salt give another bcrypt text and so
  // another secret, which cannot be told apart from a wrong passphrase.
  std::string at5 = EncryptArmorPrivKey(key, "right", "");
  ASSERT_FALSE(SetBcryptSecurityParameter(4));
  EXPECT_EQ(keyerror::Code(UnarmorDecryptPrivKey(at5, "right").err), 2);
}

TEST_F(MintkeyTest, EachBrokenPrivKeyArmorHasItsOwnError) {
  auto key = ::zyx::crypto::secp256k1::GenPrivKey();
  const std::string good = EncryptArmorPrivKey(key, "pw", "secp256k1");
  // Each edit starts from the same good text. Cutting the salt to 30 digits leaves 15 bytes and
  // adding "00" makes 17, both refused by bcrypt; "ABC" has an odd number of digits. A 39-byte
  // body is one short of the 40 bytes that nonce and tag need, while flipping one bit of a full
  // body fails authentication. Only these last two get far enough to return an algorithm.
  struct Case {
    std::string name;
    std::function<void(armor::Armored&)> edit;
    std::string error;
    std::string algo;  // what comes back beside the error
  } cases[] = {
      {"kdf scrypt", [](armor::Armored& a) { a.headers["kdf"] = "scrypt"; }, "unrecognized KDF type: scrypt", ""},
      {"kdf missing", [](armor::Armored& a) { a.headers.erase("kdf"); }, "unrecognized KDF type: ", ""},
      {"kdf case", [](armor::Armored& a) { a.headers["kdf"] = "BCRYPT"; }, "unrecognized KDF type: BCRYPT", ""},
      {"salt missing", [](armor::Armored& a) { a.headers.erase("salt"); }, "missing salt bytes", ""},
      {"salt not hex", [](armor::Armored& a) { a.headers["salt"] = "zz"; },
       "error decoding salt: encoding/hex: invalid byte: U+007A 'z'", ""},
      {"salt odd", [](armor::Armored& a) { a.headers["salt"] = "ABC"; },
       "error decoding salt: encoding/hex: odd length hex string", ""},
      {"salt 15 bytes", [](armor::Armored& a) { a.headers["salt"].resize(30); },
       "error generating bcrypt key from passphrase: salt len must be 16", ""},
      {"salt 17 bytes", [](armor::Armored& a) { a.headers["salt"] += "00"; },
       "error generating bcrypt key from passphrase: salt len must be 16", ""},
      {"public key block", [](armor::Armored& a) { a.block_type = "CORVANE PUBLIC KEY"; },
       "unrecognized armor type: CORVANE PUBLIC KEY", ""},
      {"body too short", [](armor::Armored& a) { a.data.resize(39); }, "ciphertext is too short", "secp256k1"},
      {"body flipped", [](armor::Armored& a) { a.data.back() ^= 1; }, "invalid account password", "secp256k1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The passphrase is right in all cases, so an "invalid account password" here comes from the
    // edit alone.
    auto got = UnarmorDecryptPrivKey(Rearmor(good, c.edit), "pw");
    EXPECT_EQ(got.err.Text(), c.error);
    EXPECT_EQ(got.algo, c.algo);
    EXPECT_EQ(got.key, nullptr);
  }
}

TEST_F(MintkeyTest, BoxOfSomethingElseIsTheKeyDecoderError) {
  // An authentic box whose contents are not a private key: the right
  // passphrase opens it, decoding refuses it.
  auto pub = ::zyx::crypto::secp256k1::GenPrivKey().PubKey();
  // Stands in for a private key so that EncryptArmorPrivKey will seal arbitrary bytes. Encrypting
  // uses only Bytes(); the other overrides exist to make the class concrete.
  struct NotAKey : ::zyx::crypto::PrivKey {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> Bytes() const override { return bytes; }
    bool Equals(const ::zyx::crypto::PrivKey&) const override { return false; }
    ::zyx::crypto::PubKeyPtr PubKey() const override { return nullptr; }
    errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t>) const override { return {}; }
  };
  // Two contents that are no private key: the encoding of a public key, and nothing at all.
  for (std::vector<uint8_t> body : {pub->Bytes(), std::vector<uint8_t>{}}) {
    NotAKey fake;
    fake.bytes = body;
    auto got = UnarmorDecryptPrivKey(EncryptArmorPrivKey(fake, "pw", "secp256k1"), "pw");
    EXPECT_TRUE(got.err);
    // The box opened, so the caller must not be told that the passphrase was wrong.
    EXPECT_FALSE(keyerror::IsErrWrongPassword(got.err)) << got.err.Text();
    EXPECT_EQ(got.key, nullptr);
  }
}

TEST_F(MintkeyTest, InfoArmor) {
  // Contains a zero byte and 0xff, so the round trip would fail if the body were handled as a C
  // string or as text.
  const std::vector<uint8_t> info = {0x0a, 0x03, 'a', 'b', 'c', 0x00, 0xff};
  std::string text = ArmorInfoBytes(info);
  auto block = armor::DecodeArmor(text);
  ASSERT_FALSE(block.err);
  EXPECT_EQ(block->block_type, "CORVANE KEY INFO");
  EXPECT_EQ(block->headers, (armor::Headers{{"type", "Info"}, {"version", "0.0.0"}}));

  auto back = UnarmorInfoBytes(text);
  ASSERT_FALSE(back.err);
  EXPECT_EQ(back.value, info);

  // The type header is not checked.
  EXPECT_FALSE(UnarmorInfoBytes(Rearmor(text, [](armor::Armored& a) { a.headers.erase("type"); })).err);
  EXPECT_EQ(UnarmorInfoBytes(Rearmor(text, [](armor::Armored& a) { a.headers["version"] = "0.0.1"; })).err.Text(),
            "unrecognized version: 0.0.1");
  // A missing version reads as the empty string and is refused like an unknown one; there is no
  // default.
  EXPECT_EQ(UnarmorInfoBytes(Rearmor(text, [](armor::Armored& a) { a.headers.erase("version"); })).err.Text(),
            "unrecognized version: ");
  // This text has version 0.0.1 too, which would also be refused. The armor type error shows that
  // the block type is checked first.
  EXPECT_EQ(UnarmorInfoBytes(ArmorPubKeyBytes(info, "")).err.Text(),
            "unrecognized armor type \"CORVANE PUBLIC KEY\", expected: \"CORVANE KEY INFO\"");
}

TEST_F(MintkeyTest, PubKeyArmor) {
  auto pub = ::zyx::crypto::ed25519::GenPrivKey().PubKey()->Bytes();
  std::string text = ArmorPubKeyBytes(pub, "ed25519");
  auto block = armor::DecodeArmor(text);
  ASSERT_FALSE(block.err);
  EXPECT_EQ(block->block_type, "CORVANE PUBLIC KEY");
  EXPECT_EQ(block->headers, (armor::Headers{{"type", "ed25519"}, {"version", "0.0.1"}}));
  EXPECT_EQ(armor::DecodeArmor(ArmorPubKeyBytes(pub, ""))->headers, (armor::Headers{{"version", "0.0.1"}}));

  // std::nullopt leaves the header out altogether. The third row has type ed25519 but expects
  // secp256k1, because version 0.0.0 ignores the type. With an unknown version no algorithm is
  // returned, even though the header is there.
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> type;
    std::string algo;
    std::string error;
  } cases[] = {
      {"0.0.1", "ed25519", "ed25519", ""},
      {"0.0.1", std::nullopt, "secp256k1", ""},
      {"0.0.0", "ed25519", "secp256k1", ""},
      {"0.0.2", "ed25519", "", "unrecognized version: 0.0.2"},
      {std::nullopt, "ed25519", "", "unrecognized version: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("<none>") + "/" + c.type.value_or("<none>"));
    // Clears all headers first, so each row defines the complete set.
    std::string edited = Rearmor(text, [&](armor::Armored& a) {
      a.headers.clear();
      if (c.version) a.headers["version"] = *c.version;
      if (c.type) a.headers["type"] = *c.type;
    });
    auto got = UnarmorPubKeyBytes(edited);
    // A successful result has an empty error text, which lets one comparison cover both good and
    // bad rows.
    EXPECT_EQ(got.err.Text(), c.error);
    EXPECT_EQ(got.algo, c.algo);
    if (c.error.empty()) {
      EXPECT_EQ(got.bytes, pub);
    }
  }
  EXPECT_EQ(UnarmorPubKeyBytes(ArmorInfoBytes(pub)).err.Text(),
            "unrecognized armor type \"CORVANE KEY INFO\", expected: \"CORVANE PUBLIC KEY\"");
}

TEST_F(MintkeyTest, TextThatIsNotArmor) {
  const std::string junk = "not armor at all\n";
  // Takes the expected message from the decoder itself, so the test checks that errors pass
  // through unchanged without fixing their wording.
  const errors::Error decoder = armor::DecodeArmor(junk).err;
  ASSERT_TRUE(decoder);
  EXPECT_EQ(UnarmorDecryptPrivKey(junk, "pw").err.Text(), decoder.Text());
  EXPECT_EQ(UnarmorDecryptPrivKey(junk, "pw").algo, "");
  EXPECT_EQ(UnarmorInfoBytes(junk).err.Text(), decoder.Text());
  EXPECT_EQ(UnarmorPubKeyBytes(junk).err.Text(), decoder.Text());
  // A broken checksum is the decoder's error too.
  std::string text = ArmorInfoBytes(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  // The body starts after the blank line that ends the headers. Its first character is swapped for
  // another valid base64 letter, so the text still decodes but the bytes no longer match the
  // checksum.
  size_t body = text.find("\n\n") + 2;
  text[body] = text[body] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(UnarmorInfoBytes(text).err);
}

TEST_F(MintkeyTest, CostSetting) {
  // 32 is one above bcrypt's maximum. The setting must stay at the 4 chosen in SetUp.
  EXPECT_TRUE(SetBcryptSecurityParameter(32));
  EXPECT_EQ(BcryptSecurityParameter(), 4);
  // Below bcrypt's minimum the cost means bcrypt's default; keys still
  // round-trip.
  ASSERT_FALSE(SetBcryptSecurityParameter(1));
  // Encrypting and decrypting both start from the stored 1 and resolve it the same way, so they
  // derive the same secret.
  auto key = ::zyx::crypto::secp256k1::GenPrivKey();
  auto back = UnarmorDecryptPrivKey(EncryptArmorPrivKey(key, "pw", ""), "pw");
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_TRUE(back.key->Equals(key));
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys::mintkey
