#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/json/indent.h"
#include "libs/json/json.h"
#include "libs/json/members.h"
#include "libs/json/scanner.h"
#include "libs/utf8/utf8.h"

namespace zyx::json {
namespace {

TEST(Quote, Escapes) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  } cases[] = {
      {"plain", true, R"("plain")"},
      {"a\"b\\c", true, R"("a\"b\\c")"},
      {"\n\r\t", true, R"("\n\r\t")"},
      {std::string("\x01\x1f\b\f", 4), true, R"("\u0001\u001f\u0008\u000c")"},
      {std::string("\0", 1), true, R"("\u0000")"},
      {"<a>&", true, R"("\u003ca\u003e\u0026")"},
      {"<a>&", false, R"("<a>&")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", true, R"("x\u2028y\u2029")"},
      {"x\xe2\x80\xa8", false, R"("x\u2028")"},
      {"\xff", true, R"("\ufffd")"},
      {"a\xc3(b", true, R"("a\ufffd(b")"},                          // truncated sequence
      {"\xc0\xaf", true, R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", true, R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", true, R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"h\xc3\xa9 \xf0\x9f\x98\x80 \x7f", true, "\"h\xc3\xa9 \xf0\x9f\x98\x80 \x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in, c.html), c.want) << c.want;
}

// Any byte string quotes to valid JSON that reads back to the same text,
// with invalid UTF-8 bytes turned into U+FFFD.
TEST(Quote, RoundTripsRandomBytes) {
  std::mt19937 rng(3);
  const char pieces[][5] = {
      "a",    "<",    "\"",          "\\", "\n", "\x01", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
      "\xff", "\xc3", "\xed\xa0\x80"};
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    std::string want;
    for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k) {
      const std::string p = pieces[rng() % std::size(pieces)];
      s += p;
      if (p == "\xff" || p == "\xc3") {
        want += "\xef\xbf\xbd";
      } else if (p == "\xed\xa0\x80") {
        want += "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
      } else {
        want += p;
      }
    }
    for (bool html : {true, false}) {
      const std::string q = Quote(s, html);
      ASSERT_TRUE(Valid(q)) << q;
      auto back = ParseString(q);
      ASSERT_FALSE(back.err);
      EXPECT_EQ(back.value, want);
    }
  }
}

// The quoting as it was first written, one look per byte: the oracle of
// the run-skipping AppendQuoted.
std::string PlainQuote(std::string_view s, bool escape_html) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n' || b == '\r' || b == '\t') {
        out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : "\\t";
      } else if (b < 0x20 || (escape_html && (b == '<' || b == '>' || b == '&'))) {
        out += format::Sprintf("\\u%04x", b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const utf8::Decoded r = utf8::DecodeRune(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
      ++i;
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
    } else {
      out.append(s.substr(i, r.size));
      i += r.size;
    }
  }
  return out + "\"";
}

// Seeded strings of runs of every byte value, with and without the HTML
// escapes: the same text as the oracle (20,000 strings, 0.1 s plain).
TEST(Quote, MatchesThePlainQuoting) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = 0, n = static_cast<int>(rng() % 8); k < n; ++k) {
      if (rng() % 2 == 0) {
        s.append(rng() % 20, static_cast<char>('a' + rng() % 26));
      } else {
        s += static_cast<char>(rng() % 256);
      }
    }
    for (bool html : {false, true}) ASSERT_EQ(Quote(s, html), PlainQuote(s, html)) << s;
  }
}

