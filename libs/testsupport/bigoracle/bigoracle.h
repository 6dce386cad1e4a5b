// Exact integers and rationals for tests that check arithmetic against an
// independent implementation: Boost's cpp_int and cpp_rational, compiled once
// in this library. Boost.Multiprecision's templates cost a unit that includes
// them about 7 s of CPU. A test program gets them with
// `TEST_LIBS libs_testsupport_bigoracle`.
//
// Every operation is cpp_int's own: division truncates toward zero, the
// remainder takes the dividend's sign, and the bitwise operators treat a
// negative value as cpp_int does.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zyx::testsupport {

// An integer of any size, with a sign.
class OracleInt {
 public:
  OracleInt();  // 0
  template <std::signed_integral T>
  OracleInt(T v) : OracleInt(static_cast<long long>(v), Signed{}) {}  // NOLINT: converts as cpp_int does
  template <std::unsigned_integral T>
  OracleInt(T v) : OracleInt(static_cast<unsigned long long>(v), Unsigned{}) {}  // NOLINT: as above
  // Decimal text, or hexadecimal after "0x", with an optional "-"; throws on
  // anything else.
  explicit OracleInt(std::string_view text);
  OracleInt(const OracleInt& other);
  OracleInt(OracleInt&& other) noexcept;
  OracleInt& operator=(const OracleInt& other);
  OracleInt& operator=(OracleInt&& other) noexcept;
  ~OracleInt();

  std::string str() const;  // decimal
  bool is_zero() const;
  int sign() const;  // -1, 0 or 1
  // The value, which must lie in 0 .. 2^64 - 1 (throws std::out_of_range).
  uint64_t ToUint64() const;

  OracleInt operator-() const;
  OracleInt& operator+=(const OracleInt& b);
  OracleInt& operator-=(const OracleInt& b);
  OracleInt& operator*=(const OracleInt& b);
  OracleInt& operator/=(const OracleInt& b);
  OracleInt& operator%=(const OracleInt& b);
  OracleInt& operator<<=(unsigned shift);
  OracleInt& operator>>=(unsigned shift);

  friend OracleInt operator+(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator-(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator*(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator/(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator%(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator|(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator&(const OracleInt& a, const OracleInt& b);
  friend OracleInt operator<<(const OracleInt& a, unsigned shift);
  friend OracleInt operator>>(const OracleInt& a, unsigned shift);
  friend bool operator==(const OracleInt& a, const OracleInt& b);
  friend std::strong_ordering operator<=>(const OracleInt& a, const OracleInt& b);
  friend std::ostream& operator<<(std::ostream& os, const OracleInt& v);

  friend OracleInt Abs(const OracleInt& v);
  // The index of the highest set bit of a positive value (throws otherwise).
  friend unsigned Msb(const OracleInt& v);
  // base^exp mod m.
  friend OracleInt PowMod(const OracleInt& base, const OracleInt& exp, const OracleInt& m);

 private:
  friend struct OracleAccess;
  struct Signed {};
  struct Unsigned {};
  OracleInt(long long v, Signed);
  OracleInt(unsigned long long v, Unsigned);

  // The cpp_int itself, in place: the oracle loops run millions of
  // operations, and a heap block per value would double their allocations.
  // The source checks the size and alignment.
  alignas(16) std::byte storage_[32];
};

// A fraction of two OracleInts, always in lowest terms.
class OracleRational {
 public:
  OracleRational();                    // 0
  OracleRational(const OracleInt& v);  // NOLINT: converts as cpp_rational does
  // n/d for a positive d (cpp_rational cannot take a negative one).
  OracleRational(const OracleInt& n, const OracleInt& d);
  OracleRational(const OracleRational& other);
  OracleRational(OracleRational&& other) noexcept;
  OracleRational& operator=(const OracleRational& other);
  OracleRational& operator=(OracleRational&& other) noexcept;
  ~OracleRational();

  int sign() const;  // -1, 0 or 1

  OracleRational operator-() const;
  friend OracleRational operator+(const OracleRational& a, const OracleRational& b);
  friend OracleRational operator-(const OracleRational& a, const OracleRational& b);
  friend OracleRational operator*(const OracleRational& a, const OracleRational& b);
  friend OracleRational operator/(const OracleRational& a, const OracleRational& b);
  friend bool operator==(const OracleRational& a, const OracleRational& b);
  friend std::strong_ordering operator<=>(const OracleRational& a, const OracleRational& b);
  friend std::ostream& operator<<(std::ostream& os, const OracleRational& v);

  friend OracleRational Abs(const OracleRational& v);
  friend OracleInt Numerator(const OracleRational& v);
  friend OracleInt Denominator(const OracleRational& v);  // positive

 private:
  friend struct OracleAccess;
  alignas(16) std::byte storage_[64];  // the cpp_rational, as OracleInt's
};

}  // namespace zyx::testsupport
