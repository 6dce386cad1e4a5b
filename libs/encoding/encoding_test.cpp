/*
 * Checks the hex, Base64, URL-escape and checksum functions against fixed vectors, exact error
 * texts and, for Base64 encoding, a second plain encoder. That comparison runs at each length from
 * 0 to 600 on seeded bytes. Base64 decoding is checked by known pairs, by a table of texts with
 * the offset expected in the error, and by short random texts where only returning normally
 * counts. The tables can hold accepted and refused input side by side because a successful result
 * has an empty error text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libs/encoding/base64.h"
#include "libs/encoding/crc.h"
#include "libs/encoding/hex.h"
#include "libs/encoding/url.h"

namespace zyx::encoding {
namespace {

// A literal passed here ends at its first NUL, because the string_view is built from a C string.
std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, RoundTripAndCase) {
  const std::vector<uint8_t> data = {0x00, 0x0A, 0xBC, 0xFF};
  EXPECT_EQ(HexEncode(data), "000abcff");
  EXPECT_EQ(HexEncodeUpper(data), "000ABCFF");
  EXPECT_EQ(*HexDecode("000ABCff"), data);
  EXPECT_TRUE(HexDecode("").ok());
  // Appended after the text already there, which stays as it was.
  std::string out = "\"";
  AppendHexUpper(out, data);
  // An empty span must add nothing and leave the earlier digits in place.
  AppendHexUpper(out, {});
  EXPECT_EQ(out, "\"000ABCFF");
}

TEST(Hex, Errors) {
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"abg", "encoding/hex: invalid byte: U+0067 'g'"},
      {"\xff\xff", "encoding/hex: invalid byte: U+00FF '\xc3\xbf'"},  // 'ÿ'
      {"0\n", "encoding/hex: invalid byte: U+000A"},
      {"\x85", "encoding/hex: invalid byte: U+0085"},  // reported before the odd length
      {"'0", "encoding/hex: invalid byte: U+0027 '''"},
  };
  // In "abg" the pair "ab" is read first, then the lone 'g' is reported as invalid; "abc" reaches
  // the length error only because 'c' is a valid digit.
  for (const auto& c : cases) EXPECT_EQ(HexDecode(c.in).err.Text(), c.err) << c.in;
}

TEST(Base64, KnownVectors) {
  // RFC 4648 test vectors.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, enc] : vectors) {
    EXPECT_EQ(Base64::Std().Encode(B(plain)), enc);
    EXPECT_EQ(*Base64::Std().Decode(enc, true), B(plain));
    // Without padding find returns npos and substr keeps the whole text, so "Zm9v" serves as its
    // own raw form.
    std::string raw = enc.substr(0, enc.find('='));
    EXPECT_EQ(Base64::RawStd().Encode(B(plain)), raw);
    EXPECT_EQ(*Base64::RawStd().Decode(raw, true), B(plain));
  }
  // The bits 111110 111111 1111(00) give symbols 62, 63 and 60, so both characters that differ
  // between the two alphabets appear.
  const std::vector<uint8_t> hi = {0xFB, 0xFF};
  EXPECT_EQ(Base64::Std().Encode(hi), "+/8=");
  EXPECT_EQ(Base64::Url().Encode(hi), "-_8=");
}

// Symbol by symbol, straight from the alphabet: the reading the buffered
// encoder must keep.
std::string OracleBase64(const std::vector<uint8_t>& data, bool url, bool pad) {
  const std::string alphabet =
      std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") + (url ? "-_" : "+/");
  std::string out;
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    // The shifts 18, 12, 6 and 0 take six bits each from the top: "foo" is 0x666F6F, which gives
    // 25, 38, 61, 47, or "Zm9v".
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[v >> shift & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  // The missing bytes stay zero, so the last symbol's unused low bits are zero too: 'f' gives 25
  // and 32, or "Zg".
  uint32_t v = uint32_t(data[i]) << 16;
  if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) out += alphabet[v >> 6 & 63];
  if (pad) out += rest == 2 ? "=" : "==";
  return out;
}

// Every length up to past two of the encoder's buffers (whole groups that
// fill it to the symbol, a last group just after), seeded bytes, the four
// alphabets, appended after what the text holds.
TEST(Base64, EncodesAsTheSymbolBySymbolReadingAtEveryLength) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  // A fresh seed for each run widens the coverage over time; a value in the environment must be
  // numeric, since stoul throws otherwise.
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  struct Form {
    const Base64& enc;
    bool url, pad;
  };
  const Form forms[] = {
      {Base64::Std(), false, true},
      {Base64::RawStd(), false, false},
      {Base64::Url(), true, true},
      {Base64::RawUrl(), true, false},
  };
  for (size_t len = 0; len <= 600; ++len) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const auto& f : forms) {
      // The prefix shows whether appending overwrites or drops text already in the string, which
      // an empty start would hide.
      std::string out = "x:";
      f.enc.AppendEncoded(out, data);
      ASSERT_EQ(out, "x:" + OracleBase64(data, f.url, f.pad))
          << "length " << len << " url " << f.url << " pad " << f.pad;
      ASSERT_EQ(f.enc.Encode(data), OracleBase64(data, f.url, f.pad)) << "length " << len;
    }
  }
}

TEST(Base64, DecodeErrors) {
  struct Case {
    std::string in;
    bool strict;
    std::string err;  // empty: decodes
  };
  // Offsets as Go's decoder reports them.
  const Case cases[] = {
      {"Zm9v\r\nYmFy", false, ""},
      {"Zm9v\nYg=\n=\n", false, ""},
      {"Zg", false, "illegal base64 data at input byte 0"},  // missing padding: the group's start
      {"Zm9vZg", false, "illegal base64 data at input byte 4"},
      {"Zg=", false, "illegal base64 data at input byte 3"},  // one pad short
      {"Zg=A", false, "illegal base64 data at input byte 2"},
      {"Z===", false, "illegal base64 data at input byte 1"},
      {"=", false, "illegal base64 data at input byte 0"},
      {"Zm9v!", false, "illegal base64 data at input byte 4"},
      {"Zg==Zg==", false, "illegal base64 data at input byte 4"},  // text after the padding
      {"Zh==", false, ""},                                         // lenient: trailing bits ignored
      {"Zh==", true, "illegal base64 data at input byte 2"},
      {"Zm9=", true, "illegal base64 data at input byte 3"},
      {"Z", false, "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto r = Base64::Std().Decode(c.in, c.strict);
    // For "Zh==" the symbol 'h' is 33, or 100001: its low four bits lie beyond the single decoded
    // byte, so only the strict reading refuses them.
    EXPECT_EQ(r.err.Text(), c.err) << c.in;
  }
}

TEST(Base64, CallerAlphabetAndBadAlphabet) {
  std::string custom = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // With no pad character the last group is simply short, so the five bytes of "hello" take seven
  // symbols.
  Base64 b(custom, std::nullopt);
  auto enc = b.Encode(B("hello"));
  EXPECT_EQ(*b.Decode(enc), B("hello"));
  // Three characters cannot map all 64 symbol values, so construction itself must throw.
  EXPECT_THROW(Base64("abc", '='), errors::Panic);
  // bcrypt's alphabet with padding added before decoding: the trailing bits
  // beyond the last whole byte are ignored.
  Base64 bc("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", '=');
  // In this alphabet 'O' is 16 (010000) and 't' is 47 (101111). The first eight bits make 0x42 and
  // the remaining 1111 is dropped; the strict call below refuses it.
  EXPECT_EQ(*bc.Decode("Ot==", false), std::vector<uint8_t>{0x42});
  EXPECT_FALSE(bc.Decode("Ot==", true).ok());
  // Raw encodings: the last group may be short, one symbol alone is refused.
  EXPECT_EQ(*Base64::RawUrl().Decode("-_8"), (std::vector<uint8_t>{0xFB, 0xFF}));
  // After the full group "Zm9v" one symbol carries only six bits, too few for a byte, so the error
  // points at its offset.
  EXPECT_EQ(Base64::RawStd().Decode("Zm9vY").err.Text(), "illegal base64 data at input byte 4");
  // A raw encoding gives '=' no meaning, so it is an illegal symbol where it stands.
  EXPECT_EQ(Base64::RawStd().Decode("Zg==").err.Text(), "illegal base64 data at input byte 2");
}

TEST(Base64, RandomInputNeverCrashes) {
  // The constant seed makes each run try the same texts, so a crash can be repeated without extra
  // output.
  std::mt19937 rng(7);
  for (int n = 0; n < 5000; ++n) {
    std::string s(rng() % 12, '\0');
    // The set mixes symbols, padding, line breaks and an illegal character, so that misplaced
    // padding and broken groups come up often. The modulus 12 is its length without the closing
    // NUL.
    for (auto& c : s) c = "AZaz09+/=\r\n!"[rng() % 12];
    (void)Base64::Std().Decode(s, n % 2 == 0);
    (void)Base64::RawUrl().Decode(s);
  }
}

TEST(URLPath, KeepsThePathCharactersAndEscapesTheRest) {
  EXPECT_EQ(EscapeURLPath("/a/b-c._~!$&'()*+,;=:@"), "/a/b-c._~!$&'()*+,;=:@");
  EXPECT_EQ(EscapeURLPath("/a b/%?#"), "/a%20b/%25%3F%23");
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(EscapeURLPath(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(URLPath, SegmentEscapeRoundTripsAndRefusesBadEscapes) {
  EXPECT_EQ(PathEscape("a-_.~$&+:=@Z9"), "a-_.~$&+:=@Z9");
  EXPECT_EQ(PathEscape("a/b c!%"), "a%2Fb%20c%21%25");
  std::string all;
  // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  auto back = PathUnescape(PathEscape(all));
  ASSERT_FALSE(back.err) << back.err;
  EXPECT_EQ(back.value, all);
  // A '+' stays a plus here; it is not read as a space as in form data.
  EXPECT_EQ(PathUnescape("%2f%2F+").value, "//+");
  for (const std::string bad : {"%", "%4", "a%4", "%zz", "%4g1"}) {
    auto r = PathUnescape(bad);
    ASSERT_TRUE(r.err) << bad;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.Text().rfind("invalid URL escape \"%", 0), 0u) << r.err;
  }
}

TEST(Crc, KnownValues) {
  EXPECT_EQ(Crc32(B("123456789")), 0xCBF43926u);
  // With no input the initial value and the final XOR cancel to zero.
  EXPECT_EQ(Crc32(B("")), 0u);
  // There is no final XOR in this checksum, so empty input returns the initial value.
  EXPECT_EQ(Crc24(B("")), 0xB704CEu);
  EXPECT_EQ(Crc24(B("123456789")), 0x21CF02u);
}

}  // namespace
}  // namespace zyx::encoding
