/*
 * Checks the UTF-8 decoder and encoder at the edges of each encoded length, around the surrogate
 * range and at the largest code point. One table drives DecodeRune and Valid together, a second
 * test feeds AppendRune's output back into DecodeRune, and the last counts runes in mixed valid
 * and invalid strings.
 */
#include "libs/utf8/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zyx::utf8 {
namespace {

struct Case {
  const char* name;
  // A std::string, not a char pointer, so the row holding a single NUL byte keeps its length of 1.
  std::string in;
  char32_t rune;
  size_t size;
  bool valid;
};

TEST(DecodeRune, Table) {
  const Case cases[] = {
      {"empty", "", kRuneError, 0, false},
      {"ascii", "a", 'a', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"del", "\x7f", 0x7F, 1, true},
      {"two smallest", "\xc2\x80", 0x80, 2, true},
      {"two largest", "\xdf\xbf", 0x7FF, 2, true},
      {"three smallest", "\xe0\xa0\x80", 0x800, 3, true},
      {"before surrogates", "\xed\x9f\xbf", 0xD7FF, 3, true},
      {"after surrogates", "\xee\x80\x80", 0xE000, 3, true},
      {"literal replacement", "\xef\xbf\xbd", 0xFFFD, 3, true},
      {"three largest", "\xef\xbf\xbf", 0xFFFF, 3, true},
      {"four smallest", "\xf0\x90\x80\x80", 0x10000, 4, true},
      {"max rune", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"only the first rune", "\xc3\xa9z", 0xE9, 2, true},
      {"lone continuation", "\x80", kRuneError, 1, false},
      {"overlong two c0", "\xc0\x80", kRuneError, 1, false},
      {"overlong two c1", "\xc1\xbf", kRuneError, 1, false},
      {"overlong three", "\xe0\x9f\xbf", kRuneError, 1, false},
      {"overlong four", "\xf0\x8f\xbf\xbf", kRuneError, 1, false},
      {"surrogate low end", "\xed\xa0\x80", kRuneError, 1, false},
      {"surrogate high end", "\xed\xbf\xbf", kRuneError, 1, false},
      {"above max", "\xf4\x90\x80\x80", kRuneError, 1, false},
      {"f5 lead", "\xf5\x80\x80\x80", kRuneError, 1, false},
      {"ff lead", "\xff", kRuneError, 1, false},
      {"truncated two", "\xc3", kRuneError, 1, false},
      {"truncated three", "\xe2\x82", kRuneError, 1, false},
      {"truncated four", "\xf0\x9f\x98", kRuneError, 1, false},
      {"bad continuation", "\xe2\x28\xa1", kRuneError, 1, false},
      {"ascii in place of last byte",
       "\xf0\x9f\x98"
       "a",
       kRuneError, 1, false},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.name;
    EXPECT_EQ(d.size, c.size) << c.name;
    EXPECT_EQ(d.valid, c.valid) << c.name;
    // Empty input is the one case where the two differ: there is no rune to decode, yet the string
    // is valid. Any bytes after the first rune must be valid too, like the "z" following C3 A9.
    EXPECT_EQ(Valid(c.in), c.valid || c.in.empty()) << c.name;
  }
}

TEST(AppendRune, RoundTripsEveryBoundaryAndReplacesUnencodable) {
  // Both sides of every change in length, plus the neighbours of the surrogate range.
  for (char32_t r : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    AppendRune(s, r);
    const Decoded d = DecodeRune(s);
    EXPECT_TRUE(d.valid) << static_cast<uint32_t>(r);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  for (char32_t r : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string s;
    AppendRune(s, r);
    EXPECT_EQ(s, "\xef\xbf\xbd") << static_cast<uint32_t>(r);
  }
}

TEST(RuneCount, InvalidBytesCountOneEach) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  // Eleven bytes: five ASCII letters and a space would be six runes with the two-byte one
  // included, and the four-byte one makes seven.
  EXPECT_EQ(RuneCount("h\xc3\xa9llo \xf0\x9f\x98\x80"), 7u);
  EXPECT_EQ(RuneCount("\xf0\x9f\x98"), 3u);  // truncated: three invalid bytes
  // An encoded surrogate fails at each of its three bytes in turn, then "x" counts as the fourth.
  EXPECT_EQ(RuneCount("\xed\xa0\x80x"), 4u);
  EXPECT_FALSE(Valid("ok\xff"));
  EXPECT_TRUE(Valid("ok \xe2\x82\xac"));
}

}  // namespace
}  // namespace zyx::utf8
