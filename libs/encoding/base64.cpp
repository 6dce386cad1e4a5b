/*
 * Encodes bytes as Base64 and decodes them again, for the standard and URL alphabets with or
 * without padding. The constructor builds two opposite tables, symbol by value and value by
 * character, and both directions work from these alone. Each group passes through a 24-bit number:
 * three bytes on one side, four 6-bit symbols on the other. The codecs are not changed after
 * construction, so the shared instances can be used by several callers.
 */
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
  // -1 marks characters outside the alphabet. It also lets the loop detect a repeated symbol,
  // whose entry is already 0 or more.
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

// For 4 bytes the padded length is 6 / 3 * 4 = 8, the unpadded one (32 + 5) / 6 = 6.
size_t Base64::EncodedLen(size_t n) const { return pad_ ? (n + 2) / 3 * 4 : (n * 8 + 5) / 6; }

std::string Base64::Encode(std::span<const uint8_t> data) const {
  std::string out;
  AppendEncoded(out, data);
  return out;
}

// Groups are encoded into a small buffer, appended when it is full and at
// the end, rather than appended symbol by symbol.
void Base64::AppendEncoded(std::string& out, std::span<const uint8_t> data) const {
  out.reserve(out.size() + EncodedLen(data.size()));
  char buf[256];  // whole groups of four
  size_t n = 0;
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // 256 is a multiple of four, so n meets the limit exactly and a group is never split.
    if (n == sizeof buf) {
      out.append(buf, n);
      n = 0;
    }
    // The bytes of "Man" give 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    buf[n] = encode_[v >> 18 & 63];
    buf[n + 1] = encode_[v >> 12 & 63];
    buf[n + 2] = encode_[v >> 6 & 63];
    buf[n + 3] = encode_[v & 63];
    n += 4;
  }
  if (const size_t rest = data.size() - i; rest != 0) {
    if (n == sizeof buf) {
      out.append(buf, n);
      n = 0;
    }
    // Missing bytes count as zero: "M" alone gives the values 19 and 16, "TQ", followed by "=="
    // when padded.
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    buf[n++] = encode_[v >> 18 & 63];
    buf[n++] = encode_[v >> 12 & 63];
    if (rest == 2) buf[n++] = encode_[v >> 6 & 63];
    if (pad_) {
      buf[n++] = *pad_;
      if (rest == 1) buf[n++] = *pad_;
    }
  }
  out.append(buf, n);
}

// Group by group, as Go's decoder walks its input, so that the offsets in
// the errors are the ones Go reports: a bad symbol or a misplaced pad names
// itself, an unfinished last group names its first symbol, text after the
// padding names its first byte.
errors::Result<std::vector<uint8_t>> Base64::Decode(std::string_view text, bool strict) const {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  const size_t size = text.size();
  size_t si = 0;
  auto skip_newlines = [&] {
    while (si < size && (text[si] == '\r' || text[si] == '\n')) ++si;
  };
  while (true) {
    uint32_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool last = false;
    for (int j = 0; j < 4;) {
      if (si == size) {
        // Ending between groups is the regular end, also for empty text or after trailing
        // newlines.
        if (j == 0) return out;
        // One symbol carries 6 bits, less than a byte, so it is an error even without padding.
        if (j == 1 || pad_) return Corrupt(si - j);
        dlen = j;
        last = true;
        break;
      }
      const char in = text[si++];
      const int16_t d = decode_[static_cast<uint8_t>(in)];
      if (d >= 0) {
        dbuf[j++] = static_cast<uint32_t>(d);
        continue;
      }
      // Newlines are skipped without taking a place in the group.
      if (in == '\n' || in == '\r') continue;
      if (!pad_ || in != *pad_) return Corrupt(si - 1);
      // Padding closes the data: "==" after two symbols, "=" after three.
      if (j < 2) return Corrupt(si - 1);
      if (j == 2) {
        // Newlines may also stand between the two pads and after them.
        skip_newlines();
        if (si == size) return Corrupt(size);
        if (text[si] != *pad_) return Corrupt(si - 1);
        ++si;
      }
      skip_newlines();
      if (si < size) return Corrupt(si);
      dlen = j;
      last = true;
      break;
    }
    // Places without a symbol are still zero from dbuf's initialisation.
    const uint32_t v = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    const auto b0 = static_cast<uint8_t>(v >> 16), b1 = static_cast<uint8_t>(v >> 8), b2 = static_cast<uint8_t>(v);
    switch (dlen) {
      case 4: out.insert(out.end(), {b0, b1, b2}); break;
      case 3:
        if (strict && b2 != 0) return Corrupt(si - 1);
        out.insert(out.end(), {b0, b1});
        break;
      default:  // 2
        // With two symbols, b1 holds the 4 bits left over from the second. "TR==" leaves 0x10
        // there: strict decoding rejects it, otherwise it yields "M" just like "TQ==".
        if (strict && b1 != 0) return Corrupt(si - 2);
        out.push_back(b0);
    }
    if (last) return out;
  }
}

}  // namespace zyx::encoding
