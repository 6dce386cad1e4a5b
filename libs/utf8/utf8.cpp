/*
 * Converts between UTF-8 bytes and code points. DecodeRune holds all the decoding rules, and Valid
 * and RuneCount walk a string by removing the size it reports. ValidRune is the shared range check
 * for decoding and encoding.
 */
#include "libs/utf8/utf8.h"

namespace zyx::utf8 {

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0, false};
  constexpr Decoded kBad{kRuneError, 1, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  // A cut-off sequence gives up one byte, not the whole tail, so decoding resumes at the next
  // byte.
  if (s.size() < n) return kBad;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return kBad;
    r = (r << 6) | (b & 0x3F);
  }
  // E0 9F BF assembles to 0x7FF, below the three-byte minimum 0x800, so it is overlong; ED A0 80
  // gives the surrogate 0xD800.
  if (r < min || !ValidRune(r)) return kBad;
  return {r, n, true};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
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

bool Valid(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = DecodeRune(s);
    if (!d.valid) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  // Ends because a non-empty string always decodes to a size of at least 1.
  for (; !s.empty(); ++count) s.remove_prefix(DecodeRune(s).size);
  return count;
}

}  // namespace zyx::utf8
