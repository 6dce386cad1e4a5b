/*
 * Turns integers, booleans, byte strings and field keys into amino bytes and back. Writers append
 * to the caller's buffer, and the field-key writer throws on a key that does not fit. Readers
 * report failure in err and the bytes they got through in n, so a caller can move its window on by
 * n. The varint readers rest on ReadUvarint, whose signed length they turn into an error, while
 * fixed-width readers share one little-endian template. Nothing is kept between calls.
 */
#include "libs/amino/primitives.h"

#include <cstring>

#include "libs/format/format.h"

namespace zyx::amino {

std::string Typ3String(uint8_t code) {
  switch (code) {
    case 0: return "(U)Varint";
    case 1: return "8Byte";
    case 2: return "ByteLength";
    case 5: return "4Byte";
    default: return format::Sprintf("<Invalid Typ3 %X>", static_cast<unsigned>(code));
  }
}

void EncodeUvarint(Bytes& out, uint64_t v) {
  // Seven bits go out at a time, lowest first, with the top bit set on all but the last byte: 300
  // becomes AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void EncodeVarint(Bytes& out, int64_t v) {
  // The arithmetic shift gives all ones for a negative v and zero otherwise, so small magnitudes
  // stay short: -1 becomes 1, 1 becomes 2, -2 becomes 3. The left shift is done unsigned to avoid
  // signed overflow.
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  EncodeUvarint(out, u);
}

namespace {
template <class U>
void PutLE(Bytes& out, U v) {
  // Shifting, rather than copying memory, gives the same byte order on every host.
  for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <class U>
U GetLE(const uint8_t* p) {
  U v = 0;
  // Each byte is widened to U first; a shift past 31 bits on a promoted int would be undefined.
  for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(p[i]) << (8 * i);
  return v;
}
}  // namespace

void EncodeInt32(Bytes& out, int32_t v) { PutLE<uint32_t>(out, static_cast<uint32_t>(v)); }
void EncodeInt64(Bytes& out, int64_t v) { PutLE<uint64_t>(out, static_cast<uint64_t>(v)); }
void EncodeUint32(Bytes& out, uint32_t v) { PutLE<uint32_t>(out, v); }
void EncodeUint64(Bytes& out, uint64_t v) { PutLE<uint64_t>(out, v); }
void EncodeBool(Bytes& out, bool v) { out.push_back(v ? 1 : 0); }

void EncodeByteSlice(Bytes& out, Window bz) {
  EncodeUvarint(out, bz.size());
  out.insert(out.end(), bz.begin(), bz.end());
}

void EncodeFieldNumberAndTyp3(Bytes& out, uint32_t num, Typ3 typ) {
  if (static_cast<uint8_t>(typ) > 7) {
    throw errors::Panic(format::Sprintf("invalid Typ3 byte %v", static_cast<unsigned>(typ)));
  }
  if (num > (1u << 29) - 1) throw errors::Panic(format::Sprintf("invalid field number %v", num));
  // The type fills the low three bits: field 1 with kByteLength gives 0A. The largest accepted
  // number gives a key just below 2^32, the bound that DecodeFieldNumberAndTyp3 checks.
  EncodeUvarint(out, (static_cast<uint64_t>(num) << 3) | static_cast<uint64_t>(typ));
}

RawVarint ReadUvarint(Window bz) {
  uint64_t x = 0;
  unsigned s = 0;
  for (size_t i = 0; i < bz.size(); ++i) {
    uint8_t b = bz[i];
    if (b < 0x80) {
      // Nine bytes carry 63 bits, so the tenth may add only bit 63 and must be 0 or 1.
      if (i > 9 || (i == 9 && b > 1)) return RawVarint{0, -static_cast<int>(i + 1)};
      return RawVarint{x | static_cast<uint64_t>(b) << s, static_cast<int>(i + 1)};
    }
    // From the eleventh byte on, s is 70 or more and the shift would be undefined, so such bytes
    // are only counted until an ending byte turns up.
    if (i < 10) x |= static_cast<uint64_t>(b & 0x7f) << s;
    s += 7;
  }
  // The window was empty or ended on a continuation byte, however many there were.
  return RawVarint{0, 0};
}

namespace {
ZYX_SENTINEL(ErrBufferTooSmall, "buffer too small")
}

Decoded<uint64_t> DecodeUvarint(Window bz) {
  RawVarint r = ReadUvarint(bz);
  if (r.n == 0) return {0, 0, ErrBufferTooSmall()};
  if (r.n < 0) return {0, static_cast<size_t>(-r.n), errors::Error::New("EOF decoding uvarint")};
  return {r.value, static_cast<size_t>(r.n), {}};
}

Decoded<int64_t> DecodeVarint(Window bz) {
  RawVarint r = ReadUvarint(bz);
  if (r.n == 0) return {0, 0, ErrBufferTooSmall()};
  if (r.n < 0) return {0, static_cast<size_t>(-r.n), errors::Error::New("EOF decoding varint")};
  // Undoes the zig-zag: raw 3 halves to 1 and, being odd, flips to -2.
  int64_t v = static_cast<int64_t>(r.value >> 1);
  if (r.value & 1) v = ~v;
  return {v, static_cast<size_t>(r.n), {}};
}

namespace {
// Narrow integers travel as full varints and are checked before the cast. The what text is used
// only for a value out of range; a bad varint keeps its own error.
template <class T>
Decoded<T> SignedInRange(Window bz, int64_t lo, int64_t hi, const char* what) {
  auto d = DecodeVarint(bz);
  if (d.err) return {0, d.n, d.err};
  if (d.value < lo || d.value > hi) return {0, d.n, errors::Error::New(what)};
  return {static_cast<T>(d.value), d.n, {}};
}
template <class T>
Decoded<T> UnsignedInRange(Window bz, uint64_t hi, const char* what) {
  auto d = DecodeUvarint(bz);
  if (d.err) return {0, d.n, d.err};
  if (d.value > hi) return {0, d.n, errors::Error::New(what)};
  return {static_cast<T>(d.value), d.n, {}};
}
template <class T, class U>
Decoded<T> Fixed(Window bz, const char* what) {
  // GetLE reads sizeof(U) bytes unchecked, so this test must come first.
  if (bz.size() < sizeof(U)) return {T{}, 0, errors::Error::New(what)};
  U u = GetLE<U>(bz.data());
  T v;
  static_assert(sizeof(T) == sizeof(U));
  // Copying the bits lets float and double share the integer path without an aliasing cast.
  std::memcpy(&v, &u, sizeof(U));
  return {v, sizeof(U), {}};
}
}  // namespace

Decoded<int8_t> DecodeInt8(Window bz) { return SignedInRange<int8_t>(bz, -128, 127, "EOF decoding int8"); }
Decoded<int16_t> DecodeInt16(Window bz) { return SignedInRange<int16_t>(bz, -32768, 32767, "EOF decoding int16"); }
Decoded<uint8_t> DecodeUint8(Window bz) { return UnsignedInRange<uint8_t>(bz, 255, "EOF decoding uint8"); }
Decoded<uint16_t> DecodeUint16(Window bz) { return UnsignedInRange<uint16_t>(bz, 65535, "EOF decoding uint16"); }
Decoded<int32_t> DecodeInt32(Window bz) { return Fixed<int32_t, uint32_t>(bz, "EOF decoding int32"); }
Decoded<int64_t> DecodeInt64(Window bz) { return Fixed<int64_t, uint64_t>(bz, "EOF decoding int64"); }
Decoded<uint32_t> DecodeUint32(Window bz) { return Fixed<uint32_t, uint32_t>(bz, "EOF decoding uint32"); }
Decoded<uint64_t> DecodeUint64(Window bz) { return Fixed<uint64_t, uint64_t>(bz, "EOF decoding uint64"); }
Decoded<float> DecodeFloat32(Window bz) { return Fixed<float, uint32_t>(bz, "EOF decoding float32"); }
Decoded<double> DecodeFloat64(Window bz) { return Fixed<double, uint64_t>(bz, "EOF decoding float64"); }

Decoded<bool> DecodeBool(Window bz) {
  if (bz.empty()) return {false, 0, errors::Error::New("EOF decoding bool")};
  if (bz[0] == 0) return {false, 1, {}};
  if (bz[0] == 1) return {true, 1, {}};
  return {false, 1, errors::Error::New("invalid bool")};
}

Decoded<size_t> DecodeByteSliceSpan(Window bz) {
  auto len = DecodeUvarint(bz);
  if (len.err) return {0, len.n, len.err};
  // Such a length would be negative as a signed number, and the message prints it that way.
  if (len.value >= (uint64_t{1} << 63)) {
    return {0, len.n, format::Errorf("invalid negative length %v decoding []byte", static_cast<int64_t>(len.value))};
  }
  // Comparing with what is left after the prefix avoids a sum that could wrap; len.n cannot exceed
  // the window it was read from.
  if (bz.size() - len.n < len.value) {
    return {0, len.n, format::Errorf("insufficient bytes decoding []byte of length %v", len.value)};
  }
  return {static_cast<size_t>(len.value), len.n + static_cast<size_t>(len.value), {}};
}

Decoded<Bytes> DecodeByteSlice(Window bz) {
  auto s = DecodeByteSliceSpan(bz);
  if (s.err) return {{}, s.n, s.err};
  // s.n covers prefix and body, so the difference is where the body starts: for 03 61 62 63 it is
  // 4 - 3 = 1.
  size_t head = s.n - s.value;
  return {Bytes(bz.begin() + head, bz.begin() + s.n), s.n, {}};
}

Decoded<FieldKey> DecodeFieldNumberAndTyp3(Window bz) {
  auto d = DecodeUvarint(bz);
  if (d.err) return {{}, d.n, d.err};
  if (d.value >= (uint64_t{1} << 32)) return {{}, d.n, format::Errorf("invalid field num %v", d.value >> 3)};
  return {FieldKey{static_cast<uint32_t>(d.value >> 3), static_cast<uint8_t>(d.value & 7)}, d.n, {}};
}

// Judge success by err, not by value: a truncated varint returns true beside its error.
Decoded<bool> ConsumeAny(uint8_t typ, Window bz) {
  switch (typ) {
    case 0: {
      auto d = DecodeVarint(bz);
      return {true, d.n, d.err};
    }
    case 1:
      if (bz.size() < 8) return {false, 0, errors::Error::New("EOF decoding int64")};
      return {true, 8, {}};
    case 2: {
      auto d = DecodeByteSliceSpan(bz);
      return {true, d.n, d.err};
    }
    case 5:
      if (bz.size() < 4) return {false, 0, errors::Error::New("EOF decoding int32")};
      return {true, 4, {}};
    default: return {false, 0, format::Errorf("invalid typ3 bytes %v", Typ3String(typ))};
  }
}

Decoded<DisambPrefix> DecodeDisambPrefixBytes(Window bz) {
  DisambPrefix d;
  if (bz.size() < 4) return {d, 0, errors::Error::New("EOF while reading prefix bytes.")};
  // A first byte of 00 marks the long form, 00 + 3 + 4 = 8 bytes; otherwise the four prefix bytes
  // stand alone.
  if (bz[0] != 0) {
    std::memcpy(d.prefix.data(), bz.data(), 4);
    return {d, 4, {}};
  }
  if (bz.size() < 8) return {d, 0, errors::Error::New("EOF while reading disamb bytes.")};
  d.has_disamb = true;
  std::memcpy(d.disamb.data(), bz.data() + 1, 3);
  std::memcpy(d.prefix.data(), bz.data() + 4, 4);
  return {d, 8, {}};
}

}  // namespace zyx::amino