// The runs are skipped a word at a time: every byte that needs a look, at
// every place of plain strings across three word boundaries, quotes as the
// oracle has it; and two of them at every pair of places around the word
// edges (about 15,000 strings, about 0.1 s plain).
TEST(Quote, MatchesThePlainQuotingAtEveryPlace) {
  const std::string looks[] = {
      "\"",
      "\\",
      "<",
      ">",
      "&",
      "\x01",
      "\x1f",
      "\n",
      "\x7f",
      " ",
      "~",
      "\x80",
      "\xff",
      "\xc3\xa9",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xf0\x9f\x98\x80"};
  auto same = [](const std::string& s) {
    for (bool html : {false, true}) {
      if (Quote(s, html) != PlainQuote(s, html)) return false;
    }
    return true;
  };
  for (size_t len = 0; len <= 25; ++len) {
    const std::string plain(len, 'x');
    ASSERT_TRUE(same(plain)) << len;
    for (const std::string& look : looks) {
      for (size_t at = 0; at <= len; ++at) {
        std::string s = plain;
        s.insert(at, look);
        ASSERT_TRUE(same(s)) << len << " " << at;
      }
    }
  }
  for (size_t len : {7, 8, 9, 16, 17}) {
    for (const std::string& look :
         {std::string("\""), std::string("<"), std::string("\x01"), std::string("\xc3\xa9")}) {
      for (size_t at = 0; at <= len; ++at) {
        for (size_t at2 = at + look.size(); at2 <= len + look.size(); ++at2) {
          std::string s(len, 'x');
          s.insert(at, look);
          s.insert(at2, look);
          ASSERT_TRUE(same(s)) << len << " " << at << " " << at2;
        }
      }
    }
  }
}

TEST(Numbers, Text) {
  std::string s;
  AppendQuotedInt(s, -1);
  s += ' ';
  AppendQuotedUint(s, 18446744073709551615u);
  s += ' ';
  AppendInt(s, -9223372036854775807 - 1);
  EXPECT_EQ(s, "\"-1\" \"18446744073709551615\" -9223372036854775808");

  struct F {
    double v;
    int bits;
    const char* want;
  } floats[] = {
      {0.5, 64, "0.5"},
      {0, 64, "0"},
      {-2, 64, "-2"},
      {1e21, 64, "1e+21"},
      {1e20, 64, "100000000000000000000"},
      {1e-7, 64, "1e-7"},
      {0.000001, 64, "0.000001"},
      {0.1f, 32, "0.1"},
      {1.5e-10, 64, "1.5e-10"},
      {123456789.125, 64, "123456789.125"}};
  for (const auto& f : floats) {
    std::string out;
    ASSERT_FALSE(AppendFloat(out, f.v, f.bits));
    EXPECT_EQ(out, f.want);
  }
  std::string out;
  EXPECT_TRUE(AppendFloat(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(AppendFloat(out, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
}

TEST(Time, WriteAndRead) {
  struct Case {
    int64_t sec, nanos;
    const char* want;
  } cases[] = {
      {0, 0, "\"1970-01-01T00:00:00Z\""},
      {1614827167, 500000000, "\"2021-03-04T03:06:07.5Z\""},
      {1614827167, 1, "\"2021-03-04T03:06:07.000000001Z\""},
      {-62135596800, 0, "\"0001-01-01T00:00:00Z\""},
      {-62167219200, 0, "\"0000-01-01T00:00:00Z\""},
      {253402300799, 999999999, "\"9999-12-31T23:59:59.999999999Z\""},
      {951782400, 0, "\"2000-02-29T00:00:00Z\""},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_FALSE(AppendTime(out, c.sec, c.nanos)) << c.want;
    EXPECT_EQ(out, c.want);
    auto back = ParseTime(std::string_view(out).substr(1, out.size() - 2));
    ASSERT_FALSE(back.err) << back.err;
    EXPECT_EQ(back->unix_seconds, c.sec);
    EXPECT_EQ(back->nanos, c.nanos);
  }
  std::string out;
  auto err = AppendTime(out, 253402300800, 0);
  EXPECT_EQ(err.Text(), "Time.MarshalJSON: year outside of range [0,9999]");
  EXPECT_TRUE(AppendTime(out, -62167219201, 0));

  auto off = ParseTime("2021-03-04T05:06:07.5+02:00");
  ASSERT_FALSE(off.err);
  EXPECT_EQ(off->unix_seconds, 1614827167);
  EXPECT_EQ(off->offset_seconds, 7200);
  auto many = ParseTime("2021-03-04T03:06:07.1234567891234Z");
  ASSERT_FALSE(many.err);
  EXPECT_EQ(many->nanos, 123456789);
  for (const char* bad :
       {"2021-03-04t03:06:07Z", "2021-02-29T00:00:00Z", "2021-13-01T00:00:00Z", "2021-03-04T24:00:00Z",
        "2021-03-04T03:06:60Z", "2021-03-04T03:06:07", "2021-03-04T03:06:07.Z", "2021-03-04T03:06:07Zx",
        "21-03-04T03:06:07Z", "2021-03-04T03:06:07+0200", ""}) {
    EXPECT_TRUE(ParseTime(bad).err) << bad;
  }
}

TEST(Writer, CommasAndKeys) {
  Writer w;
  w.BeginObject();
  w.Key("a<");
  w.QuotedInt(5);
  w.Key("list");
  w.BeginArray();
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  const uint8_t b[] = {1, 2, 3};
  w.Bytes(b);
  w.EndArray();
  w.Key("raw");
  ASSERT_FALSE(w.RawChecked(" { \"x\" : [ 1 , \"<\" ] } "));
  EXPECT_TRUE(w.RawChecked("{\"x\":}"));
  w.Key("t");
  ASSERT_FALSE(w.Time(time::FromCivil(1970, 1, 1, 2, 0, 0, 0, 7200)));
  w.EndObject();
  EXPECT_EQ(w.Str(),
            R"({"a\u003c":"5","list":[true,null,{},[],"AQID"],"raw":{"x":[1,"\u003c"]},"t":"1970-01-01T00:00:00Z"})");

  Writer plain(false);
  plain.String("<&>");
  EXPECT_EQ(plain.Str(), R"("<&>")");
}

TEST(Validate, SyntaxErrors) {
  struct Case {
    const char* in;
    const char* err;  // nullptr: valid
  } cases[] = {
      {" {\"a\": [1, -2.5e+3, true, false, null, \"\\u00e9\\n\"]} ", nullptr},
      {"0", nullptr},
      {"\"\"", nullptr},
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\tb\"", "invalid character '\\x09' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto err = Validate(c.in);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << c.in << ": " << err;
    } else {
      EXPECT_EQ(err.Text(), c.err) << c.in;
    }
  }
}

TEST(Validate, DepthLimit) {
  const int max = errors::kMaxNestingDepth;
  std::string ok = std::string(max, '[') + std::string(max, ']');
  EXPECT_FALSE(Validate(ok));
  std::string deep = std::string(max + 1, '[') + std::string(max + 1, ']');
  EXPECT_TRUE(Validate(deep).Is(errors::ErrMaxDepth()));
  std::string huge(100000, '[');
  EXPECT_TRUE(Validate(huge).Is(errors::ErrMaxDepth()));
  std::string objs;
  for (int k = 0; k < 100000; ++k) objs += "{\"a\":";
  EXPECT_TRUE(Validate(objs).Is(errors::ErrMaxDepth()));
  EXPECT_TRUE(ObjectMembers("{\"a\":" + huge + "}").err.Is(errors::ErrMaxDepth()));
  EXPECT_TRUE(Parse(huge).err.Is(errors::ErrMaxDepth()));
  EXPECT_TRUE(Indent(huge, "", "  ").err.Is(errors::ErrMaxDepth()));
}

TEST(Layout, CompactIndentSorted) {
  const char* in = " {\"b\" : [ 1, {} , [ ] , {\"x\":\"a b<\u2028\"} ], \"a\":{\"z\":null,\"y\":true}, \"b\":2 } ";
  auto c = Compact(in);
  ASSERT_FALSE(c.err);
  EXPECT_EQ(c.value, R"({"b":[1,{},[],{"x":"a b\u003c\u2028"}],"a":{"z":null,"y":true},"b":2})");
  auto raw = Compact(in, false);
  EXPECT_EQ(raw.value, "{\"b\":[1,{},[],{\"x\":\"a b<\xe2\x80\xa8\"}],\"a\":{\"z\":null,\"y\":true},\"b\":2}");

  auto ind = Indent(c.value, "", "  ");
  ASSERT_FALSE(ind.err);
  EXPECT_EQ(
      ind.value,
      "{\n"
      "  \"b\": [\n"
      "    1,\n"
      "    {},\n"
      "    [],\n"
      "    {\n"
      "      \"x\": \"a b\\u003c\\u2028\"\n"
      "    }\n"
      "  ],\n"
      "  \"a\": {\n"
      "    \"z\": null,\n"
      "    \"y\": true\n"
      "  },\n"
      "  \"b\": 2\n"
      "}");
  // Re-indenting the compact form and the blank-laden form give the same.
  EXPECT_EQ(Indent(in, "", "  ").value, Indent(raw.value, "", "  ").value);
  EXPECT_EQ(Indent("[1]", ">", "\t").value, "[\n>\t1\n>]");
  EXPECT_EQ(Indent("\"{,:}\"", "", "  ").value, "\"{,:}\"");

  auto s = SortedCompact(in);
  ASSERT_FALSE(s.err);
  EXPECT_EQ(s.value, R"({"a":{"y":true,"z":null},"b":2})");
  auto s2 = SortedCompact(R"({"msgs":[{"b":1,"a":"x"}],"Fee":"1e5","\u00e9":1,"A":2})");
  EXPECT_EQ(s2.value, "{\"A\":2,\"Fee\":\"1e5\",\"msgs\":[{\"a\":\"x\",\"b\":1}],\"\xc3\xa9\":1}");
}

TEST(Members, SplitAndKinds) {
  auto m = ObjectMembers(R"( {"a" : 1 , "b\n":{"x":[1,2]}, "a":"s"} )");
  ASSERT_FALSE(m.err);
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].key, "a");
  EXPECT_EQ((*m)[0].raw, "1");
  EXPECT_EQ((*m)[1].key, "b\n");
  EXPECT_EQ((*m)[1].raw, R"({"x":[1,2]})");
  EXPECT_EQ((*m)[2].raw, "\"s\"");
  EXPECT_EQ(ObjectMembers("[1]").err.Text(), "json: cannot unmarshal array into value of type object");
  EXPECT_EQ(ObjectMembers("{}").value.size(), 0u);
  auto a = ArrayElements("[ 1 , [2,3] ,\"x\" ]");
  ASSERT_FALSE(a.err);
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ((*a)[1], "[2,3]");
  EXPECT_EQ(ArrayElements("{}").err.Text(), "json: cannot unmarshal object into value of type array");
}

TEST(Parse, Primitives) {
  EXPECT_EQ(ParseString(R"("a\u00e9\ud83d\ude00\/\b")").value, "a\xc3\xa9\xf0\x9f\x98\x80/\b");
  EXPECT_EQ(ParseString(R"("\ud800x")").value, "\xef\xbf\xbdx");  // lone surrogate
  EXPECT_EQ(ParseString("\"\xff\"").value, "\xef\xbf\xbd");
  EXPECT_EQ(ParseString("5").err.Text(), "json: cannot unmarshal number into value of type string");
  EXPECT_TRUE(ParseBool("true").value);
  EXPECT_EQ(ParseBool("\"true\"").err.Text(), "json: cannot unmarshal string into value of type bool");

  struct I {
    const char* in;
    int bits;
    bool ok;
    int64_t v;
  } ints[] = {
      {"127", 8, true, 127},
      {"-128", 8, true, -128},
      {"128", 8, false, 0},
      {"5.0", 32, false, 0},
      {"5e0", 32, false, 0},
      {"-9223372036854775808", 64, true, INT64_MIN},
      {"9223372036854775808", 64, false, 0},
      {"\"5\"", 32, false, 0},
      {"-0", 32, true, 0}};
  for (const auto& c : ints) {
    auto r = ParseInt(c.in, c.bits, "intN");
    EXPECT_EQ(!r.err, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(r.value, c.v);
    }
  }
  EXPECT_EQ(ParseInt("300", 8, "int8").err.Text(), "json: cannot unmarshal number 300 into value of type int8");
  EXPECT_EQ(ParseUint("18446744073709551615", 64, "uint64").value, UINT64_MAX);
  EXPECT_TRUE(ParseUint("-1", 64, "uint64").err);
  EXPECT_TRUE(ParseUint("256", 8, "uint8").err);
  EXPECT_EQ(ParseFloat("0.5", 64, "float64").value, 0.5);
  EXPECT_TRUE(ParseFloat("1e39", 32, "float32").err);
  EXPECT_EQ(ParseInt("", 64, "int64").err.Text(), "unexpected end of JSON input");
}

// ParseInt / ParseUint read a bare plain integer without the whole check;
// a blank in front sends the same number through the check, which must
// give the same value or the same error. Edge forms, then seeded texts of
// digits, signs and number characters (20,000, a few ms).
TEST(Parse, PlainIntegersAsTheCheckedReading) {
  const auto check = [](const std::string& s) {
    for (const int bits : {8, 32, 64}) {
      const auto got = ParseInt(s, bits, "intN");
      const auto want = ParseInt(" " + s, bits, "intN");
      ASSERT_EQ(got.err.Text(), want.err.Text()) << s << " bits " << bits;
      if (!got.err) {
        ASSERT_EQ(got.value, want.value) << s;
      }
      const auto ugot = ParseUint(s, bits, "uintN");
      const auto uwant = ParseUint(" " + s, bits, "uintN");
      ASSERT_EQ(ugot.err.Text(), uwant.err.Text()) << s << " bits " << bits;
      if (!ugot.err) {
        ASSERT_EQ(ugot.value, uwant.value) << s;
      }
    }
  };
  const std::string edges[] = {
      "0",
      "-0",
      "00",
      "01",
      "-01",
      "-",
      "",
      "+1",
      "1 ",
      "1.0",
      "1e2",
      "-1",
      "127",
      "128",
      "-128",
      "-129",
      "255",
      "256",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999999"};
  for (const auto& s : edges) check(s);
  std::mt19937 rng(53);
  const char alphabet[] = "0123456789-+.eE 0123456789";
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 22);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % (sizeof(alphabet) - 1)];
    check(s);
  }
}

