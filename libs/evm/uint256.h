// The EVM's 256-bit word: four 64-bit limbs, least significant first, with
// the wrapping arithmetic the opcodes define. Small operations are inline
// because the interpreter runs them per opcode (conversions from bytes
// among them: every memory, calldata and state access makes one);
// division, the modular operations and EXP live in uint256.cpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zyx::evm {

struct Uint256 {
  std::array<uint64_t, 4> w{};  // w[0] is the least significant limb

  constexpr Uint256() = default;
  constexpr Uint256(uint64_t v) : w{v, 0, 0, 0} {}  // NOLINT: words mix freely with small constants
  constexpr Uint256(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) : w{w0, w1, w2, w3} {}

  static constexpr Uint256 Max() { return {~0ULL, ~0ULL, ~0ULL, ~0ULL}; }

  // Big-endian bytes; a shorter input is left-padded, a longer one keeps
  // its last 32 bytes.
  static Uint256 FromBigEndian(const uint8_t* data, size_t len);
  static Uint256 FromBigEndian(const std::array<uint8_t, 32>& b) { return FromBigEndian32(b.data()); }
  // Exactly 32 bytes: four loads, byte-swapped.
  static Uint256 FromBigEndian32(const uint8_t* data);
  void ToBigEndian(uint8_t* out32) const;
  std::array<uint8_t, 32> ToBytes32() const {
    std::array<uint8_t, 32> b;
    ToBigEndian(b.data());
    return b;
  }
  // Decimal text ("0" for zero) and parsing of decimal or 0x-hex text;
  // Parse returns false on an empty, malformed or too large text.
  std::string ToDecimal() const;
  std::string ToHex() const;  // "0x" and the digits without leading zeros
  static bool Parse(const std::string& text, Uint256* out);

  constexpr bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  constexpr bool FitsU64() const { return (w[1] | w[2] | w[3]) == 0; }
  constexpr uint64_t Low64() const { return w[0]; }
  // The value when it fits 64 bits, else UINT64_MAX: sizes and offsets of
  // 2^64 or more saturate so that gas arithmetic rejects them.
  constexpr uint64_t SaturatedU64() const { return FitsU64() ? w[0] : ~0ULL; }
  constexpr bool IsNegative() const { return (w[3] >> 63) != 0; }
  unsigned BitLen() const;
  unsigned ByteLen() const { return (BitLen() + 7) / 8; }

  friend constexpr bool operator==(const Uint256& a, const Uint256& b) = default;
};

// Four loads of a limb each, straight into general registers: a copy
// through a 32-byte block would be two 16-byte loads, which the store
// buffer cannot serve from the limb-sized stores a word most often was
// just written with (an MSTORE before, a stack word), and a detour
// through the native stack besides.
inline Uint256 Uint256::FromBigEndian32(const uint8_t* data) {
  uint64_t c0, c1, c2, c3;
  std::memcpy(&c0, data, 8);
  std::memcpy(&c1, data + 8, 8);
  std::memcpy(&c2, data + 16, 8);
  std::memcpy(&c3, data + 24, 8);
  asm("" : "+r"(c0), "+r"(c1), "+r"(c2), "+r"(c3));
  if constexpr (std::endian::native == std::endian::little)
    return {__builtin_bswap64(c3), __builtin_bswap64(c2), __builtin_bswap64(c1), __builtin_bswap64(c0)};
  return {c3, c2, c1, c0};
}

// Addresses, hashes and storage slots cross between bytes and words on
// every state access: whole limbs, byte-swapped, rather than byte by byte.
inline Uint256 Uint256::FromBigEndian(const uint8_t* data, size_t len) {
  if (len >= 32) return FromBigEndian32(data + (len - 32));
  uint8_t buf[32] = {};
  if (len) std::memcpy(buf + (32 - len), data, len);
  return FromBigEndian32(buf);
}

constexpr bool operator<(const Uint256& a, const Uint256& b) {
  for (int i = 3; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  return false;
}
constexpr bool operator>(const Uint256& a, const Uint256& b) { return b < a; }
constexpr bool operator<=(const Uint256& a, const Uint256& b) { return !(b < a); }
constexpr bool operator>=(const Uint256& a, const Uint256& b) { return !(a < b); }

// Two's complement order.
constexpr bool SignedLess(const Uint256& a, const Uint256& b) {
  bool an = a.IsNegative(), bn = b.IsNegative();
  if (an != bn) return an;
  return a < b;
}

#if defined(__x86_64__)
namespace detail {
// On x86-64 sums and differences are one add-with-carry (Sub: subtract-
// with-borrow) chain, which compilers do not reliably make of portable
// code.
template <bool Sub>
inline Uint256 CarryChain(const Uint256& a, const Uint256& b) {
  uint64_t r0 = a.w[0], r1 = a.w[1], r2 = a.w[2], r3 = a.w[3];
#define ZYX_UINT256_CHAIN(first, rest)                                         \
  asm(first " %4, %0\n\t" rest " %5, %1\n\t" rest " %6, %2\n\t" rest " %7, %3" \
      : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)                                 \
      : "rm"(b.w[0]), "rm"(b.w[1]), "rm"(b.w[2]), "rm"(b.w[3])                 \
      : "cc")
  if constexpr (Sub) {
    ZYX_UINT256_CHAIN("subq", "sbbq");
  } else {
    ZYX_UINT256_CHAIN("addq", "adcq");
  }
#undef ZYX_UINT256_CHAIN
  return {r0, r1, r2, r3};
}
}  // namespace detail
#endif

