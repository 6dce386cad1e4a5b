#include "libs/protowire/text.h"

#include <cstring>

#include "libs/protowire/wire.h"

namespace zyx::protowire::text_detail {

namespace {

// How the text form writes each byte: 0 as it is, else the length of its
// escape (2 for \n \r \t \" \\, 4 for three octal digits).
struct QuoteTable {
  uint8_t len[256] = {};
  char second[256] = {};  // the letter after the backslash of a short escape
  constexpr QuoteTable() {
    for (int c = 0; c < 256; ++c) {
      if (c < 0x20 || c > 0x7E) len[c] = 4;
    }
    const char shorts[][2] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'"', '"'}, {'\\', '\\'}};
    for (const auto& [c, letter] : shorts) {
      len[static_cast<unsigned char>(c)] = 2;
      second[static_cast<unsigned char>(c)] = letter;
    }
  }
};
constexpr QuoteTable kQuote;

}  // namespace

// Written through a small buffer of its own, appended when full and at
// the end: the texts quoted here (a JSON value among them) have their
// escapes close together, so appending each short run and each escape
// apart cost more than the bytes themselves. A run too long for the
// buffer is appended as it stands.
void Quote(std::string& out, std::span<const uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  char buf[256];
  size_t n = 0;
  buf[n++] = '"';
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    const uint8_t* const run = p;
    while (p < end && kQuote.len[*p] == 0) ++p;
    if (const auto len = static_cast<size_t>(p - run); len != 0) {
      if (n + len > sizeof buf - 4) {  // an escape or the closing quote fits after it
        out.append(buf, n);
        n = 0;
      }
      if (len > sizeof buf - 4) {
        out.append(reinterpret_cast<const char*>(run), len);
      } else {
        std::memcpy(buf + n, run, len);
        n += len;
      }
    }
    for (; p < end && kQuote.len[*p] != 0; ++p) {
      if (n > sizeof buf - 5) {  // the escape and the closing quote fit
        out.append(buf, n);
        n = 0;
      }
      const uint8_t c = *p;
      buf[n++] = '\\';
      if (kQuote.len[c] == 2) {
        buf[n++] = kQuote.second[c];
      } else {
        buf[n++] = static_cast<char>('0' + ((c >> 6) & 7));
        buf[n++] = static_cast<char>('0' + ((c >> 3) & 7));
        buf[n++] = static_cast<char>('0' + (c & 7));
      }
    }
  }
  buf[n++] = '"';
  out.append(buf, n);
}

void Unknown(std::string& out, std::span<const uint8_t> raw) {
  protowire::Reader r{raw.data(), 0, static_cast<int64_t>(raw.size())};
  while (r.pos < r.end) {
    const int64_t start = r.pos;
    uint64_t key = 0;
    if (r.Varint(key)) return;
    const uint64_t number = key >> 3;
    const auto wire = static_cast<uint32_t>(key & 7);
    out += std::to_string(number);
    out += ':';
    switch (wire) {
      case protowire::kVarint: {
        uint64_t v = 0;
        if (r.Varint(v)) return;
        out += std::to_string(v);
        break;
      }
      case protowire::kFixed64:
      case protowire::kFixed32: {
        const int64_t n = wire == protowire::kFixed64 ? 8 : 4;
        if (r.end - r.pos < n) return;
        uint64_t v = 0;
        for (int64_t i = n - 1; i >= 0; --i) v = (v << 8) | r.data[r.pos + i];
        r.pos += n;
        out += std::to_string(v);
        break;
      }
      case protowire::kLengthDelimited: {
        int64_t post = 0;
        if (r.Length(post)) return;
        Quote(out, std::span<const uint8_t>(r.data + r.pos, static_cast<size_t>(post - r.pos)));
        r.pos = post;
        break;
      }
      default: {
        // A group (or a stray marker): its raw bytes, key included.
        auto len = protowire::SkipField(raw.subspan(static_cast<size_t>(start)));
        if (len.err || len.value <= 0 || start + len.value > r.end) return;
        Quote(out, raw.subspan(static_cast<size_t>(start), static_cast<size_t>(len.value)));
        r.pos = start + len.value;
      }
    }
    out += ' ';
  }
}

}  // namespace zyx::protowire::text_detail