// ParseString takes a literal of plain ASCII bytes as it stands; any other
// literal goes through the check and Unquote. Seeded literals of raw bytes
// between quotes (escapes, quotes, control and high bytes among them) read
// as the check and Unquote read them, errors alike (20,000 literals, 0.1 s
// plain).
TEST(Parse, PlainStringsReadAsUnquoteReadsThem) {
  std::mt19937 rng(23);
  const char bytes[] = "ab Z~\x7f\"\\/u0\x01\x1f\xc3\xa9\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string lit = "\"";
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) lit += bytes[rng() % (sizeof bytes - 1)];
    if (rng() % 8 != 0) lit += '"';
    if (rng() % 8 == 0) lit += ' ';
    const auto got = ParseString(lit);
    if (errors::Error err = Validate(lit)) {
      ASSERT_TRUE(got.err) << testing::PrintToString(lit);
      ASSERT_EQ(got.err.Text(), err.Text()) << testing::PrintToString(lit);
      continue;
    }
    ASSERT_FALSE(got.err) << testing::PrintToString(lit);
    ASSERT_EQ(got.value, detail::Unquote(TrimSpace(lit))) << testing::PrintToString(lit);
  }
}

// The plain run, eight bytes at a time, stops where the byte-by-byte
// reading stops: every byte at the edges of the plain range, at every
// offset of texts up to three words long and from every start, so a stop
// byte in any lane of a word (and in the tail) is found, and found first.
TEST(Parse, PlainStringRunStopsWhereTheByteByByteReadingStops) {
  auto byte_by_byte = [](std::string_view s, size_t i) {
    size_t n = 0;
    for (; i + n < s.size(); ++n) {
      const auto b = static_cast<unsigned char>(s[i + n]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
    }
    return n;
  };
  // Stops, and plain bytes beside them (the blank, DEL, the neighbours of
  // the quote and the backslash).
  const std::string edges("\x00\x1f\"\\\x80\xff\xc3 \x7f!#[]~", 14);
  for (size_t len = 0; len <= 26; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (const char e : edges) {
        std::string s(len, 'a');
        s[at] = e;
        if (at + 1 < len) s[at + 1] = '"';  // a second stop after the first
        for (size_t from = 0; from <= len; ++from) {
          ASSERT_EQ(detail::PlainStringRun(s, from), byte_by_byte(s, from))
              << testing::PrintToString(s) << " from " << from;
        }
      }
    }
  }
  // A literal longer than a word reads as the check and Unquote read it.
  std::mt19937 rng(29);
  const char bytes[] = "ab Z~\x7f\"\\/u0\x01\x1f\xc3\xa9\xff";
  for (int round = 0; round < 5000; ++round) {
    std::string lit = "\"";
    for (int k = 0, n = static_cast<int>(rng() % 40); k < n; ++k) {
      lit += rng() % 4 == 0 ? bytes[rng() % (sizeof bytes - 1)] : static_cast<char>('a' + rng() % 26);
    }
    lit += '"';
    const auto got = ParseString(lit);
    if (errors::Error err = Validate(lit)) {
      ASSERT_TRUE(got.err) << testing::PrintToString(lit);
      continue;
    }
    ASSERT_FALSE(got.err) << testing::PrintToString(lit);
    ASSERT_EQ(got.value, detail::Unquote(lit)) << testing::PrintToString(lit);
  }
}

