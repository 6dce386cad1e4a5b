#include "libs/encoding/hex.h"

#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::encoding {

namespace {
void AppendEncoded(std::string& out, std::span<const uint8_t> data, const char* table) {
  const size_t at = out.size();
  out.resize(at + data.size() * 2);
  char* p = out.data() + at;
  for (size_t i = 0; i < data.size(); ++i) {
    p[2 * i] = table[data[i] >> 4];
    p[2 * i + 1] = table[data[i] & 0xF];
  }
}

std::string Encode(std::span<const uint8_t> data, const char* table) {
  std::string out;
  AppendEncoded(out, data, table);
  return out;
}

// The byte as Go's %#U prints it when read as a code point: "U+0067 'g'",
// or "U+000A" alone for a byte that is no printable character (controls,
// U+007F to U+00A0 and the soft hyphen U+00AD).
errors::Error InvalidByte(char c) {
  const auto b = static_cast<uint8_t>(c);
  std::string text = format::Sprintf("encoding/hex: invalid byte: U+%04X", static_cast<unsigned>(b));
  const bool printable = b >= 0x20 && !(b >= 0x7F && b <= 0xA0) && b != 0xAD;
  if (printable) {
    text += " '";
    if (b < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
    text += '\'';
  }
  return errors::Error::New(text);
}
}  // namespace

std::string HexEncode(std::span<const uint8_t> data) { return Encode(data, "0123456789abcdef"); }

std::string HexEncodeUpper(std::span<const uint8_t> data) { return Encode(data, "0123456789ABCDEF"); }
void AppendHexUpper(std::string& out, std::span<const uint8_t> data) { AppendEncoded(out, data, "0123456789ABCDEF"); }

errors::Result<std::vector<uint8_t>> HexDecode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = strings::HexDigitValue(text[i]);
    if (hi < 0) return InvalidByte(text[i]);
    int lo = strings::HexDigitValue(text[i + 1]);
    if (lo < 0) return InvalidByte(text[i + 1]);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 == 1) {
    // An invalid digit is reported before the odd length, as Go does.
    if (strings::HexDigitValue(text[i]) < 0) return InvalidByte(text[i]);
    return errors::Error::New("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace zyx::encoding
