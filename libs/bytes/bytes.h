// HexBytes: the byte string of every address and hash. It prints and reads as
// upper-case hexadecimal, in text and in JSON.
//
//   bytes::HexBytes h{0x01, 0xAB};
//   h.String();                       // "01AB"
//   format::Sprintf("%x", h);         // "01AB" (every verb but %p)
//   h.MarshalJSON();                  // "\"01AB\""
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::bytes {

class HexBytes {
 public:
  HexBytes() = default;
  HexBytes(std::vector<uint8_t> b) : b_(std::move(b)) {}            // NOLINT: implicit, a byte string is one
  HexBytes(std::span<const uint8_t> b) : b_(b.begin(), b.end()) {}  // NOLINT
  HexBytes(std::initializer_list<uint8_t> b) : b_(b) {}

  const std::vector<uint8_t>& Bytes() const noexcept { return b_; }
  // Upper-case hexadecimal, two digits a byte; empty for no bytes.
  std::string String() const;

  // A JSON string of the upper-case hexadecimal text.
  std::string MarshalJSON() const;
  // From a JSON string of hexadecimal digits (either case). The digits are
  // taken between the first and last byte as they stand: no JSON escape is
  // interpreted. A text that is not a quoted string (null included) gives
  // "invalid hex string: <text>"; bad digits give the hex decoder's error.
  // On any error the value is left as it was.
  errors::Error UnmarshalJSON(std::string_view json);

  // The binary form is the bytes themselves.
  errors::Result<std::vector<uint8_t>> Marshal() const { return b_; }
  errors::Error Unmarshal(std::span<const uint8_t> data) {
    b_.assign(data.begin(), data.end());
    return {};
  }

  size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  const uint8_t* data() const noexcept { return b_.data(); }
  auto begin() const noexcept { return b_.begin(); }
  auto end() const noexcept { return b_.end(); }
  uint8_t operator[](size_t i) const { return b_[i]; }
  operator std::span<const uint8_t>() const noexcept { return b_; }  // NOLINT

  friend bool operator==(const HexBytes&, const HexBytes&) = default;
  friend auto operator<=>(const HexBytes&, const HexBytes&) = default;

 private:
  std::vector<uint8_t> b_;
};

}  // namespace zyx::bytes

namespace zyx::format {
// %p prints the address of the first byte; every other verb prints the
// upper-case hexadecimal text, ignoring flags and width.
template <>
struct Formatter<bytes::HexBytes> {
  static void Format(std::string& out, const Spec& spec, const bytes::HexBytes& v);
  static std::string TypeName() { return "bytes.HexBytes"; }
};
}  // namespace zyx::format