// The unquoting as it was written first, byte by byte: the oracle of the
// one that copies the plain bytes before the first escape in one piece.
std::string UnquoteByteByByte(std::string_view lit) {
  std::string out;
  const std::string_view s = lit.substr(1, lit.size() - 2);
  auto hex4 = [&](size_t at) -> int32_t {
    if (at + 4 > s.size()) return -1;
    int32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = s[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      const char* simple = nullptr;
      switch (e) {
        case 'b': simple = "\b"; break;
        case 'f': simple = "\f"; break;
        case 'n': simple = "\n"; break;
        case 'r': simple = "\r"; break;
        case 't': simple = "\t"; break;
        default: break;
      }
      if (simple != nullptr) {
        out += simple;
        i += 2;
        continue;
      }
      if (e == 'u') {
        int32_t r = hex4(i + 2);
        i += 6;
        if (r < 0) {
          r = 0xFFFD;
        } else if (r >= 0xD800 && r < 0xDC00) {
          int32_t lo = -1;
          if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') lo = hex4(i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = 0xFFFD;
        }
        utf8::AppendRune(out, static_cast<char32_t>(r));
        continue;
      }
      out += e;
      i += 2;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const utf8::Decoded r = utf8::DecodeRune(s.substr(i));
    if (!r.valid) {
      utf8::AppendRune(out, utf8::kRuneError);
      ++i;
    } else {
      out.append(s.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

// Every escape and non-ASCII piece at every place of plain runs, a lone
// backslash at the end included, and seeded mixtures (about 0.05 s).
TEST(Parse, UnquoteAsTheByteByByteForm) {
  const std::vector<std::string> pieces = {
      "\\n",      "\\\"", "\\\\", "\\/", "\\u00e9", "\\ud83d\\ude00", "\\ud83d",      "\\uZZ",
      "\xc3\xa9", "\xff", "\x01", "\\",  "\\q",     "\\u12",          "\xe2\x80\xa8", "\xf0\x9f"};
  for (const auto& p : pieces) {
    for (size_t before = 0; before <= 9; ++before) {
      for (size_t after : {0, 1, 8}) {
        const std::string lit = "\"" + std::string(before, 'k') + p + std::string(after, 'v') + "\"";
        ASSERT_EQ(detail::Unquote(lit), UnquoteByteByByte(lit)) << testing::PrintToString(lit);
      }
    }
  }
  std::mt19937 rng(97);
  for (int round = 0; round < 5000; ++round) {
    std::string lit = "\"";
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) {
      lit += rng() % 2 == 0 ? std::string(rng() % 9, 'a') : pieces[rng() % pieces.size()];
    }
    lit += '"';
    ASSERT_EQ(detail::Unquote(lit), UnquoteByteByByte(lit)) << testing::PrintToString(lit);
  }
}

TEST(Parse, Bytes) {
  struct Case {
    const char* in;
    bool ok;
    std::vector<uint8_t> want;
  } cases[] = {
      {"\"AQID\"", true, {1, 2, 3}},
      {"\"AQI=\"", true, {1, 2}},
      {"\"AQ==\"", true, {1}},
      {"\"\"", true, {}},
      {"null", true, {}},
      {"\"AQ\\nID\"", true, {1, 2, 3}},
      {"[1, 2, 255]", true, {1, 2, 255}},
      {"[]", true, {}},
      {"[256]", false, {}},
      {"[-1]", false, {}},
      {"[\"1\"]", false, {}},
      {"\"AQI\"", false, {}},
      {"\"A===\"", false, {}},
      {"\"AQ==AQ==\"", false, {}},
      {"\"A*ID\"", false, {}},
      {"5", false, {}},
  };
  for (const auto& c : cases) {
    auto r = ParseBytes(c.in);
    EXPECT_EQ(!r.err, c.ok) << c.in << " " << r.err;
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.in;
    }
  }
}

TEST(Tree, RoundTrip) {
  auto v = Parse(R"({"a":[1,"x",null,true],"b":{"c":-0.5e3}})");
  ASSERT_FALSE(v.err);
  EXPECT_EQ(Write(v.value), R"({"a":[1,"x",null,true],"b":{"c":-0.5e3}})");
}

// The indenter as it was first written, one byte at a time: the oracle the
// run-copying AppendIndent must match byte for byte.
errors::Error PlainAppendIndent(std::string& out, std::string_view text, std::string_view prefix,
                                std::string_view indent, bool escape_html) {
  if (auto err = Validate(text)) return err;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  int depth = 0;
  bool in_string = false;
  auto newline = [&]() {
    out += '\n';
    out += prefix;
    for (int k = 0; k < depth; ++k) out += indent;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        out += c;
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
        out += c;
      } else if (escape_html && (c == '<' || c == '>' || c == '&')) {
        out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
      } else if (escape_html && static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
        i += 2;
      } else {
        out += c;
      }
      continue;
    }
    if (space(c)) continue;
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        size_t j = i + 1;
        while (j < text.size() && space(text[j])) ++j;
        if (j < text.size() && (text[j] == '}' || text[j] == ']')) {
          out += text[j];
          i = j;
        } else {
          ++depth;
          newline();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return {};
}

// Seeded edits of a text: each one replaces, inserts or erases one byte
// drawn from the alphabet.
void Mutate(std::string& s, int edits, std::string_view alphabet, std::mt19937& rng) {
  for (int k = 0; k < edits; ++k) {
    const size_t at = s.empty() ? 0 : rng() % s.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        if (!s.empty()) s[at] = c;
        break;
      case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
      default:
        if (!s.empty()) s.erase(at, 1);
    }
  }
}

// Seeded mutations of texts full of what the indenter treats apart (escapes,
// the bytes Compact escapes, U+2028, blanks, empty and nested containers),
// 10,000 of them (0.3 s in the plain build): every valid one indents as the oracle does, with and without
// the escapes, with the same prefix and indentation; an invalid one fails
// alike and leaves the output as it was.
TEST(Layout, AppendIndentMatchesThePlainIndenter) {
  std::mt19937 rng(11);
  const std::string seeds[] = {
      "{\"a\" : [1, -2.5e+3, {\"b\":\"c\\u00e9<>&\\\"\\\\\"}], \"d\":null,\"e\":{ },\"f\":[ ]}",
      "[\"x\xe2\x80\xa8y\xe2\x80\xa9z\xe2\x80\", true,false,\r\n\t\"\xe2\xe2\x80\xa8\", [[[]]], {\"\":\"\"}]",
      "{\"node_info\":{\"id\":\"ab\",\"other\":{\"tx_index\":\"on\"}},\"n\":[0,1e9,\"</script>\"]}",
  };
  const char alphabet[] = "{}[],:\" \t\n\\\"<>&u0a1e-.\xe2\x80\xa8\xa9tfn";
  int valid = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string s = seeds[round % 3];
    const int edits = static_cast<int>(rng() % 4);
    Mutate(s, edits, alphabet, rng);
    const std::string_view prefix = round % 2 == 0 ? "" : ">>";
    const std::string_view indent = round % 3 == 0 ? "\t" : "  ";
    for (bool html : {false, true}) {
      std::string want = "kept", got = "kept";
      const errors::Error want_err = PlainAppendIndent(want, s, prefix, indent, html);
      const errors::Error got_err = AppendIndent(got, s, prefix, indent, html);
      ASSERT_EQ(static_cast<bool>(want_err), static_cast<bool>(got_err)) << s;
      if (want_err) {
        EXPECT_EQ(got_err.Text(), want_err.Text()) << s;
        EXPECT_EQ(got, "kept") << s;
      } else {
        ASSERT_EQ(got, want) << s << " html " << html;
        ++valid;
      }
    }
  }
  EXPECT_GT(valid, 1000);  // the mutations leave enough valid texts to compare
}

// The one pass that indents and checks at once must refuse exactly the
// texts Validate refuses (AppendIndent would hide a refused valid text
// behind its two-pass fallback) and lay out the others as the oracle does:
// a table of the faults the check names, then 10,000 seeded mutations over
// an alphabet with control bytes, bad escapes and number parts (0.3 s in the
// plain build).
TEST(Layout, OnePassIndentRefusesWhatValidateRefuses) {
  auto check = [](const std::string& s) {
    const bool valid = !Validate(s);
    for (bool html : {false, true}) {
      std::string got = "kept";
      ASSERT_EQ(detail::IndentCheckedText(got, s, ">", "  ", html), valid) << s;
      if (!valid) continue;
      std::string want = "kept";
      ASSERT_FALSE(PlainAppendIndent(want, s, ">", "  ", html));
      ASSERT_EQ(got, want) << s;
    }
  };
  const std::string deepest = std::string(errors::kMaxNestingDepth, '[') + std::string(errors::kMaxNestingDepth, ']');
  const std::string cases[] = {
      "",
      " ",
      "1",
      "-0",
      "0.5e-7",
      "1E+2",
      "true",
      " null ",
      "\"\"",
      "{}",
      "[ ]",
      "{\"a\":{\"b\":[]}}",
      deepest,  // valid at the depth limit
      "[" + deepest + "]",
      "[{" + deepest + "}]",  // one over it
      "01",
      "1.",
      "1.e3",
      "1e",
      "1e+",
      "-",
      "--1",
      "+1",
      ".5",
      "0x10",
      "tru",
      "nulll",
      "True",
      "truefalse",
      "1 2",
      "{} {}",
      "[1 2]",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{,}",
      "{\"a\" 1}",
      "{\"a\"::1}",
      "{1:2}",
      "{\"a\"}",
      "{\"a\":}",
      "[}",
      "{]",
      "[[]",
      "[]]",
      "]",
      ":",
      ",",
      "\"abc",
      "\"a\\\"",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"\\u123\"",
      "\"\\u1234\"",
      "\"\\/\\b\\f\\n\\r\\t\"",
      std::string("\"a\x01\"", 4),
      std::string("\"\x1f\"", 3),
      "\"\x7f\xff\"",
      "[\"a\"\"b\"]",
      "{\"a\":1\"b\":2}",
      "\xef\xbb\xbf{}",
      "[\t\r\n1\n]",
      std::string("[\0]", 3),
      std::string("\"\0\"", 3)};
  for (const auto& s : cases) check(s);

  std::mt19937 rng(17);
  const std::string seeds[] = {
      "{\"a\" : [1, -2.5e+3, 0, {\"b\":\"c\\u00e9<>&\\\"\\\\\\/\"}], \"d\":null,\"e\":{ },\"f\":[ ]}",
      "[\"x\xe2\x80\xa8y\", true,false,\r\n\t[[[1.25E-2]]], {\"\":\"\"}, -0]",
  };
  const char alphabet[] = "{}[],:\" \t\n\\\"<>&u0a1e-.+Ex/\x01\x1f\xe2\x80\xa8tfn";
  for (int round = 0; round < 10000; ++round) {
    std::string s = seeds[round % 2];
    Mutate(s, static_cast<int>(rng() % 4), std::string_view(alphabet, sizeof alphabet - 1), rng);
    check(s);
  }
}

// Random bytes and mutations of valid texts: only errors, never a crash, and
// whatever validates also compacts, indents and re-parses.
TEST(Fuzz, RandomAndMutatedInput) {
  std::mt19937 rng(7);
  const std::string seeds[] = {R"({"a":[1,2,{"b":"c\u00e9"}],"d":null,"e":-1.5e3,"f":true})",
                               R"([[[[{"x":"\"<>&"}]]]],"AQID",0])", R"("plain")"};
  const char alphabet[] = "{}[]\",:\\ 0123456789.-+eEtrufalsn\x01\xff\xe2\x80\xa8u";
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[round % 3];
    const int edits = 1 + static_cast<int>(rng() % 4);
    Mutate(s, edits, alphabet, rng);
    if (Valid(s)) {
      auto c = Compact(s);
      ASSERT_FALSE(c.err) << s;
      ASSERT_TRUE(Valid(c.value)) << c.value;
      ASSERT_TRUE(Valid(Indent(s, "", "  ").value));
      ASSERT_TRUE(Valid(SortedCompact(s).value));
    } else {
      EXPECT_TRUE(Parse(s).err);
      EXPECT_TRUE(Compact(s).err);
    }
    (void)ObjectMembers(s);
    (void)ArrayElements(s);
    (void)ParseBytes(s);
    (void)ParseInt(s, 64, "int64");
    (void)ParseString(s);
  }
}

