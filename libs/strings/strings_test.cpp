/*
 * Checks the string helpers against inputs with known results, weighted towards the edges: bytes
 * next to the printable range, empty input and malformed UTF-8. ASCIITrim is tested both for its
 * result and for the text of the panic it raises.
 */
#include "libs/strings/strings.h"

#include <gtest/gtest.h>

#include "libs/errors/errors.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::strings {
namespace {

TEST(StringsTest, IsASCIIText) {
  struct Case {
    std::string text;
    bool want;
  };
  // Space (32) and tilde (126) are the outermost bytes accepted; 0x1f and 0x7f lie just beyond
  // them. The NUL case gives its length, 8, because the literal alone would end at the NUL.
  const Case cases[] = {
      {"", false},
      {" ", true},
      {"~", true},
      {"moniker-1 @ host", true},
      {"tab\there", false},
      {"new\nline", false},
      {std::string("nul\0byte", 8), false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},
      {"\x1f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsASCIIText(c.text), c.want) << "text: " << c.text;
  }
}

TEST(StringsTest, ASCIITrimRemovesEverySpace) {
  EXPECT_EQ(ASCIITrim("  a b  c "), "abc");
  EXPECT_EQ(ASCIITrim("   "), "");
  EXPECT_EQ(ASCIITrim(""), "");
  // Bytes 33 and 126 are the lowest and highest that are kept.
  EXPECT_EQ(ASCIITrim("!~"), "!~");
}

TEST(StringsTest, ASCIITrimPanicsOutsidePrintableASCII) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The hex digits are upper case and unpadded. In the third case the space is skipped before 0xFF
  // throws.
  const Case cases[] = {
      {"a\tb", "non-ASCII (non-tab) char 0x9"},
      {"\x7f", "non-ASCII (non-tab) char 0x7F"},
      {"ok \xff", "non-ASCII (non-tab) char 0xFF"},
      {std::string("\0", 1), "non-ASCII (non-tab) char 0x0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::PanicText([&] { ASCIITrim(c.text); }), c.message);
  }
}

TEST(StringsTest, SliceHelpers) {
  const std::vector<std::string> ab{"a", "b"};
  EXPECT_TRUE(StringInSlice("b", ab));
  EXPECT_FALSE(StringInSlice("c", ab));
  EXPECT_FALSE(StringInSlice("", {}));

  EXPECT_TRUE(StringSliceEqual({}, {}));
  EXPECT_TRUE(StringSliceEqual(ab, {"a", "b"}));
  EXPECT_FALSE(StringSliceEqual(ab, {"b", "a"}));
  EXPECT_FALSE(StringSliceEqual(ab, {"a"}));
  // A trailing empty string still counts towards the length.
  EXPECT_FALSE(StringSliceEqual(ab, {"a", "b", ""}));
}

TEST(StringsTest, TrimSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // U+00A0 and U+3000
      {"\xE2\x80\x8Ay\xE2\x80\xA9", "y"},  // U+200A and U+2029
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // U+200B is not white space
      {"\xC0\xA0q", "\xC0\xA0q"},          // an overlong blank is no blank
      {" \xFF ", "\xFF"},                  // invalid bytes are text
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zyx::strings
