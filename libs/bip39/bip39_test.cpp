/*
 * Exercises the word list, the mnemonic conversions and the seed derivation through their public
 * functions, plus the CRC check behind the list. The main path runs from entropy to mnemonic, back
 * to the entropy and checksum bytes, and on to the seed, with known vectors pinning both ends.
 * Other cases fix the error texts and the places where the loose check of IsMnemonicValid and the
 * strict one of MnemonicToByteArray part ways.
 */
#include "libs/bip39/bip39.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "libs/bip39/english.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::bip39 {
namespace {

TEST(Bip39, WordList) {
  RegisterWordList();
  RegisterWordList();  // idempotent
  const auto& words = WordList();
  ASSERT_EQ(words.size(), 2048u);
  // Compares addresses, not contents: both accessors must hand out the same vector.
  EXPECT_EQ(&EnglishWordList(), &words);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  // A set drops duplicates, so 2048 distinct words remain just when no word repeats; a repeated
  // word would make the reverse map ambiguous.
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 2048u);
  EXPECT_EQ(ReverseWordMap().at("about"), 3);
  EXPECT_EQ(ReverseWordMap().size(), 2048u);
}

TEST(Bip39, WordListIntegrityCheck) {
  // Built with the explicit size, so the length check below measures kEnglishTextSize rather than
  // the place of a terminator.
  std::string text(internal::kEnglishText, internal::kEnglishTextSize);
  ASSERT_EQ(text.size(), 13116u);
  EXPECT_FALSE(internal::CheckWordListText(text));
  // The check covers the untrimmed text: one changed letter or a dropped
  // final line feed fails it.
  std::string changed = text;
  // Byte 5 is the "o" of "abandon", the first word, so the length stays the same and just the CRC
  // can tell the texts apart.
  changed[5] = 'x';
  EXPECT_EQ(internal::CheckWordListText(changed).Text(), "englishWordList checksum invalid");
  EXPECT_TRUE(internal::CheckWordListText(text.substr(0, text.size() - 1)));
}

TEST(Bip39, PublishedVectors) {
  // Built from the source directory, so the test does not depend on the working directory it is
  // started in.
  std::ifstream in(std::string(testsupport::SourceDir()) + "/libs/bip39/testdata/bip39-vectors.json");
  ASSERT_TRUE(in.good());
  auto doc = nlohmann::json::parse(in);
  std::string passphrase = doc["passphrase"];
  // Without this floor an empty array would let the loop below pass without testing anything.
  ASSERT_GE(doc["english"].size(), 24u);
  for (const auto& v : doc["english"]) {
    std::string entropy = v[0], mnemonic = v[1], seed = v[2];
    SCOPED_TRACE(mnemonic);
    auto m = NewMnemonic(testsupport::FromHex(entropy));
    ASSERT_FALSE(m.err) << m.err;
    EXPECT_EQ(m.value, mnemonic);
    EXPECT_TRUE(IsMnemonicValid(mnemonic));
    auto bytes = MnemonicToByteArray(mnemonic);
    ASSERT_FALSE(bytes.err) << bytes.err;
    // Two hex digits make one byte, and one more byte holds the checksum bits: 32 digits give 16 +
    // 1 = 17 bytes.
    EXPECT_EQ(bytes.value.size(), entropy.size() / 2 + 1);
    auto s = NewSeedWithErrorChecking(mnemonic, passphrase);
    ASSERT_FALSE(s.err) << s.err;
    EXPECT_EQ(testsupport::Hex(s.value), seed);
  }
}

TEST(Bip39, ZeroEntropyAndByteArrayLayout) {
  // Twelve words carry 132 bits. The first eleven take 121 zero bits, index 0; the last takes the
  // 7 remaining zero bits and the checksum 0011, index 3, which is "about".
  std::vector<uint8_t> zero(16, 0);
  auto m = NewMnemonic(zero);
  ASSERT_FALSE(m.err);
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += "abandon ";
  expected += "about";
  EXPECT_EQ(m.value, expected);
  // 132 bits right-aligned in 17 bytes: the 4 checksum bits 0011 at the end.
  auto b = MnemonicToByteArray(expected);
  ASSERT_FALSE(b.err);
  std::vector<uint8_t> want(17, 0);
  want[16] = 0x03;
  EXPECT_EQ(b.value, want);

  // 24 words: exactly the entropy followed by the checksum byte.
  std::vector<uint8_t> ent32(32, 0x7f);
  auto m24 = NewMnemonic(ent32);
  auto b24 = MnemonicToByteArray(m24.value);
  ASSERT_FALSE(b24.err);
  ASSERT_EQ(b24.value.size(), 33u);
  EXPECT_EQ(std::vector<uint8_t>(b24.value.begin(), b24.value.begin() + 32), ent32);

  // An empty password salts with "mnemonic" alone.
  EXPECT_EQ(NewSeedWithErrorChecking(expected, "").value, NewSeed(expected, ""));
  EXPECT_NE(NewSeed(expected, ""), NewSeed(expected, "TREZOR"));
}

