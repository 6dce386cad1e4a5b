#include "libs/bech32/bech32.h"
#include "libs/strings/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyx::bech32 {
namespace {

std::vector<uint8_t> Seq(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The checksum test strings published with BIP-173: the valid ones decode
// (and re-encode to their lower-case form), every invalid one is refused.
TEST(Bech32Test, Bip173Strings) {
  struct Case {
    std::string text;
    bool valid;
    std::string want;  // valid: the hrp; invalid: a part of the error text
  };
  const Case cases[] = {
      {"A12UEL5L", true, "a"},
      {"a12uel5l", true, "a"},
      {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs", true,
       "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio"},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", true, "abcdef"},
      {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j", true, "1"},
      {"?1ezyfcl", true, "?"},
      // hrp character out of range
      {"\x20"
       "1nwldj5",
       false, "invalid character 0x20"},
      {"\x7f"
       "1axkwrx",
       false, "invalid character 0x7f"},
      {"\x80"
       "1eym55h",
       false, "invalid character 0x80"},
      // overall maximum length exceeded
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx", false,
       "length 91"},
      // no separator
      {"pzry9x0s0muk", false, "missing separator"},
      // empty hrp
      {"1pzry9x0s0muk", false, "empty human-readable part"},
      {"10a06t8", false, "length 7"},
      {"1qzzfhee", false, "empty human-readable part"},
      // invalid data character
      {"x1b4n0q5v", false, "invalid data character"},
      // checksum too short
      {"li1dgmt3", false, "no room for the checksum"},
      // invalid character in checksum
      {"de1lg7wt\xff", false, "invalid character 0xff"},
      // checksum computed over the upper-case hrp
      {"A1G7SGD8", false, "invalid checksum"},
      // mixed case
      {"a12UEL5L", false, "not all lowercase or all uppercase"},
      // too short overall
      {"a1qqqqq", false, "length 7"},
      {"", false, "length 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = Decode(c.text);
    if (!c.valid) {
      ASSERT_TRUE(d.err);
      EXPECT_NE(d.err.Text().find(c.want), std::string::npos) << d.err.Text();
      continue;
    }
    ASSERT_FALSE(d.err) << d.err.Text();
    EXPECT_EQ(d.value.hrp, c.want);
    auto again = Encode(d.value.hrp, d.value.data);
    ASSERT_FALSE(again.err);
    const std::string lower = strings::ToLowerAscii(c.text);
    EXPECT_EQ(again.value, lower);
  }
}

TEST(Bech32Test, RoundTripOfBytes) {
  for (size_t n : {0, 1, 2, 19, 20, 32, 33}) {
    SCOPED_TRACE(n);
    const auto data = Seq(n);
    auto s = ConvertAndEncode("zyx", data);
    ASSERT_FALSE(s.err);
    auto d = DecodeAndConvert(s.value);
    ASSERT_FALSE(d.err) << d.err.Text();
    EXPECT_EQ(d.value.hrp, "zyx");
    EXPECT_EQ(d.value.data, data);
  }
}

TEST(Bech32Test, UpperCaseIsAcceptedAndHrpComesBackLower) {
  auto s = ConvertAndEncode("ZyxPub", Seq(20));
  ASSERT_FALSE(s.err);
  EXPECT_EQ(s.value.substr(0, 7), "zyxpub1");  // encoding writes the hrp in lower case

  const std::string upper = strings::ToUpperAscii(s.value);
  auto d = DecodeAndConvert(upper);
  ASSERT_FALSE(d.err) << d.err.Text();
  EXPECT_EQ(d.value.hrp, "zyxpub");
  EXPECT_EQ(d.value.data, Seq(20));

  std::string mixed = s.value;
  mixed[0] = 'Z';
  auto m = DecodeAndConvert(mixed);
  ASSERT_TRUE(m.err);
  EXPECT_EQ(m.err.Text().rfind("decoding bech32 failed: ", 0), 0u) << m.err.Text();
}

TEST(Bech32Test, LongEncodingPrintsButDoesNotDecode) {
  // 3 + 1 + 53 + 6 = 63 characters for 33 bytes; 90 is the decoding limit.
  auto fits = ConvertAndEncode("zyx", Seq(50));  // 3 + 1 + 80 + 6 = 90
  ASSERT_FALSE(fits.err);
  ASSERT_EQ(fits.value.size(), 90u);
  EXPECT_FALSE(DecodeAndConvert(fits.value).err);

  auto longer = ConvertAndEncode("zyx", Seq(51));  // 92 characters
  ASSERT_FALSE(longer.err);
  EXPECT_EQ(longer.value.size(), 92u);
  auto d = DecodeAndConvert(longer.value);
  ASSERT_TRUE(d.err);
  EXPECT_EQ(d.err.Text(), "decoding bech32 failed: invalid bech32 string length 92");

  auto huge = ConvertAndEncode("zyx", Seq(1000));
  ASSERT_FALSE(huge.err);
  EXPECT_TRUE(DecodeAndConvert(huge.value).err);
}

TEST(Bech32Test, PaddingRules) {
  // One 5-bit group: five bits left over, more than the padding may hold.
  // Two groups whose last two bits are not zero: non-zero padding.
  // Groups that regroup exactly: accepted.
  struct Case {
    std::vector<uint8_t> groups;
    bool ok;
  };
  const Case cases[] = {
      {{31}, false},
      {{0, 31}, false},
      {{0, 28}, true},  // 00000 111|00: the two spare bits are zero
      {{}, true},
  };
  for (const auto& c : cases) {
    auto s = Encode("zyx", c.groups);
    ASSERT_FALSE(s.err);
    auto d = DecodeAndConvert(s.value);
    EXPECT_EQ(!d.err, c.ok) << s.value << " " << d.err.Text();
    if (d.err) {
      EXPECT_EQ(d.err.Text().rfind("decoding bech32 failed: ", 0), 0u);
    }
  }
  EXPECT_TRUE(ConvertBits(std::vector<uint8_t>{32}, 5, 8, false).err);
  EXPECT_TRUE(ConvertBits(std::vector<uint8_t>{1}, 0, 8, false).err);
}

TEST(Bech32Test, EncodeRefusesBadInput) {
  EXPECT_TRUE(Encode("", {}).err);
  EXPECT_TRUE(Encode("a b", {}).err);
  EXPECT_TRUE(Encode("\x7f", {}).err);
  const std::vector<uint8_t> bad{32};
  EXPECT_TRUE(Encode("a", bad).err);
  EXPECT_TRUE(ConvertAndEncode("", Seq(3)).err);
}

TEST(Bech32Test, BadInputNeverCrashes) {
  // Every byte value at every position of a valid string, and every
  // truncation of it.
  const std::string good = ConvertAndEncode("zyx", Seq(20)).value;
  for (size_t i = 0; i < good.size(); ++i) {
    for (int b = 0; b < 256; ++b) {
      std::string s = good;
      s[i] = static_cast<char>(b);
      auto d = DecodeAndConvert(s);
      if (s != good) {
        EXPECT_TRUE(d.err) << i << " " << b;
      }
    }
    EXPECT_TRUE(DecodeAndConvert(good.substr(0, i)).err);
  }
}

}  // namespace
}  // namespace zyx::bech32
