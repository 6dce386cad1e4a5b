// Low-level pieces of the Protocol Buffers binary form: varint sizing,
// backward writing, forward reading with the exact failure values the
// records' decoders return, and the skipper of unknown fields.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::protowire {

// The shared failure values of every protobuf-form decoder.
ZYX_SENTINEL(ErrInvalidLength, "proto: negative length found during unmarshaling")
ZYX_SENTINEL(ErrIntOverflow, "proto: integer overflow")
ZYX_SENTINEL(ErrUnexpectedEndOfGroup, "proto: unexpected end of group")
ZYX_SENTINEL(ErrUnexpectedEOF, "unexpected EOF")

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Bytes of the base-128 varint of v (1 to 10); no trial encoding.
constexpr int64_t VarintSize(uint64_t v) { return (std::bit_width(v | 1) + 6) / 7; }
// Bytes of a field key.
constexpr int64_t KeySize(uint32_t number) { return VarintSize(uint64_t{number} << 3); }

// Writes from the end of a buffer towards its front. Running past the front
// is a broken caller contract (the buffer was shorter than Size) and panics.
class BackWriter {
 public:
  BackWriter(uint8_t* buf, size_t len) : buf_(buf), p_(len) {}

  size_t pos() const { return p_; }

  void Varint(uint64_t v) {
    const auto n = static_cast<size_t>(VarintSize(v));
    Room(n);
    p_ -= n;
    uint8_t* o = buf_ + p_;
    while (v >= 0x80) {
      *o++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *o = static_cast<uint8_t>(v);
  }
  void Key(uint32_t number, WireType wire) { Varint((uint64_t{number} << 3) | wire); }
  void Raw(const uint8_t* data, size_t n) {
    Room(n);
    p_ -= n;
    if (n != 0) std::memcpy(buf_ + p_, data, n);
  }
  void Byte(uint8_t b) { Raw(&b, 1); }

 private:
  void Room(size_t n) const {
    if (n > p_) throw errors::Panic(errors::Error::New("protowire: buffer shorter than the encoding"));
  }
  uint8_t* buf_;
  size_t p_;
};

// Reads forwards over one record's input. Positions are signed 64-bit, as
// the length checks are defined on them.
struct Reader {
  const uint8_t* data;
  int64_t pos;
  int64_t end;

  // Reads one varint into v. On failure v holds the bits read so far.
  errors::Error Varint(uint64_t& v) {
    v = 0;
    for (uint32_t shift = 0;; shift += 7) {
      if (shift >= 64) return ErrIntOverflow();
      if (pos >= end) return ErrUnexpectedEOF();
      const uint8_t b = data[pos++];
      v |= uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) return {};
    }
  }

  // Reads a length prefix and checks the payload [pos, *post) fits.
  errors::Error Length(int64_t& post) {
    uint64_t raw = 0;
    if (auto err = Varint(raw)) return err;
    const auto len = static_cast<int64_t>(raw);
    if (len < 0) return ErrInvalidLength();
    post = static_cast<int64_t>(static_cast<uint64_t>(pos) + raw);
    if (post < 0) return ErrInvalidLength();
    if (post > end) return ErrUnexpectedEOF();
    return {};
  }
};

// Length of the field starting at data[0] (key included; a group through its
// matching end key), or an error. Fixed-width and length-delimited bodies
// are not checked against the input here: the caller compares the length.
errors::Result<int64_t> SkipField(std::span<const uint8_t> data);

// "proto: <Record>: wiretype end group for non-group" and its companions,
// with `record` the record's short name.
errors::Error ErrEndGroup(std::string_view record);
errors::Error ErrIllegalTag(std::string_view record, int32_t number, uint32_t wire);
errors::Error ErrWrongWireType(std::string_view field, uint32_t wire);

// The short name of a full record name: "zyx.core.abci.types.Header" -> "Header".
constexpr std::string_view ShortName(std::string_view full) {
  const auto dot = full.rfind('.');
  return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

}  // namespace zyx::protowire