TEST(Bip39, EntropySizes) {
  // 96 and 288 are multiples of 32 just outside the range, 161 lies inside it but is no multiple,
  // and -32 is a negative multiple.
  for (int bits : {-32, 0, 96, 100, 127, 160 + 1, 288}) {
    SCOPED_TRACE(bits);
    auto e = NewEntropy(bits);
    EXPECT_TRUE(e.err.Is(ErrEntropyLength()));
    EXPECT_EQ(e.err.Text(), "Entropy length must be [128, 256] and a multiple of 32");
    EXPECT_TRUE(e.value.empty());
  }
  for (int bits : {128, 160, 192, 224, 256}) {
    auto e = NewEntropy(bits);
    ASSERT_FALSE(e.err);
    EXPECT_EQ(e.value.size(), size_t(bits / 8));
    auto m = NewMnemonic(e.value);
    ASSERT_FALSE(m.err);
    EXPECT_FALSE(MnemonicToByteArray(m.value).err);
  }
  // Here the sizes are bytes, not bits; NewMnemonic reports a bad length with the same sentinel as
  // NewEntropy.
  for (size_t n : {size_t(0), size_t(15), size_t(17), size_t(33)}) {
    std::vector<uint8_t> ent(n, 1);
    EXPECT_TRUE(NewMnemonic(ent).err.Is(ErrEntropyLength()));
  }
}

TEST(Bip39, FailingRandomSourceGivesNoEntropy) {
  auto fail = errors::Error::New("source broken");
  auto e = NewEntropy(256, [&](std::span<uint8_t> out) {
    // The byte already written must not reach the caller: the result has to be empty, not partly
    // random.
    out[0] = 0xff;  // partially filled before failing
    return fail;
  });
  EXPECT_TRUE(e.err.Is(fail));
  EXPECT_TRUE(e.value.empty());
}

TEST(Bip39, ValidationAndErrors) {
  const std::string good = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  // Same words with the last one changed: valid words, wrong checksum.
  const std::string bad_checksum = "legal winner thank year wave sausage worth useful legal winner thank year";
  struct Case {
    std::string mnemonic;
    bool valid;         // IsMnemonicValid
    std::string error;  // MnemonicToByteArray; "" = none
  };
  // A double space adds an empty piece to the single-space split: 13 pieces of 11 bits are 143,
  // against 128 + 4 = 132. A tab joins two words: 11 pieces are 121, against 96 + 3 = 99. A
  // trailing line feed stays attached to the last word.
  const Case cases[] = {
      {good, true, ""},
      {bad_checksum, true, "Invalid byte at position 16"},
      {"legal  winner thank year wave sausage worth useful legal winner thank yellow", true,
       "Wrong entropy + checksum size - expected 132, got 143"},
      {"legal\twinner thank year wave sausage worth useful legal winner thank yellow", true,
       "Wrong entropy + checksum size - expected 99, got 121"},
      {good + "\n", true, "Word `yellow\n` not found in reverse map"},
      {"Legal winner thank year wave sausage worth useful legal winner thank yellow", false, "Invalid mnemonic"},
      {"legal winner thank year wave sausage worth useful legal winner thank", false, "Invalid mnemonic"},
      {good + " legal", false, "Invalid mnemonic"},
      {"", false, "Invalid mnemonic"},
      {"legal winner thank year wave sausage worth useful legal winner thank zzzz", false, "Invalid mnemonic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    EXPECT_EQ(IsMnemonicValid(c.mnemonic), c.valid);
    auto r = MnemonicToByteArray(c.mnemonic);
    if (c.error.empty()) {
      EXPECT_FALSE(r.err) << r.err;
    } else {
      EXPECT_EQ(r.err.Text(), c.error);
      EXPECT_TRUE(NewSeedWithErrorChecking(c.mnemonic, "").err);
    }
  }
  // A wrong checksum reports the last byte for every length.
  for (int words : {15, 18, 21, 24}) {
    // Of every 33 bits 32 are entropy: 15 words are 165 bits, 160 of them entropy, which makes 20
    // bytes.
    std::vector<uint8_t> ent(size_t(words) * 11 * 32 / 33 / 8, 0);
    auto m = NewMnemonic(ent);
    ASSERT_FALSE(m.err);
    // Flip the lowest checksum bit of the last word; the entropy stays.
    size_t cut = m.value.rfind(' ');
    int last = ReverseWordMap().at(m.value.substr(cut + 1));
    // The XOR changes just bit 0, so the index stays within 0..2047 and the sentence still
    // consists of list words.
    std::string s = m.value.substr(0, cut + 1) + WordList()[size_t(last ^ 1)];
    EXPECT_EQ(MnemonicToByteArray(s).err.Text(), "Invalid byte at position " + std::to_string(ent.size()));
  }
  // Unicode white space separates words for IsMnemonicValid.
  std::string nbsp = good;
  // The two bytes are the UTF-8 form of U+00A0, the no-break space.
  nbsp.replace(nbsp.find(' '), 1, "\xC2\xA0");
  EXPECT_TRUE(IsMnemonicValid(nbsp));
}

}  // namespace
}  // namespace zyx::bip39
