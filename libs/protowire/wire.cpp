/*
 * Measures one unknown field so that a decoder can step over it, and builds the error values that
 * carry a record or field name. SkipField reads a key, moves past the body by its wire type and
 * returns once no group is open; inside a group it goes on key by key.
 */
#include "libs/protowire/wire.h"

#include "libs/format/format.h"

namespace zyx::protowire {

errors::Result<int64_t> SkipField(std::span<const uint8_t> input) {
  // A depth counter instead of recursion: deeply nested unknown groups use no
  // stack.
  Reader r{input.data(), 0, static_cast<int64_t>(input.size())};
  int64_t depth = 0;
  while (r.pos < r.end) {
    uint64_t key = 0;
    if (auto err = r.Varint(key)) return err;
    const auto wire = static_cast<uint32_t>(key & 7);
    switch (wire) {
      case kVarint: {
        uint64_t ignored = 0;
        if (auto err = r.Varint(ignored)) return err;
        break;
      }
      case kFixed64: r.pos = static_cast<int64_t>(static_cast<uint64_t>(r.pos) + 8); break;
      case kLengthDelimited: {
        uint64_t raw = 0;
        if (auto err = r.Varint(raw)) return err;
        if (static_cast<int64_t>(raw) < 0) return ErrInvalidLength();
        // Added as unsigned, where wrapping is defined: a huge length turns the position negative,
        // which the check after the switch catches.
        r.pos = static_cast<int64_t>(static_cast<uint64_t>(r.pos) + raw);
        break;
      }
      case kStartGroup: ++depth; break;
      case kEndGroup:
        if (depth == 0) return ErrUnexpectedEndOfGroup();
        --depth;
        break;
      case kFixed32: r.pos = static_cast<int64_t>(static_cast<uint64_t>(r.pos) + 4); break;
      default: return format::Errorf("proto: illegal wireType %d", wire);
    }
    if (r.pos < 0) return ErrInvalidLength();
    if (depth == 0) return r.pos;
  }
  // Reached on empty input, or when the input ends, or a body runs past it, with a group still
  // open.
  return ErrUnexpectedEOF();
}

errors::Error ErrEndGroup(std::string_view record) {
  return format::Errorf("proto: %s: wiretype end group for non-group", record);
}

errors::Error ErrIllegalTag(std::string_view record, int32_t number, uint32_t wire) {
  return format::Errorf("proto: %s: illegal tag %d (wire type %d)", record, number, wire);
}

errors::Error ErrWrongWireType(std::string_view field, uint32_t wire) {
  return format::Errorf("proto: wrong wireType = %d for field %s", wire, field);
}

}  // namespace zyx::protowire
