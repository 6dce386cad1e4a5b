// Base64 with the standard, URL-safe or a caller's alphabet, padded or raw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::encoding {

class Base64 {
 public:
  // `alphabet` must hold 64 distinct characters, none of them `pad`, '\r' or
  // '\n'; a bad alphabet is a programming error (Panic).
  Base64(std::string_view alphabet, std::optional<char> pad);

  static const Base64& Std();     // standard alphabet, '=' padding
  static const Base64& Url();     // URL-safe alphabet, '=' padding
  static const Base64& RawStd();  // standard alphabet, no padding
  static const Base64& RawUrl();  // URL-safe alphabet, no padding

  std::string Encode(std::span<const uint8_t> data) const;
  // Encode's text appended to `out`.
  void AppendEncoded(std::string& out, std::span<const uint8_t> data) const;
  size_t EncodedLen(size_t n) const;

  // Lenient (default): '\r' and '\n' anywhere are skipped. Strict: also
  // refuses non-zero trailing bits. Missing or misplaced padding is an error
  // either way for a padded encoding. Errors name the offset: "illegal
  // base64 data at input byte 4".
  errors::Result<std::vector<uint8_t>> Decode(std::string_view text, bool strict = false) const;

 private:
  std::array<char, 64> encode_{};
  std::array<int16_t, 256> decode_{};
  std::optional<char> pad_;
};

}  // namespace zyx::encoding
