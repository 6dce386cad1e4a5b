// UTF-8 decoding and encoding with Go's rules: one invalid byte decodes as
// U+FFFD with length 1; overlong forms, surrogates and code points above
// U+10FFFF are invalid. Depends on nothing, so every package may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zyx::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;  // stands in for invalid input
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune = kRuneError;
  size_t size = 0;     // bytes consumed: 0 only for empty input
  bool valid = false;  // false for empty input and invalid bytes (rune is U+FFFD, size 1)
};

// Decodes the first rune of s. A literal U+FFFD in the input is valid (size 3);
// only invalid input gives valid == false.
Decoded DecodeRune(std::string_view s);

// Whether r can be encoded: at most U+10FFFF and not a surrogate.
bool ValidRune(char32_t r);

// Appends the UTF-8 form of r; an unencodable r appends U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Whether s is entirely valid UTF-8.
bool Valid(std::string_view s);

// Number of runes in s, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

}  // namespace zyx::utf8
