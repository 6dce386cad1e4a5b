// `Int`: the framework's signed integer amount, at most 255 bits of
// magnitude. Every operation that leaves the range throws errors::Panic
// ("Int overflow" and friends); it never wraps. Values are immutable.
//
// An `Int` that was never assigned is unset: it prints "<nil>" but encodes as
// "0". Every operation other than the printers and encoders requires a set
// value.
//
// Text form: plain decimal ("-12", "0"). Parsing (NewIntFromString and the
// decoders) accepts an optional sign, the base prefixes 0x, 0b, 0o and a
// leading 0 for octal, and single underscores between digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::types {

// The unbounded integer behind Dec and the parsers.
using BigInteger = bigint::BigInt;

class Dec;

// The magnitude's bit length of an Int.
inline constexpr unsigned kMaxIntBits = 255;

// Bit length of |x| (0 for zero).
unsigned BitLen(const BigInteger& x);

class Int {
 public:
  Int() = default;  // unset

  bool IsNil() const noexcept { return !set_; }

  Int Add(const Int& o) const;
  Int Sub(const Int& o) const;
  Int Mul(const Int& o) const;
  Int Quo(const Int& o) const;  // truncated toward zero
  Int Mod(const Int& o) const;  // Euclidean remainder, never negative
  Int AddRaw(int64_t o) const;
  Int SubRaw(int64_t o) const;
  Int MulRaw(int64_t o) const;
  Int QuoRaw(int64_t o) const;
  Int ModRaw(int64_t o) const;
  Int Neg() const;

  bool Equal(const Int& o) const;
  bool GT(const Int& o) const;
  bool GTE(const Int& o) const;
  bool LT(const Int& o) const;
  bool LTE(const Int& o) const;

  bool IsZero() const;
  bool IsNegative() const;
  bool IsPositive() const;
  int Sign() const;

  int64_t Int64() const;
  bool IsInt64() const;
  uint64_t Uint64() const;
  bool IsUint64() const;

  // A copy of the integer.
  BigInteger BigInt() const;
  Dec ToDec() const;

  std::string String() const;  // "<nil>" when unset
  zyx::errors::Result<std::string> MarshalAmino() const;
  zyx::errors::Error UnmarshalAmino(std::string text);
  std::string MarshalJSON() const;  // a JSON string
  zyx::errors::Error UnmarshalJSON(std::string_view json);
  std::string MarshalYAML() const;  // the String text

 private:
  friend struct IntAccess;  // the arithmetic in int.cpp

  // Sign and magnitude; the magnitude stays below 2^255, zero is never
  // negative.
  uint64_t mag_[4] = {0, 0, 0, 0};
  bool neg_ = false;
  bool set_ = false;
};

// Equality that also holds between two unset values (and never between an
// unset and a set one).
bool IntEqual(const Int& a, const Int& b);

Int NewInt(int64_t v);
Int NewIntFromUint64(uint64_t v);
Int ZeroInt();
// Throws Panic("NewIntFromBigInt() out of bound") past 255 bits.
Int NewIntFromBigInt(const BigInteger& v);
// nullopt for bad syntax or a value of 256 bits or more; never throws.
std::optional<Int> NewIntFromString(std::string_view text);
Int MinInt(const Int& a, const Int& b);
Int MaxInt(const Int& a, const Int& b);

// The integer syntax shared by the integer decoders: sign, base prefixes
// (0x, 0b, 0o, leading 0), single underscores. nullopt for bad syntax. With
// max_bits (0: none), a value wider than that comes back as +-2^max_bits, so
// callers see it is out of range without paying for a huge conversion.
std::optional<BigInteger> ParseIntegerSyntax(std::string_view text, unsigned max_bits = 0);
// Base-10 digits with one optional sign character; no prefixes, no
// underscores. max_bits as above.
std::optional<BigInteger> ParseDecimalDigits(std::string_view text, unsigned max_bits = 0);

}  // namespace zyx::sdk::types

template <>
struct zyx::format::Formatter<zyx::sdk::types::Int> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::types::Int& v) { out += v.String(); }
  static std::string TypeName() { return "types.Int"; }
};
