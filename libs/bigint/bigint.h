// `BigInt`: a signed integer of any size (sign and magnitude). Values up to
// 384 bits live inline; wider ones on the heap. Division truncates toward
// zero and the remainder takes the dividend's sign, as for C++ integers.
// Shifts and bit tests act on the magnitude.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "libs/bigint/limbs.h"

namespace zyx::bigint {

class BigInt {
 public:
  using Limb = limbs::Limb;
  static constexpr uint32_t kInlineLimbs = 6;

  BigInt() noexcept : size_(0), cap_(kInlineLimbs), neg_(false) {}
  BigInt(int64_t v);                                                  // NOLINT: implicit, like the built-in integers
  BigInt(uint64_t v);                                                 // NOLINT
  BigInt(int v) : BigInt(static_cast<int64_t>(v)) {}                  // NOLINT
  BigInt(unsigned v) : BigInt(static_cast<uint64_t>(v)) {}            // NOLINT
  BigInt(long long v) : BigInt(static_cast<int64_t>(v)) {}            // NOLINT
  BigInt(unsigned long long v) : BigInt(static_cast<uint64_t>(v)) {}  // NOLINT
  // Decimal digits with an optional sign, or 0x hexadecimal; throws
  // std::invalid_argument for anything else (for constants and tests; outside
  // input goes through Parse).
  explicit BigInt(std::string_view text);
  explicit BigInt(const char* text) : BigInt(std::string_view(text)) {}
  // From a magnitude in limbs and a sign.
  static BigInt FromLimbs(const Limb* limbs, size_t n, bool negative);
  // Digits of `base` (2..36) with an optional sign; nullopt for anything else.
  static std::optional<BigInt> Parse(std::string_view text, unsigned base = 10);

  BigInt(const BigInt& o);
  BigInt(BigInt&& o) noexcept;
  BigInt& operator=(const BigInt& o);
  BigInt& operator=(BigInt&& o) noexcept;
  ~BigInt();

  bool is_zero() const noexcept { return size_ == 0; }
  int sign() const noexcept { return size_ == 0 ? 0 : (neg_ ? -1 : 1); }
  bool IsNegative() const noexcept { return neg_; }
  // Bits of the magnitude (0 for zero).
  unsigned BitLen() const noexcept;
  bool TestBit(unsigned i) const noexcept;  // of the magnitude
  // The magnitude's limbs, least significant first, without zero limbs on top.
  const Limb* limbs() const noexcept { return data(); }
  size_t size() const noexcept { return size_; }

  bool FitsInt64() const noexcept;
  bool FitsUint64() const noexcept;
  int64_t ToInt64() const noexcept;    // requires FitsInt64
  uint64_t ToUint64() const noexcept;  // the low 64 bits of the magnitude

  std::string str() const;  // decimal, "-" for negative values

  BigInt operator-() const;
  BigInt& operator+=(const BigInt& o);
  BigInt& operator-=(const BigInt& o);
  BigInt& operator*=(const BigInt& o);
  BigInt& operator/=(const BigInt& o);  // throws std::domain_error on zero
  BigInt& operator%=(const BigInt& o);
  BigInt& operator<<=(unsigned n);
  BigInt& operator>>=(unsigned n);  // of the magnitude
  // *this = *this * m + c for non-negative values, in place.
  void MulAddSmall(Limb m, Limb c);

  // Truncated quotient and remainder in one pass.
  static void DivMod(const BigInt& a, const BigInt& b, BigInt* q, BigInt* r);
  // |a| / d and |a| % d, the quotient with a's sign; d != 0.
  static Limb DivModSmall(const BigInt& a, Limb d, BigInt* q);

  friend int Compare(const BigInt& a, const BigInt& b) noexcept;
  friend bool operator==(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) == 0; }
  friend bool operator!=(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) != 0; }
  friend bool operator<(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) < 0; }
  friend bool operator<=(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) <= 0; }
  friend bool operator>(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) > 0; }
  friend bool operator>=(const BigInt& a, const BigInt& b) noexcept { return Compare(a, b) >= 0; }

 private:
  Limb* data() noexcept { return cap_ > kInlineLimbs ? heap_ : small_; }
  const Limb* data() const noexcept { return cap_ > kInlineLimbs ? heap_ : small_; }
  // Room for n limbs; keeps the first `keep` limbs.
  Limb* Reserve(size_t n, size_t keep);
  void Trim() noexcept;
  void AddMagnitude(const BigInt& o, bool negate_o);

  uint32_t size_;
  uint32_t cap_;
  bool neg_;
  union {
    Limb small_[kInlineLimbs];
    Limb* heap_;
  };
};

BigInt operator+(BigInt a, const BigInt& b);
BigInt operator-(BigInt a, const BigInt& b);
BigInt operator*(const BigInt& a, const BigInt& b);
BigInt operator/(const BigInt& a, const BigInt& b);
BigInt operator%(const BigInt& a, const BigInt& b);
BigInt operator<<(BigInt a, unsigned n);
BigInt operator>>(BigInt a, unsigned n);
BigInt Abs(BigInt a);

std::ostream& operator<<(std::ostream& os, const BigInt& v);

}  // namespace zyx::bigint
