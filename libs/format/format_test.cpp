/*
 * Checks the text that Sprintf, Quote and Errorf produce, comparing it with literal expected
 * strings. Most tests are tables: each row calls the formatter while the array is being built, and
 * a loop afterwards compares the stored results, so a mismatch in one row does not stop the rest.
 * A local type with its own Formatter specialization shows how user types plug into %v, %+v and
 * %T. Addresses and stack traces differ between runs, so those tests check only a fixed prefix.
 */
#include "libs/format/format.h"

#include <gtest/gtest.h>

namespace zyx::format {
namespace {

struct Point {
  int x;
  int y;
};

}  // namespace

// Sits outside the unnamed namespace because a specialization must be declared in a namespace
// enclosing the primary template, and above the tests because it must precede the first use that
// would instantiate it.
template <>
struct Formatter<Point> {
  static void Format(std::string& out, const Spec& spec, const Point& p) {
    // The '+' flag selects field names: Point{1, 2} gives "{X:1 Y:2}" under %+v and "{1 2}" under
    // %v.
    out += spec.plus ? Sprintf("{X:%d Y:%d}", p.x, p.y) : Sprintf("{%d %d}", p.x, p.y);
  }
  static std::string TypeName() { return "test.Point"; }
};

namespace {

TEST(Sprintf, Verbs) {
  // 0x01 shows that hex keeps two digits per byte ("01"), while %v prints the same byte as decimal
  // 1.
  const std::vector<uint8_t> bytes = {0x01, 0xAB, 0xFF};
  const errors::Error err = errors::Error::New("bad thing");
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {Sprintf("%v %d", 42, -7), "42 -7"},
      {Sprintf("%x %X", 255, 255), "ff FF"},
      {Sprintf("%X", bytes), "01ABFF"},
      {Sprintf("%x", bytes), "01abff"},
      {Sprintf("%v", bytes), "[1 171 255]"},
      {Sprintf("%s", "text"), "text"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%c", 'A'), "A"},
      {Sprintf("%v %s", err, err), "bad thing bad thing"},
      {Sprintf("%v", errors::Error()), "<nil>"},
      {Sprintf("%v", true), "true"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%+d", 5), "+5"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("%8.3f", 3.14159), "   3.142"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%v %v %v", 1e6, 1234567.0, 0.00001), "1e+06 1.234567e+06 1e-05"},
      {Sprintf("%v %v", 0.1f, -2.5f), "0.1 -2.5"},
      {Sprintf("%v", std::vector<int>{1, 2}), "[1 2]"},
      {Sprintf("%v", std::vector<std::string>{}), "[]"},
      {Sprintf("%v %+v", Point{1, 2}, Point{1, 2}), "{1 2} {X:1 Y:2}"},
      {Sprintf("%T %T %T", Point{}, 1, "s"), "test.Point int32 string"},
      {Sprintf("%T", uint64_t{1}), "uint64"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", 1, 2), "1%!(EXTRA int32=2)"},
      {Sprintf("%"), "%!(NOVERB)"},
      {Sprintf("%*d", 4, 7), "   7"},
      {Sprintf("%#x", 255), "0xff"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%v", std::optional<int>()), "<nil>"},
      {Sprintf("%+v %+v %+d", 5, 1.5, 5), "5 1.5 +5"},  // '+' with %v asks for field names, not signs
      {Sprintf("%q %q %q", 'a', '\'', '"'), "'a' '\\'' '\"'"},
      {Sprintf("%.*d|%*d", "x", 1, "y", 2), "%!(BADPREC)1|%!(BADWIDTH)2"},
      {Sprintf("%.*d|%*d", -1, 3, 2000000000, 4), "%!(BADPREC)3|%!(BADWIDTH)4"},
      {Sprintf("%-*d|%*d|", -3, 5, -2, 6), "5  |6 |"},
      {Sprintf("%T %T", std::vector<std::string>{}, std::vector<std::vector<int64_t>>{}), "[]string [][]int64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Integers with flags, width and precision together: the sign, the base's
// prefix, the digits the precision asks for and the padding each come once
// and in that order. An octal literal has one leading zero, and a zero
// printed to no digits is only its padding.
TEST(Sprintf, IntegerFlagsWidthAndPrecision) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Precision counts digits only: %#.3X of 10 pads "A" to "00A", then puts "0X" in front. Width
  // counts the sign too, so %06d of -42 is "-00042". With a precision given, the 0 flag pads with
  // blanks, as in %08.3d.
  const Case cases[] = {
      {Sprintf("%#o|%#o|%o", 8, 0, 8), "010|0|10"},
      {Sprintf("%#.3o|%#.4o|%#5o", 8, 8, 8), "010|0010|  010"},
      {Sprintf("%.0d|%5.0d|%-3.0x|", 0, 0, 0), "|     |   |"},
      {Sprintf("%+.0d|%#.0x|%#.0o|% .0d|", 0, 0, 0, 0), "||||"},
      {Sprintf("%.0d|%#.0x", 3, 3), "3|0x3"},
      {Sprintf("%.3d|%+.3d|%.3x|%#.3X", 7, -7, 10, 10), "007|-007|00a|0X00A"},
      {Sprintf("%06d|%+06d|% 06d|%06d", 42, 42, 42, -42), "000042|+00042| 00042|-00042"},
      {Sprintf("%#8x|%-#8X|%08.3d|", 255, 255, 7), "    0xff|0XFF    |     007|"},
      {Sprintf("%+d|% d|%+x|% x", 0, 0, 255, -255), "+0| 0|+ff|-ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, PointerVerb) {
  int v = 1;
  std::string p = Sprintf("%p", &v);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(p.rfind("0x", 0), 0u);
  EXPECT_EQ(Sprintf("%p", static_cast<int*>(nullptr)), "0x0");
}

TEST(Quote, EscapeSet) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The escaped code points follow from the bytes: e2 80 a8 carries the bits 2, 00, 28 and decodes
  // to U+2028, which needs four hex digits; U+E0001 exceeds four and takes the eight-digit \U
  // form.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},                                           // invalid UTF-8 byte
      {"h\xc3\xa9llo \xe4\xb8\x96", "\"h\xc3\xa9llo \xe4\xb8\x96\""},  // printable non-ASCII kept
      {"\xe2\x80\xa8", "\"\\u2028\""},                                 // line separator is not printable
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                         // tag character
      {"back\\slash", "\"back\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Errorf, MakesAnError) {
  errors::Error e = Errorf("failed after %d bytes", 3);
  EXPECT_EQ(e.Text(), "failed after 3 bytes");
  errors::Error s = errors::Error::NewWithStack("deep");
  std::string v = Sprintf("%+v", s);
  EXPECT_NE(v, "deep");
  // With a stack captured, %+v prints the message, a line break and then further text.
  EXPECT_EQ(v.rfind("deep\n", 0), 0u);
}

}  // namespace
}  // namespace zyx::format
