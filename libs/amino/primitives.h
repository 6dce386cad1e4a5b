// Primitive writers and readers of the amino binary form: varints, fixed
// little-endian integers, byte strings, field keys and the wire types.
//
// Writers append to a byte string. Readers take a byte window and return the
// value and the count of bytes consumed (count 0 where the text says so)
// beside an error.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::amino {

using Bytes = std::vector<uint8_t>;
using Window = std::span<const uint8_t>;

using PrefixBytes = std::array<uint8_t, 4>;
using DisambBytes = std::array<uint8_t, 3>;
using DisfixBytes = std::array<uint8_t, 7>;

// Wire types.
enum class Typ3 : uint8_t { kVarint = 0, k8Byte = 1, kByteLength = 2, k4Byte = 5 };

// "(U)Varint", "8Byte", "ByteLength", "4Byte", or "<Invalid Typ3 %X>".
std::string Typ3String(uint8_t code);
inline std::string Typ3String(Typ3 t) { return Typ3String(static_cast<uint8_t>(t)); }

// A decoded value with the bytes it took.
template <class T>
struct Decoded {
  T value{};
  size_t n = 0;
  errors::Error err;
};

ZYX_SENTINEL(ErrOverflowInt, "encoded integer value overflows int(32)")

// ---- writers ----
void EncodeUvarint(Bytes& out, uint64_t v);
void EncodeVarint(Bytes& out, int64_t v);  // zig-zag
void EncodeInt32(Bytes& out, int32_t v);   // 4 bytes little-endian
void EncodeInt64(Bytes& out, int64_t v);   // 8 bytes little-endian
void EncodeUint32(Bytes& out, uint32_t v);
void EncodeUint64(Bytes& out, uint64_t v);
void EncodeBool(Bytes& out, bool v);
void EncodeByteSlice(Bytes& out, Window bz);
// The unsigned varint size of v (1 to 10): one byte for every 7 bits.
constexpr size_t UvarintSize(uint64_t v) { return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7; }
// A field key; panics on a wire type above 7 or a number above 2^29-1.
void EncodeFieldNumberAndTyp3(Bytes& out, uint32_t num, Typ3 typ);

// ---- readers ----
// The raw varint reader: value and length, or n == 0 (too short) or
// n < 0 (overflow, -n bytes up to the ending byte).
struct RawVarint {
  uint64_t value = 0;
  int n = 0;
};
RawVarint ReadUvarint(Window bz);

Decoded<uint64_t> DecodeUvarint(Window bz);
Decoded<int64_t> DecodeVarint(Window bz);
Decoded<int8_t> DecodeInt8(Window bz);
Decoded<int16_t> DecodeInt16(Window bz);
Decoded<uint8_t> DecodeUint8(Window bz);
Decoded<uint16_t> DecodeUint16(Window bz);
Decoded<int32_t> DecodeInt32(Window bz);  // 4 bytes little-endian
Decoded<int64_t> DecodeInt64(Window bz);  // 8 bytes little-endian
Decoded<uint32_t> DecodeUint32(Window bz);
Decoded<uint64_t> DecodeUint64(Window bz);
Decoded<float> DecodeFloat32(Window bz);
Decoded<double> DecodeFloat64(Window bz);
Decoded<bool> DecodeBool(Window bz);
// A length-prefixed byte string, returned as a fresh copy.
Decoded<Bytes> DecodeByteSlice(Window bz);
// Only checks and measures a length-prefixed byte string: value is the body
// length, n the whole count.
Decoded<size_t> DecodeByteSliceSpan(Window bz);

struct FieldKey {
  uint32_t num = 0;
  uint8_t typ = 0;
};
// A field key; on error the number is 0.
Decoded<FieldKey> DecodeFieldNumberAndTyp3(Window bz);

// Skips one value of the given wire type.
Decoded<bool> ConsumeAny(uint8_t typ, Window bz);

// The disambiguation bytes (when the body begins with 0x00) and the prefix
// bytes at the start of an interface body.
struct DisambPrefix {
  bool has_disamb = false;
  DisambBytes disamb{};
  PrefixBytes prefix{};
};
Decoded<DisambPrefix> DecodeDisambPrefixBytes(Window bz);

}  // namespace zyx::amino
