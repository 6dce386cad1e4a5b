/*
 * Writes HexBytes as upper-case hexadecimal for text, JSON and formatted printing, and reads it
 * back from a quoted JSON string, replacing the bytes once decoding has succeeded.
 */
#include "libs/bytes/bytes.h"

#include "libs/encoding/hex.h"

namespace zyx::bytes {

std::string HexBytes::String() const { return encoding::HexEncodeUpper(b_); }

std::string HexBytes::MarshalJSON() const {
  std::string out;
  out.reserve(b_.size() * 2 + 2);
  out += '"';
  encoding::AppendHexUpper(out, b_);  // straight into the text, no second string
  out += '"';
  return out;
}

errors::Error HexBytes::UnmarshalJSON(std::string_view json) {
  // The size test keeps a lone quote from counting as both the opening and the closing one, and
  // keeps size() - 2 from wrapping.
  if (json.size() > 1 && json.front() == '"' && json.back() == '"') {
    auto decoded = encoding::HexDecode(json.substr(1, json.size() - 2));
    if (decoded.err) return decoded.err;
    b_ = std::move(decoded.value);
    return {};
  }
  return format::Errorf("invalid hex string: %s", json);
}

}  // namespace zyx::bytes

namespace zyx::format {

void Formatter<bytes::HexBytes>::Format(std::string& out, const Spec& spec, const bytes::HexBytes& v) {
  if (spec.verb == 'p') {
    FormatPointer(out, spec, v.data(), "bytes.HexBytes");
    return;
  }
  out += v.String();
}

}  // namespace zyx::format
