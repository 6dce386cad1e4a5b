// The pair encoder scans keys and values a word at a time; these tests hold
// it to the rune-by-rune reading of the same rules on seeded texts made to
// put every kind of stop byte at every offset within a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "libs/log/logfmt.h"
#include "libs/utf8/utf8.h"

namespace zyx::log::logfmt {
namespace {

// The rules as plainly as they read: rune by rune from the start.
bool OracleSpecial(char32_t r) { return r <= U' ' || r == U'=' || r == U'"' || r == 0xFFFD; }

bool OracleNeedsQuotes(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (OracleSpecial(d.rune)) return true;
    i += d.size;
  }
  return false;
}

void OracleQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\\' || b == '"') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b < 0x20) {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kRuneError) {
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out += '"';
}

// "key=value" for a text key and a text value (quote_null) or a byte
// string value; empty when the key is invalid.
std::string OraclePair(std::string_view key, std::string_view value, bool bytes) {
  std::string k;
  for (size_t i = 0; i < key.size();) {
    const utf8::Decoded d = utf8::DecodeRune(key.substr(i));
    if (!OracleSpecial(d.rune)) k.append(key.substr(i, d.size));
    i += d.size;
  }
  if (k.empty()) return {};
  std::string out = k + "=";
  if (!bytes && value == "null") {
    out += "\"null\"";
  } else if (OracleNeedsQuotes(value)) {
    OracleQuoted(out, value);
  } else {
    out += value;
  }
  return out;
}

// Mostly long plain runs, broken by the bytes and sequences that end a run
// in either scan: blanks, controls, "=", quotes, backslashes, DEL, valid
// multi-byte runes, U+FFFD itself, and invalid or cut-off sequences.
std::string SeededText(std::mt19937& rng) {
  static const std::vector<std::string> kBreaks = {
      " ",
      "\t",
      "\n",
      "\r",
      std::string(1, '\0'),
      "\x01",
      "\x1f",
      "=",
      "\"",
      "\\",
      "\x7f",
      "!",
      "\xc3\xa9",
      "\xe2\x82\xac",
      "\xef\xbf\xbd",
      "\xf0\x9f\x98\x80",
      "\xff",
      "\x80",
      "\xc3",
      "\xe2\x82",
      "~",
      "null"};
  std::string s;
  const int parts = static_cast<int>(rng() % 6);
  for (int p = 0; p < parts; ++p) {
    const size_t run = rng() % 24;
    for (size_t i = 0; i < run; ++i) s += static_cast<char>('!' + rng() % 94);
    if (rng() % 4 != 0) s += kBreaks[rng() % kBreaks.size()];
  }
  return s;
}

uint32_t TestSeed() {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  return given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
}

TEST(LogfmtScan, PairsMatchTheRuneByRuneReading) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 20000; ++trial) {
    const std::string key = SeededText(rng), value = SeededText(rng);
    const bool bytes = rng() % 3 == 0;
    const std::string want = OraclePair(key, value, bytes);
    std::string got = "x ";
    const Value v = bytes ? Value(std::vector<uint8_t>(value.begin(), value.end())) : Value(value);
    const errors::Error err = EncodePair(got, Value(key), v);
    if (want.empty()) {
      ASSERT_TRUE(err.Is(ErrInvalidKey())) << "key " << testing::PrintToString(key);
      ASSERT_EQ(got, "x ");
    } else {
      ASSERT_FALSE(err) << err.Text();
      ASSERT_EQ(got, "x " + want) << "key " << testing::PrintToString(key) << " value "
                                  << testing::PrintToString(value);
    }
  }
}

// Each stop byte at each offset of a long plain text, in the key and in
// the value: the first word, a word in the middle and the tail after the
// last whole word.
TEST(LogfmtScan, EveryStopByteAtEveryOffset) {
  const std::string plain(40, 'a');
  for (const std::string& stop : std::vector<std::string>{
           " ", "=", "\"", "\\", "\n", "\x1f", "\x7f", "\xc3\xa9", "\xef\xbf\xbd", "\xff", std::string(1, '\0')}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + stop + plain.substr(at);
      std::string got;
      ASSERT_FALSE(EncodePair(got, Value(text), Value(text))) << at;
      EXPECT_EQ(got, OraclePair(text, text, false)) << "stop " << testing::PrintToString(stop) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace zyx::log::logfmt
