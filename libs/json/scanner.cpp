/*
 * Checks JSON text one value at a time and turns string literals into UTF-8 text. The scanners
 * share one convention: they take the text and an offset, move the offset past what they accept
 * and build no values. ScanValue drives the others and tracks open brackets on its own stack
 * instead of recursing. Unquote and UnquoteInto rely on a literal that has already passed
 * ScanString, because they drop the first and last byte unchecked and replace malformed content
 * rather than fail. PlainStringRun measures, eight bytes at a time, how much text can stand in a
 * string literal as it is.
 */
#include "libs/json/scanner.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"
#include "libs/utf8/utf8.h"

namespace zyx::json::detail {

std::string QuoteChar(char c) {
  // The unsigned copy keeps a byte such as 0xc3 from being sign-extended, so it prints as '\xc3'.
  const auto b = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (b >= 0x20 && b < 0x7f) return std::string("'") + c + "'";
  return format::Sprintf("'\\x%02x'", static_cast<unsigned>(b));
}

namespace {

errors::Error Eof() { return errors::Error::New("unexpected end of JSON input"); }

errors::Error Invalid(char c, std::string_view context) {
  return errors::Error::New("invalid character " + QuoteChar(c) + " " + std::string(context));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Moves i only on a full match: "trux" fails at 'x' and "tru" is an unexpected end. The byte after
// the word is not examined, so "truex" passes here and leaves 'x' to whoever reads on from i.
errors::Error ScanLiteral(std::string_view s, size_t& i, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k) {
    if (i + k >= s.size()) return Eof();
    if (s[i + k] != word[k]) {
      return Invalid(s[i + k], format::Sprintf("in literal %s (expecting %s)", word, QuoteChar(word[k])));
    }
  }
  i += word.size();
  return {};
}

// Needs s[i] to exist and be '-' or a digit. Only the grammar is checked, not the magnitude, so
// 1e999 passes.
errors::Error ScanNumber(std::string_view s, size_t& i) {
  if (s[i] == '-') {
    ++i;
    if (i >= s.size()) return Eof();
    if (!IsDigit(s[i])) return Invalid(s[i], "in numeric literal");
  }
  // A leading zero is the whole integer part. For "01" the scan stops after the 0, and inside an
  // array ScanValue then rejects the 1 as a character after an element.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size()) return Eof();
    if (!IsDigit(s[i])) return Invalid(s[i], "after decimal point in numeric literal");
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size()) return Eof();
    if (!IsDigit(s[i])) return Invalid(s[i], "in exponent of numeric literal");
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return {};
}

}  // namespace

errors::Error ScanString(std::string_view s, size_t& i) {
  ++i;  // opening quote
  while (true) {
    // The bytes that need no look of their own, passed in one run.
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && s[i] != '"' && s[i] != '\\') ++i;
    if (i >= s.size()) return Eof();
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return {};
    }
    if (c < 0x20) return Invalid(s[i], "in string literal");
    if (c == '\\') {
      ++i;
      if (i >= s.size()) return Eof();
      const char e = s[i];
      if (e == 'u') {
        for (int k = 1; k <= 4; ++k) {
          if (i + k >= s.size()) return Eof();
          if (!IsHex(s[i + k])) return Invalid(s[i + k], "in \\u hexadecimal character escape");
        }
        // Passes the 'u' and its four digits; the backslash was passed above.
        i += 5;
        continue;
      }
      // For a literal accepted here, this leaves only the quote, backslash and slash to the
      // default case in Unquote.
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return Invalid(e, "in string escape code");
      }
      ++i;
      continue;
    }
    ++i;
  }
}