// A short object text is split as it is checked, in one pass; a text
// padded past the nesting limit goes through the whole check first, then the
// split. Both must accept and refuse the same texts, with the same members
// and error texts: a table of faults and the depth edge, then 20,000 seeded
// mutations of requests (0.5 s in the plain build on a loaded machine).
TEST(Members, OnePassSplitAsTheCheckedSplit) {
  const auto padded = [](std::string s) { return s + std::string(errors::kMaxNestingDepth, ' '); };
  // One list kept across every text, as a serving thread keeps it: it must
  // hold exactly what a fresh split gives, whatever it held before.
  std::vector<Member> kept;
  std::vector<MemberView> views;
  const auto check = [&](const std::string& s) {
    const std::string long_form = padded(s);
    const auto got = ObjectMembers(s, "rpctypes.RPCRequest");
    const auto want = ObjectMembers(long_form, "rpctypes.RPCRequest");
    const errors::Error kept_err = ObjectMembersInto(s, "rpctypes.RPCRequest", kept);
    ASSERT_EQ(kept_err.Text(), got.err.Text()) << s;
    if (got.err) {
      EXPECT_TRUE(kept.empty()) << s;
    } else {
      ASSERT_EQ(kept.size(), got.value.size()) << s;
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].key, got.value[i].key) << s;
        EXPECT_EQ(kept[i].raw, got.value[i].raw) << s;
      }
    }
    // The split into views takes the texts whose keys have no escapes, and
    // gives their members as the split that unescapes them does.
    if (PlainMembersInto(s, views)) {
      ASSERT_FALSE(got.err) << s;
      ASSERT_EQ(views.size(), got.value.size()) << s;
      for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].key, got.value[i].key) << s;
        EXPECT_EQ(views[i].raw, got.value[i].raw) << s;
      }
    } else {
      EXPECT_TRUE(views.empty()) << s;
      const bool plain_bytes = std::all_of(s.begin(), s.end(), [](char c) { return c != '\\' && c > 0; });
      if (!got.err && plain_bytes && s.size() < static_cast<size_t>(errors::kMaxNestingDepth)) {
        ADD_FAILURE() << "a valid object of plain keys not split into views: " << s;
      }
    }
    ASSERT_EQ(static_cast<bool>(got.err), static_cast<bool>(want.err)) << s;
    ASSERT_EQ(static_cast<bool>(got.err), static_cast<bool>(Validate(s)) || KindOf(s) != Kind::kObject) << s;
    if (got.err) {
      EXPECT_EQ(got.err.Text(), want.err.Text()) << s;
      return;
    }
    ASSERT_EQ(got.value.size(), want.value.size()) << s;
    for (size_t i = 0; i < got.value.size(); ++i) {
      EXPECT_EQ(got.value[i].key, want.value[i].key) << s;
      EXPECT_EQ(got.value[i].raw, want.value[i].raw) << s;
    }
  };
  const std::string deep_member =
      "{\"a\":" + std::string(errors::kMaxNestingDepth - 1, '[') + std::string(errors::kMaxNestingDepth - 1, ']') + "}";
  const std::string cases[] = {
      "{}",
      " { } ",
      "{\"a\":1}",
      "{\"a\":1,}",
      "{,\"a\":1}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1}}",
      "{\"a\":1} x",
      "{\"a\":\"\\u00e9\\\"\",\"\\u0062\":[1,{\"c\":null}]}",
      "{\"a\":\"x\ny\"}",
      "{a:1}",
      "{\"a\":1",
      "[1,2]",
      "\"{}\"",
      "",
      deep_member,                                                    // at the limit within the whole text
      "{\"a\":" + std::string(errors::kMaxNestingDepth, '[') + "]}",  // past it
  };
  for (const auto& s : cases) check(s);
  // Values a short path reads without the full scan, and their neighbours.
  const std::string quick_cases[] = {
      "{\"a\":0,\"b\":10,\"c\":{ },\"d\":null,\"e\":true,\"f\":false,\"g\":\"x\x7fy\"}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":1.5e3}",
      "{\"a\":1e}",
      "{\"a\":0e1}",
      "{\"a\":-}",
      "{\"a\":nul}",
      "{\"a\":nullx}",
      "{\"a\":tru}",
      "{\"a\":{ ,}}",
      "{\"a\":{\"b\":1}}",
      "{\"a\":\"x",
      "{\"a\":",
      "{\"\xc3\xa9\":\"\xc3\xa9\"}",
      "{\"a\\u0062\":\"\\n\"}",
      "{\"a\":\"\x01\"}",
      // Objects and arrays of such values one level deep, and their faults.
      "{\"a\":{\"v\":\"5\",\"w\":-3,\"x\":null},\"b\":[1,\"x\",true, false ],\"c\":[ ]}",
      "{\"a\":{\"v\":\"5\",}}",
      "{\"a\":{\"v\"}}",
      "{\"a\":{\"v\":}}",
      "{\"a\":{\"v\" 1}}",
      "{\"a\":{\"v\":1 \"w\":2}}",
      "{\"a\":{v:1}}",
      "{\"a\":[1,]}",
      "{\"a\":[,1]}",
      "{\"a\":[1 2]}",
      "{\"a\":[1}",
      "{\"a\":{\"v\":1]}",
      "{\"a\":[-]}",
      "{\"a\":[-01]}",
      "{\"a\":[-0,-10]}",
      "{\"a\":[[1]]}",
      "{\"a\":{\"v\":{}}}",
      "{\"a\":[1",
      "{\"a\":{\"v\":\"\\u0035\"}}",
  };
  for (const auto& s : quick_cases) check(s);
  std::mt19937 rng(29);
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"status","params":{}})",
      R"( {"jsonrpc" : "2.0", "id":"a\"b", "method":"abci_query","params":{"path":"/x","data":"6E616D65"}} )",
      R"({"id":-1.5e3,"params":[null,true,{"\u00e9":[]}],"method":"m"})",
      R"({"jsonrpc":"2.0","id":-7,"method":"echo","params":{"v":"5","w":-12,"x":[1,"y",false]}})",
  };
  const char alphabet[] = "{}[],:\" \t\n\\u0a1e-.tfn";
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[round % 3];
    Mutate(s, static_cast<int>(rng() % 4), alphabet, rng);
    check(s);
  }
}

}  // namespace
}  // namespace zyx::json
