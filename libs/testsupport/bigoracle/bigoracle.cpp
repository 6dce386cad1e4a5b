/*
 * Implements exact integers and fractions by keeping a Boost number inside each object's raw byte
 * storage, so that only this unit compiles Boost's templates. Constructors build the number in
 * place and destructors end it; in between, the storage must hold a live number. Operators reach
 * their operands through V, let Boost compute, and wrap a new result with W or WR. Exceptions from
 * Boost pass through to the caller.
 */
#include "libs/testsupport/bigoracle/bigoracle.h"

#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/multiprecision/cpp_int.hpp>

namespace zyx::testsupport {
namespace {

namespace mp = boost::multiprecision;
// Without expression templates: every operation here yields a value anyway.
using Int = mp::number<mp::cpp_int_backend<>, mp::et_off>;
using Rational = mp::number<mp::rational_adaptor<mp::cpp_int_backend<>>, mp::et_off>;

// The header states the storage sizes without seeing Boost's types. If a Boost number outgrows
// them, the build stops here instead of placement new writing past the storage.
static_assert(sizeof(Int) <= sizeof(OracleInt) && alignof(Int) <= alignof(OracleInt));
static_assert(sizeof(Rational) <= sizeof(OracleRational) && alignof(Rational) <= alignof(OracleRational));

// Only the sign of compare's result counts, not its magnitude.
std::strong_ordering Order(int c) {
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

// The Boost value held in an object's storage.
struct OracleAccess {
  // The storage is declared as bytes, so std::launder is needed to reach the object created in it.
  // Valid only after a constructor has built that object.
  static Int& Of(OracleInt& v) { return *std::launder(reinterpret_cast<Int*>(v.storage_)); }
  static const Int& Of(const OracleInt& v) { return *std::launder(reinterpret_cast<const Int*>(v.storage_)); }
  static Rational& Of(OracleRational& v) { return *std::launder(reinterpret_cast<Rational*>(v.storage_)); }
  static const Rational& Of(const OracleRational& v) {
    return *std::launder(reinterpret_cast<const Rational*>(v.storage_));
  }
  // Starts from a zero and moves the value in, so the header needs no constructor that names a
  // Boost type.
  static OracleInt Wrap(Int v) {
    OracleInt r;
    Of(r) = std::move(v);
    return r;
  }
  static OracleRational Wrap(Rational v) {
    OracleRational r;
    Of(r) = std::move(v);
    return r;
  }
};

namespace {

// The overload of Of picks the integer or the fraction, and T keeps constness: a const operand
// gives a const reference.
template <typename T>
auto& V(T& v) {
  return OracleAccess::Of(v);
}
// Forwarding lets a temporary result be moved into the wrapper instead of copied.
template <typename T>
OracleInt W(T&& v) {
  return OracleAccess::Wrap(Int(std::forward<T>(v)));
}
template <typename T>
OracleRational WR(T&& v) {
  return OracleAccess::Wrap(Rational(std::forward<T>(v)));
}

}  // namespace

OracleInt::OracleInt() { new (storage_) Int(); }
// The empty tag keeps the two widened forms apart: -1 arrives here as -1, while 2^64 - 1 takes the
// unsigned constructor and stays positive.
OracleInt::OracleInt(long long v, Signed) { new (storage_) Int(v); }
OracleInt::OracleInt(unsigned long long v, Unsigned) { new (storage_) Int(v); }
// A string_view need not end in a null character, so Boost gets a std::string. If parsing throws,
// no number was built and the destructor does not run.
OracleInt::OracleInt(std::string_view text) { new (storage_) Int(std::string(text)); }
OracleInt::OracleInt(const OracleInt& other) { new (storage_) Int(V(other)); }
// The source still holds a live number after the move, and its own destructor ends it.
OracleInt::OracleInt(OracleInt&& other) noexcept { new (storage_) Int(std::move(V(other))); }
// Assigns to the existing number. Building a new one over it would lose any heap memory the old
// one owns.
OracleInt& OracleInt::operator=(const OracleInt& other) {
  V(*this) = V(other);
  return *this;
}
OracleInt& OracleInt::operator=(OracleInt&& other) noexcept {
  V(*this) = std::move(V(other));
  return *this;
}
OracleInt::~OracleInt() { std::destroy_at(&V(*this)); }

std::string OracleInt::str() const { return V(*this).str(); }
bool OracleInt::is_zero() const { return V(*this).is_zero(); }
int OracleInt::sign() const { return V(*this).sign(); }
uint64_t OracleInt::ToUint64() const {
  const Int& v = V(*this);
  // msb counts from 0: 2^64 - 1 has its top bit at 63 and passes, 2^64 has it at 64 and throws.
  // Zero is tested first because msb throws on it.
  if (v.sign() < 0 || (!v.is_zero() && mp::msb(v) >= 64)) throw std::out_of_range("not a 64-bit word: " + v.str());
  return static_cast<uint64_t>(v);
}

OracleInt OracleInt::operator-() const { return W(-V(*this)); }
OracleInt& OracleInt::operator+=(const OracleInt& b) {
  V(*this) += V(b);
  return *this;
}
OracleInt& OracleInt::operator-=(const OracleInt& b) {
  V(*this) -= V(b);
  return *this;
}
OracleInt& OracleInt::operator*=(const OracleInt& b) {
  V(*this) *= V(b);
  return *this;
}
// -7 / 2 gives -3, and a zero divisor makes Boost throw.
OracleInt& OracleInt::operator/=(const OracleInt& b) {
  V(*this) /= V(b);
  return *this;
}
// Matches the division above: -7 % 2 gives -1, since -3 * 2 + -1 = -7.
OracleInt& OracleInt::operator%=(const OracleInt& b) {
  V(*this) %= V(b);
  return *this;
}
OracleInt& OracleInt::operator<<=(unsigned shift) {
  V(*this) <<= shift;
  return *this;
}
OracleInt& OracleInt::operator>>=(unsigned shift) {
  V(*this) >>= shift;
  return *this;
}

OracleInt operator+(const OracleInt& a, const OracleInt& b) { return W(V(a) + V(b)); }
OracleInt operator-(const OracleInt& a, const OracleInt& b) { return W(V(a) - V(b)); }
OracleInt operator*(const OracleInt& a, const OracleInt& b) { return W(V(a) * V(b)); }
OracleInt operator/(const OracleInt& a, const OracleInt& b) { return W(V(a) / V(b)); }
OracleInt operator%(const OracleInt& a, const OracleInt& b) { return W(V(a) % V(b)); }
OracleInt operator|(const OracleInt& a, const OracleInt& b) { return W(V(a) | V(b)); }
OracleInt operator&(const OracleInt& a, const OracleInt& b) { return W(V(a) & V(b)); }
OracleInt operator<<(const OracleInt& a, unsigned shift) { return W(V(a) << shift); }
OracleInt operator>>(const OracleInt& a, unsigned shift) { return W(V(a) >> shift); }
bool operator==(const OracleInt& a, const OracleInt& b) { return V(a) == V(b); }
// The compiler derives <, <=, > and >= from this, but not ==, which therefore has its own
// operator.
std::strong_ordering operator<=>(const OracleInt& a, const OracleInt& b) { return Order(V(a).compare(V(b))); }
std::ostream& operator<<(std::ostream& os, const OracleInt& v) { return os << V(v); }

OracleInt Abs(const OracleInt& v) { return W(mp::abs(V(v))); }
// Msb(1) is 0 and Msb(8) is 3.
unsigned Msb(const OracleInt& v) { return static_cast<unsigned>(mp::msb(V(v))); }
// powm reduces as it goes, so a large exponent never builds the full power. For example, 3^4 mod 5
// is 81 mod 5 = 1.
OracleInt PowMod(const OracleInt& base, const OracleInt& exp, const OracleInt& m) {
  return W(mp::powm(V(base), V(exp), V(m)));
}

OracleRational::OracleRational() { new (storage_) Rational(); }
OracleRational::OracleRational(const OracleInt& v) { new (storage_) Rational(V(v)); }
// Boost reduces the fraction on construction: 6 and 4 are stored as 3/2.
OracleRational::OracleRational(const OracleInt& n, const OracleInt& d) { new (storage_) Rational(V(n), V(d)); }
OracleRational::OracleRational(const OracleRational& other) { new (storage_) Rational(V(other)); }
OracleRational::OracleRational(OracleRational&& other) noexcept { new (storage_) Rational(std::move(V(other))); }
OracleRational& OracleRational::operator=(const OracleRational& other) {
  V(*this) = V(other);
  return *this;
}
// As with the integers, the value moves into a live number and the source stays destructible.
OracleRational& OracleRational::operator=(OracleRational&& other) noexcept {
  V(*this) = std::move(V(other));
  return *this;
}
OracleRational::~OracleRational() { std::destroy_at(&V(*this)); }

int OracleRational::sign() const { return V(*this).sign(); }

OracleRational OracleRational::operator-() const { return WR(-V(*this)); }
OracleRational operator+(const OracleRational& a, const OracleRational& b) { return WR(V(a) + V(b)); }
OracleRational operator-(const OracleRational& a, const OracleRational& b) { return WR(V(a) - V(b)); }
OracleRational operator*(const OracleRational& a, const OracleRational& b) { return WR(V(a) * V(b)); }
// Dividing by a zero fraction throws. With a negative divisor the sign ends up in the numerator:
// 1/2 divided by -1/3 is -3/2.
OracleRational operator/(const OracleRational& a, const OracleRational& b) { return WR(V(a) / V(b)); }
// Lowest terms make equal fractions identical, so 2/4 equals 1/2.
bool operator==(const OracleRational& a, const OracleRational& b) { return V(a) == V(b); }
std::strong_ordering operator<=>(const OracleRational& a, const OracleRational& b) { return Order(V(a).compare(V(b))); }
std::ostream& operator<<(std::ostream& os, const OracleRational& v) { return os << V(v); }

OracleRational Abs(const OracleRational& v) { return WR(mp::abs(V(v))); }
// Taken from the reduced form and carrying the sign: for -6/4 this is -3 and the denominator is 2.
OracleInt Numerator(const OracleRational& v) { return W(mp::numerator(V(v))); }
OracleInt Denominator(const OracleRational& v) { return W(mp::denominator(V(v))); }

}  // namespace zyx::testsupport
