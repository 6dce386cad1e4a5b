/*
 * Implements the string helpers as plain scans that keep no state between calls. The ASCII checks
 * go byte by byte, while TrimSpace decodes whole runes and asks IsUnicodeSpace about the valid
 * ones.
 */
#include "libs/strings/strings.h"

#include "libs/utf8/utf8.h"

#include <algorithm>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::strings {

bool StringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e == s; });
}

bool IsASCIIText(std::string_view s) {
  // all_of is true for an empty range, so the empty string needs its own answer.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 32 && b <= 126;
  });
}

std::string ASCIITrim(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, so that byte 0xFF is reported as 0xFF and not sign-extended.
    const auto b = static_cast<unsigned char>(c);
    if (b == 32) continue;
    if (b < 33 || b > 126) {
      throw errors::Panic(format::Sprintf("non-ASCII (non-tab) char 0x%X", b));
    }
    out += c;
  }
  return out;
}

bool StringSliceEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(begin));
    if (!d.valid || !IsUnicodeSpace(d.rune)) break;
    begin += d.size;
  }
  size_t end = begin;
  // Runes are decoded forwards, so end moves past each non-space rune and stays put over a
  // trailing run. For "  a b  " begin is 2 and end goes to 3, then 5, which leaves "a b".
  for (size_t i = begin; i < s.size();) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    i += d.size;
    if (!d.valid || !IsUnicodeSpace(d.rune)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zyx::strings
