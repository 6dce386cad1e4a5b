#include "libs/protowire/text.h"

#include "libs/protowire/wire.h"

namespace zyx::protowire::text_detail {

void Quote(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  for (const uint8_t c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c > 0x7E) {
          out += '\\';
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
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
