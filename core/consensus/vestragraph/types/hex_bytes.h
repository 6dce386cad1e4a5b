// HexBytes of the engine records: the byte string of bytes::HexBytes (upper
// -case hexadecimal in text and JSON) that the amino binary codec also writes
// and reads, as a plain byte string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/bytes/bytes.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::types {

class HexBytes : public bytes::HexBytes {
 public:
  using bytes::HexBytes::HexBytes;
  HexBytes() = default;
  HexBytes(const bytes::HexBytes& b) : bytes::HexBytes(b) {}  // NOLINT: the same byte string

  // The amino binary form: a byte string.
  errors::Result<std::vector<uint8_t>> MarshalAmino() const { return Bytes(); }
  errors::Error UnmarshalAmino(std::vector<uint8_t> b) {
    *this = HexBytes(std::move(b));
    return {};
  }

  friend bool operator==(const HexBytes& a, const HexBytes& b) { return a.Bytes() == b.Bytes(); }
};

}  // namespace zyx::vestragraph::types

namespace zyx::format {
template <>
struct Formatter<vestragraph::types::HexBytes> {
  static void Format(std::string& out, const Spec& spec, const vestragraph::types::HexBytes& v) {
    Formatter<bytes::HexBytes>::Format(out, spec, v);
  }
  static std::string TypeName() { return "bytes.HexBytes"; }
};
}  // namespace zyx::format
