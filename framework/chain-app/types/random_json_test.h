// Seeded random texts and JSON documents for comparing the canonical JSON
// helpers and the sign bytes built from them with SortJSON itself.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zyx::sdk::types::testing_support {

inline size_t Below(std::mt19937_64& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// A text of up to max_pieces pieces, each from one class the escapes treat
// apart: plain ASCII, quote and backslash, control bytes, '<' '>' '&', DEL,
// two- to four-byte UTF-8, U+2028/9, a raw U+FFFD, and invalid UTF-8 (a lone
// continuation byte, 0xff, an overlong form, an encoded surrogate, a cut
// sequence).
inline std::string RandomText(std::mt19937_64& rng, size_t max_pieces = 24) {
  static const std::vector<std::string_view> kPieces = {
      "a",
      "Zyx 09",
      "/",
      "\"",
      "\\",
      std::string_view("\0", 1),
      "\x01",
      "\x08",
      "\x0c",
      "\n",
      "\r",
      "\t",
      "\x1f",
      "<",
      ">",
      "&",
      "\x7f",
      "\xc3\xa9",
      "\xe4\xb8\xad",
      "\xf0\x9f\x98\x80",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xef\xbf\xbd",
      "\x80",
      "\xff",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xe4\xb8",
      "\xf0\x9f",
      "u0041",
  };
  std::string out;
  const size_t n = Below(rng, max_pieces + 1);
  for (size_t i = 0; i < n; ++i) out += kPieces[Below(rng, kPieces.size())];
  return out;
}

namespace detail {

constexpr char kHexDigits[] = "0123456789abcdef";

inline void AppendU(std::string& out, unsigned v, bool upper) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    const char c = kHexDigits[(v >> shift) & 0xf];
    out += upper && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

// A JSON string of the text, each byte written in one of the forms a reader
// accepts: raw where allowed, a short escape, or a \u escape (invalid bytes
// stay raw; the reader turns them into U+FFFD).
inline void AppendLooseString(std::mt19937_64& rng, std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t form = Below(rng, 4);
    if (b == '"' || b == '\\' || b < 0x20) {
      if (form == 0 || (b != '"' && b != '\\' && b != '\n' && b != '\r' && b != '\t' && b != '\b' && b != '\f')) {
        AppendU(out, b, form == 1);
      } else {
        out += '\\';
        out += b == '\n' ? 'n' : b == '\r' ? 'r' : b == '\t' ? 't' : b == '\b' ? 'b' : b == '\f' ? 'f' : char(b);
      }
    } else if (b < 0x80 && form == 0) {
      AppendU(out, b, Below(rng, 2) == 0);
    } else if (b == '/' && form == 1) {
      out += "\\/";
    } else {
      out += static_cast<char>(b);
    }
  }
  // Now and then a lone or paired surrogate escape at the end.
  switch (Below(rng, 12)) {
    case 0: out += "\\ud800"; break;
    case 1: out += "\\ud83d\\ude00"; break;
    case 2: out += "\\udc00"; break;
    default: break;
  }
  out += '"';
}

inline std::string Blank(std::mt19937_64& rng, bool loose) {
  if (!loose || Below(rng, 3) != 0) return "";
  static const std::vector<std::string_view> kBlanks = {" ", "\n", "\t ", "\r\n  "};
  return std::string(kBlanks[Below(rng, kBlanks.size())]);
}

inline std::string Key(std::mt19937_64& rng) {
  static const std::vector<std::string_view> kKeys = {"a", "amount", "b", "denom", "type", "value", "Z", "a_b", "aa"};
  if (Below(rng, 6) == 0) return RandomText(rng, 3);
  return std::string(kKeys[Below(rng, kKeys.size())]);
}

inline void AppendValue(std::mt19937_64& rng, std::string& out, int depth, bool loose) {
  static const std::vector<std::string_view> kNumbers = {
      "0",
      "-0",
      "7",
      "-12",
      "100",
      "1.5",
      "1.50",
      "0.1",
      "123e-2",
      "1e21",
      "1E5",
      "1e-7",
      "0.000001",
      "-1.25e-7",
      "9007199254740993",
      "123456789012345678901234",
      "1e-400",
      "5e-324",
      "1e+21",
      "2.5E+3"};
  const size_t kind = Below(rng, depth > 0 ? 7 : 5);
  out += Blank(rng, loose);
  switch (kind) {
    case 0: {
      static const std::vector<std::string_view> kWords = {"true", "false", "null"};
      out += kWords[Below(rng, kWords.size())];
      break;
    }
    case 1: out += kNumbers[Below(rng, loose ? kNumbers.size() : 6)]; break;
    case 2:
    case 3:
    case 4: AppendLooseString(rng, out, RandomText(rng, 8)); break;
    case 5: {
      out += '[';
      const size_t n = Below(rng, 4);
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        AppendValue(rng, out, depth - 1, loose);
      }
      out += Blank(rng, loose) + "]";
      break;
    }
    default: {
      out += '{';
      const size_t n = Below(rng, 5);
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += Blank(rng, loose);
        AppendLooseString(rng, out, Key(rng));
        out += Blank(rng, loose) + ":";
        AppendValue(rng, out, depth - 1, loose);
      }
      out += Blank(rng, loose) + "}";
    }
  }
  out += Blank(rng, loose);
}

}  // namespace detail

// A JSON document at most `depth` containers deep. Its strings come from
// RandomText, written with any escape a reader accepts; loose adds blanks
// and numbers in forms other than the shortest. Keys come in any order and
// may repeat. No number overflows a double.
inline std::string RandomJSON(std::mt19937_64& rng, int depth, bool loose) {
  std::string out;
  detail::AppendValue(rng, out, depth, loose);
  return out;
}

}  // namespace zyx::sdk::types::testing_support
