#include "libs/encoding/base64.h"

#include "libs/format/format.h"

namespace zyx::encoding {

namespace {
constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

errors::Error Corrupt(size_t offset) {
  return format::Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(offset));
}
}  // namespace

Base64::Base64(std::string_view alphabet, std::optional<char> pad) : pad_(pad) {
  if (alphabet.size() != 64) throw errors::Panic("encoding alphabet is not 64-bytes long");
  decode_.fill(-1);
  for (size_t i = 0; i < 64; ++i) {
    char c = alphabet[i];
    if (c == '\n' || c == '\r' || (pad && c == *pad) || decode_[static_cast<uint8_t>(c)] >= 0)
      throw errors::Panic("encoding alphabet contains newline character, padding or a repeated symbol");
    encode_[i] = c;
    decode_[static_cast<uint8_t>(c)] = static_cast<int16_t>(i);
  }
}

const Base64& Base64::Std() {
  static const Base64 b(kStd, '=');
  return b;
}
const Base64& Base64::Url() {
  static const Base64 b(kUrl, '=');
  return b;
}
const Base64& Base64::RawStd() {
  static const Base64 b(kStd, std::nullopt);
  return b;
}
const Base64& Base64::RawUrl() {
  static const Base64 b(kUrl, std::nullopt);
  return b;
}

size_t Base64::EncodedLen(size_t n) const { return pad_ ? (n + 2) / 3 * 4 : (n * 8 + 5) / 6; }

std::string Base64::Encode(std::span<const uint8_t> data) const {
  std::string out;
  out.reserve(EncodedLen(data.size()));
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += encode_[v >> 18 & 63];
    out += encode_[v >> 12 & 63];
    out += encode_[v >> 6 & 63];
    out += encode_[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out += encode_[v >> 18 & 63];
    out += encode_[v >> 12 & 63];
    if (rest == 2) out += encode_[v >> 6 & 63];
    if (pad_) out.append(rest == 2 ? 1 : 2, *pad_);
  }
  return out;
}

errors::Result<std::vector<uint8_t>> Base64::Decode(std::string_view text, bool strict) const {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;           // symbols in the current quantum
  size_t i = 0;
  size_t last_symbol = 0;  // offset of the latest data symbol
  auto skip_newlines = [&] {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  while (true) {
    skip_newlines();
    if (i >= text.size()) break;
    char c = text[i];
    if (pad_ && c == *pad_) {
      // Padding ends the data: one or two pad symbols completing a quantum.
      size_t pad_at = i;
      if (have < 2) return Corrupt(pad_at);
      int needed = 4 - have;
      ++i;
      for (int k = 1; k < needed; ++k) {
        skip_newlines();
        if (i >= text.size()) return Corrupt(text.size());
        if (text[i] != *pad_) return Corrupt(i);
        ++i;
      }
      skip_newlines();
      if (i < text.size()) return Corrupt(i);
      break;
    }
    int16_t d = decode_[static_cast<uint8_t>(c)];
    if (d < 0) return Corrupt(i);
    acc = acc << 6 | static_cast<uint32_t>(d);
    last_symbol = i;
    ++have;
    ++i;
    if (have == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      have = 0;
    }
  }
  if (have == 1) return Corrupt(last_symbol);
  if (have > 1) {
    bool padded_input = pad_ && !text.empty() && text.find(*pad_) != std::string_view::npos;
    if (pad_ && !padded_input) return Corrupt(text.size());
    if (have == 2) {
      if (strict && (acc & 0xF)) return Corrupt(last_symbol);
      out.push_back(static_cast<uint8_t>(acc >> 4));
    } else {
      if (strict && (acc & 0x3)) return Corrupt(last_symbol);
      out.push_back(static_cast<uint8_t>(acc >> 10));
      out.push_back(static_cast<uint8_t>(acc >> 2));
    }
  }
  return out;
}

}  // namespace zyx::encoding