// Leading whitespace is skipped, but text after the value is neither skipped nor checked, so the
// caller must look at what remains from i. In [1,{"a":[]}] the stack grows to "[{[", the empty
// array closes at once, and the last two brackets unwind in the inner loop.
errors::Error ScanValue(std::string_view s, size_t& i) {
  std::string stack;  // the open containers: short ones need no allocation
  // Scans a member key and its colon; i is at the key's opening quote.
  auto key = [&]() -> errors::Error {
    // After '{' the whitespace is already passed, after a comma it is not. A trailing comma, as in
    // {"a":1,}, fails just below on the '}'.
    i = SkipSpace(s, i);
    if (i >= s.size()) return Eof();
    if (s[i] != '"') return Invalid(s[i], "looking for beginning of object key string");
    if (auto err = ScanString(s, i)) return err;
    i = SkipSpace(s, i);
    if (i >= s.size()) return Eof();
    if (s[i] != ':') return Invalid(s[i], "after object key");
    ++i;
    return {};
  };
  for (;;) {
    // A value is expected.
    i = SkipSpace(s, i);
    if (i >= s.size()) return Eof();
    const char c = s[i];
    bool closed_empty = false;
    if (c == '{' || c == '[') {
      // Tested before the push, so exactly kMaxNestingDepth containers may be open at once and the
      // offset reported is that of the bracket that exceeds it.
      if (stack.size() >= static_cast<size_t>(errors::kMaxNestingDepth)) {
        return errors::WrapPrefix(format::Sprintf("json: at offset %d", i), errors::ErrMaxDepth());
      }
      stack.push_back(c);
      ++i;
      i = SkipSpace(s, i);
      if (i >= s.size()) return Eof();
      // The sole place where a bracket may close without a value before it; in [1,] the ']' meets
      // the search for a value and fails.
      if (s[i] == (c == '{' ? '}' : ']')) {
        ++i;
        stack.pop_back();
        // An empty container is already a finished value, so the scalar branch must be passed
        // over.
        closed_empty = true;
      } else if (c == '{') {
        if (auto err = key()) return err;
        continue;
      } else {
        continue;
      }
    }
    if (!closed_empty) {
      errors::Error err;
      if (c == '"') {
        err = ScanString(s, i);
      } else if (c == 't') {
        err = ScanLiteral(s, i, "true");
      } else if (c == 'f') {
        err = ScanLiteral(s, i, "false");
      } else if (c == 'n') {
        err = ScanLiteral(s, i, "null");
      } else if (c == '-' || IsDigit(c)) {
        err = ScanNumber(s, i);
      } else {
        return Invalid(c, "looking for beginning of value");
      }
      if (err) return err;
    }
    // After a value: close containers or move to the next element.
    for (;;) {
      if (stack.empty()) return {};
      i = SkipSpace(s, i);
      if (i >= s.size()) return Eof();
      const char top = stack.back();
      const char d = s[i];
      if (d == ',') {
        ++i;
        if (top == '{') {
          if (auto err = key()) return err;
        }
        // Leaves the inner loop only; the outer one then reads the next element or the value of
        // the key just scanned.
        break;
      }
      if (d == (top == '{' ? '}' : ']')) {
        ++i;
        stack.pop_back();
        // The closed container is itself a value in its parent, so the same after-value checks run
        // again one level up.
        continue;
      }
      return Invalid(d, top == '{' ? "after object key:value pair" : "after array element");
    }
  }
}

// Counts the bytes from i on that are 0x20 to 0x7f and neither quote nor backslash. Needs i <=
// s.size(), as the unsigned subtraction in the loop condition would wrap otherwise.
size_t PlainStringRun(std::string_view s, size_t i) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const size_t start = i;
  for (; s.size() - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
    uint64_t w;
    // Copying allows a load from any address, aligned or not.
    std::memcpy(&w, s.data() + i, sizeof w);
    // XOR turns each matching byte into zero, which the subtract-one test below then marks.
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    // The high bit of each byte below the blank, high, a quote or a
    // backslash; a borrow can mark bytes after such a byte only, so the
    // lowest mark is the first of them (in memory order on this
    // little-endian machine).
    const uint64_t stop =
        (((w - kOnes * 0x20) & ~w) | w | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHighs;
    // With a quote as the fourth byte after three letters, the lowest mark is bit 31, and 31 / 8
    // gives 3 plain bytes.
    if (stop != 0) return i - start + static_cast<size_t>(std::countr_zero(stop)) / 8;
  }
  // Fewer than eight bytes remain; they get the same test singly.
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
  }
  return i - start;
}

// Gives the same text as Unquote, but a literal without escapes or non-ASCII bytes is assigned
// straight into out, which can reuse its storage. lit must include both quotes.
void UnquoteInto(std::string& out, std::string_view lit) {
  const std::string_view s = lit.substr(1, lit.size() - 2);
  size_t i = 0;
  while (i < s.size() && s[i] != '\\' && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) {
    out.assign(s);
  } else {
    out = Unquote(lit);
  }
}

std::string Unquote(std::string_view lit) {
  const std::string_view s = lit.substr(1, lit.size() - 2);
  // The bytes before the first escape or non-ASCII byte are their own text
  // (all of a key or a method name, as a rule): copied in one piece.
  size_t i = 0;
  while (i < s.size() && s[i] != '\\' && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return std::string(s);
  std::string out;
  // Escapes only shrink, but a malformed byte may be replaced by a longer sequence, so this is a
  // good first size and not a bound.
  out.reserve(lit.size());
  out.append(s.substr(0, i));
  // Yields 0 to 0xFFFF, or -1 when fewer than four characters remain or one is not a hex digit.
  auto hex4 = [&](size_t at) -> int32_t {
    if (at + 4 > s.size()) return -1;
    int32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int d = strings::HexDigitValue(s[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      switch (e) {
        case 'b':
          out += '\b';
          i += 2;
          continue;
        case 'f':
          out += '\f';
          i += 2;
          continue;
        case 'n':
          out += '\n';
          i += 2;
          continue;
        case 'r':
          out += '\r';
          i += 2;
          continue;
        case 't':
          out += '\t';
          i += 2;
          continue;
        case 'u': {
          int32_t r = hex4(i + 2);
          // Moved before the surrogate check, so that i already points at a possible second
          // escape.
          i += 6;
          if (r < 0) {
            r = 0xFFFD;
          } else if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs with a following low one.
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
        default:
          out += e;
          i += 2;
          continue;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const utf8::Decoded r = utf8::DecodeRune(s.substr(i));
    if (!r.valid) {
      utf8::AppendRune(out, utf8::kRuneError);
      // Just one byte is dropped, so a valid character right after a broken one survives.
      ++i;
    } else {
      out.append(s.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

}  // namespace zyx::json::detail