inline Uint256 operator+(const Uint256& a, const Uint256& b) {
#if defined(__x86_64__)
  return detail::CarryChain<false>(a, b);
#else
  Uint256 r;
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<unsigned __int128>(a.w[i]) + b.w[i];
    r.w[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  return r;
#endif
}

inline Uint256 operator-(const Uint256& a, const Uint256& b) {
#if defined(__x86_64__)
  return detail::CarryChain<true>(a, b);
#else
  Uint256 r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t d = a.w[i] - b.w[i];
    uint64_t b1 = a.w[i] < b.w[i];
    r.w[i] = d - borrow;
    borrow = b1 | (d < borrow);
  }
  return r;
#endif
}

inline Uint256 operator-(const Uint256& a) { return Uint256{} - a; }

namespace detail {
// (c2 c1 c0) += a * b, modulo 2^192. Products are summed column by column
// with it. The portable form is also what the x86-64 one is tested against.
inline void MulAccumulatePortable(uint64_t a, uint64_t b, uint64_t& c0, uint64_t& c1, uint64_t& c2) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  const unsigned __int128 low = ((static_cast<unsigned __int128>(c1) << 64) | c0) + p;
  c2 += low < p;
  c0 = static_cast<uint64_t>(low);
  c1 = static_cast<uint64_t>(low >> 64);
}
// One multiplication and three additions, where the compiler makes about
// twice the instructions of the portable form.
inline void MulAccumulate(uint64_t a, uint64_t b, uint64_t& c0, uint64_t& c1, uint64_t& c2) {
#if defined(__x86_64__)
  uint64_t hi;
  asm("mulq %[b]\n\taddq %%rax, %[c0]\n\tadcq %%rdx, %[c1]\n\tadcq $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a), "=&d"(hi)
      : [b] "rm"(b)
      : "cc");
#else
  MulAccumulatePortable(a, b, c0, c1, c2);
#endif
}
}  // namespace detail

namespace detail {
// MULMOD's products by mulx, adcx and adox where the processor has them
// (BMI2 and ADX, checked once at start), else by the portable column sums.
// Tests switch between the two to compare them; UseMulx(true) keeps the
// portable form on a processor without them. Not while other threads run
// MULMOD.
bool HasMulx();
void UseMulx(bool on);
}  // namespace detail

// The low four columns of the product; the top one needs only the low
// halves of its products.
inline Uint256 operator*(const Uint256& a, const Uint256& b) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  detail::MulAccumulate(a.w[0], b.w[0], c0, c1, c2);
  const uint64_t r0 = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  detail::MulAccumulate(a.w[0], b.w[1], c0, c1, c2);
  detail::MulAccumulate(a.w[1], b.w[0], c0, c1, c2);
  const uint64_t r1 = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  detail::MulAccumulate(a.w[0], b.w[2], c0, c1, c2);
  detail::MulAccumulate(a.w[1], b.w[1], c0, c1, c2);
  detail::MulAccumulate(a.w[2], b.w[0], c0, c1, c2);
  const uint64_t r3 = c1 + a.w[0] * b.w[3] + a.w[1] * b.w[2] + a.w[2] * b.w[1] + a.w[3] * b.w[0];
  return {r0, r1, c0, r3};
}

inline Uint256 operator&(const Uint256& a, const Uint256& b) {
  return {a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2], a.w[3] & b.w[3]};
}
inline Uint256 operator|(const Uint256& a, const Uint256& b) {
  return {a.w[0] | b.w[0], a.w[1] | b.w[1], a.w[2] | b.w[2], a.w[3] | b.w[3]};
}
inline Uint256 operator^(const Uint256& a, const Uint256& b) {
  return {a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]};
}
inline Uint256 operator~(const Uint256& a) { return {~a.w[0], ~a.w[1], ~a.w[2], ~a.w[3]}; }

// Shifts by any amount; 256 or more gives zero.
Uint256 Shl(const Uint256& a, const Uint256& shift);
Uint256 Shr(const Uint256& a, const Uint256& shift);
// Arithmetic right shift: 256 or more gives 0 or all ones by the sign.
Uint256 Sar(const Uint256& a, const Uint256& shift);

// The EVM's division family: a zero divisor gives zero.
Uint256 Div(const Uint256& a, const Uint256& b);
Uint256 Mod(const Uint256& a, const Uint256& b);
// Signed: truncating toward zero; SMOD takes the dividend's sign;
// -2^255 / -1 wraps to -2^255.
Uint256 SDiv(const Uint256& a, const Uint256& b);
Uint256 SMod(const Uint256& a, const Uint256& b);
// (a + b) mod n and (a * b) mod n over the full 257- and 512-bit
// intermediates; zero for n = 0.
Uint256 AddMod(const Uint256& a, const Uint256& b, const Uint256& n);
Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& n);
// base^exponent mod 2^256.
Uint256 Exp(const Uint256& base, const Uint256& exponent);
// SIGNEXTEND: extends the sign bit of byte `byteIndex` (0 = least
// significant); an index of 31 or more leaves the value unchanged.
Uint256 SignExtend(const Uint256& byteIndex, const Uint256& value);
// BYTE: byte `index` counted from the most significant end; 0 for 32 or more.
Uint256 Byte(const Uint256& index, const Uint256& value);

}  // namespace zyx::evm
