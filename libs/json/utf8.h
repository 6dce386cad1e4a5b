// UTF-8 decoding shared by the writer and the reader of this package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyx::json::detail {

struct Rune {
  uint32_t code = 0;
  int size = 1;
  bool invalid = false;  // not valid UTF-8: size is 1
};

// Decodes the first character of s (non-empty). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
inline Rune DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, false};
  int need;
  uint32_t min;
  uint32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, min = 0x80, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, min = 0x800, code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, min = 0x10000, code = b0 & 0x07;
  } else {
    return {0xFFFD, 1, true};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {0xFFFD, 1, true};
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, true};
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1, true};
  return {code, need + 1, false};
}

inline void AppendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace zyx::json::detail
