/*
 * Implements a signed integer held as a sign and a four-limb magnitude, together with the text
 * parsers that feed it. The public methods are thin: they forward to IntAccess, which checks that
 * operands are set, works on raw limbs and builds each result through Make. Text goes through
 * TakeSign and ReadDigits into an unbounded BigInteger first, and becomes an Int only after its
 * width is checked against kMaxIntBits. Range failures in arithmetic are thrown as panics, while
 * the decoders return errors.
 */
#include "framework/chain-app/types/int.h"

#include <cstring>
#include <limits>
#include <utility>

#include "framework/chain-app/types/dec.h"
#include "libs/bigint/limbs.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace L = bigint::limbs;

unsigned BitLen(const BigInteger& x) { return x.BitLen(); }

// Sign-magnitude arithmetic on the four limbs. Magnitudes stay below 2^255,
// so a sum of two fits in the four limbs and its bit 255 reports overflow.
struct IntAccess {
  static constexpr size_t kLimbs = 4;

  // Copies exactly four limbs, so Mul may pass its eight-limb product once it knows the upper half
  // is zero. Dropping the sign of a zero here keeps -0 from existing, which Compare and the sign
  // tests depend on.
  static Int Make(const uint64_t* mag, bool neg) {
    Int r;
    std::memcpy(r.mag_, mag, sizeof r.mag_);
    r.set_ = true;
    r.neg_ = neg && L::Normalized(mag, kLimbs) != 0;
    return r;
  }
  // Hands back its argument, so the check can sit inside the expression that reads the fields.
  static const Int& Req(const Int& x) {
    if (!x.set_) throw errors::Panic("operation on an unset Int");
    return x;
  }
  // Counts limbs without leading zeros, giving 0 for zero. It does not check that x is set;
  // callers do that through Req.
  static size_t Len(const Int& x) { return L::Normalized(x.mag_, kLimbs); }
  static bool IsZero(const Int& x) { return Len(Req(x)) == 0; }
  static bool Neg(const Int& x) { return Req(x).neg_; }
  static BigInteger Big(const Int& x) { return BigInteger::FromLimbs(Req(x).mag_, kLimbs, x.neg_); }
  static int CompareMag(const Int& a, const Int& b) { return L::Compare(a.mag_, Len(a), b.mag_, Len(b)); }
  static int Compare(const Int& a, const Int& b) {
    Req(a), Req(b);
    // Differing signs settle the order at once, which is right only because zero is never
    // negative. For two negatives the magnitude order is reversed: -5 against -3 compares 5 with
    // 3, gets 1 and returns -1.
    if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
    const int c = CompareMag(a, b);
    return a.neg_ ? -c : c;
  }
  // a + (negate_b ? -b : b), throwing past 255 bits.
  static Int AddSigned(const Int& a, const Int& b, bool negate_b) {
    Req(a), Req(b);
    // The effective sign of the second operand. A zero b stays non-negative even when negated.
    const bool bneg = negate_b ? !b.neg_ && Len(b) != 0 : b.neg_;
    uint64_t r[kLimbs];
    if (a.neg_ == bneg) {
      L::Add(r, a.mag_, kLimbs, b.mag_, kLimbs);
      // The top bit of the last limb is bit 255: (2^255 - 1) + 1 sets it and is refused.
      if (r[kLimbs - 1] >> 63) throw errors::Panic("Int overflow");
      return Make(r, a.neg_);
    }
    // With opposite signs the smaller magnitude is taken from the larger, so the subtraction
    // cannot borrow past the top limb, and the larger operand gives the sign. For 3 + (-5) the
    // code computes 5 - 3 and returns -2.
    if (CompareMag(a, b) >= 0) {
      L::Sub(r, a.mag_, kLimbs, b.mag_, kLimbs);
      return Make(r, a.neg_);
    }
    L::Sub(r, b.mag_, kLimbs, a.mag_, kLimbs);
    return Make(r, bneg);
  }
  static Int Mul(const Int& a, const Int& b) {
    Req(a), Req(b);
    const size_t an = Len(a), bn = Len(b);
    const unsigned abits = L::BitLen(a.mag_, an), bbits = L::BitLen(b.mag_, bn);
    // Zero must leave before the width estimate: for 0 * 0 the unsigned 0 + 0 - 1 would wrap to a
    // huge number and look like an overflow.
    if (abits == 0 || bbits == 0) return ZeroInt();
    // Refuse before multiplying when the product cannot fit.
    if (abits + bbits - 1 > kMaxIntBits) throw errors::Panic("Int overflow");
    uint64_t p[2 * kLimbs] = {};
    L::Mul(p, a.mag_, an, b.mag_, bn);
    // The estimate above can be one bit short. In small numbers, 3 * 3 is estimated at 2 + 2 - 1 =
    // 3 bits, but 9 takes 4, so the real product is measured too.
    if (L::BitLen(p, 2 * kLimbs) > kMaxIntBits) throw errors::Panic("Int overflow");
    return Make(p, a.neg_ != b.neg_);
  }
  // Truncated quotient and the remainder's magnitude; b != 0.
  static void DivMod(const Int& a, const Int& b, uint64_t* q, uint64_t* r) {
    const size_t an = Len(a), bn = Len(b);
    // Cleared first because the branches do not fill everything: the first leaves q alone and the
    // second sets only r[0].
    std::memset(q, 0, kLimbs * sizeof(uint64_t));
    std::memset(r, 0, kLimbs * sizeof(uint64_t));
    if (L::Compare(a.mag_, an, b.mag_, bn) < 0) {
      std::memcpy(r, a.mag_, kLimbs * sizeof(uint64_t));
    } else if (bn == 1) {
      r[0] = L::DivSmall(q, a.mag_, an, b.mag_[0]);
    } else {
      L::DivMod(q, r, a.mag_, an, b.mag_, bn);
    }
  }
  static Int Quo(const Int& a, const Int& b) {
    // IsZero also rejects an unset b, so both operands are checked before DivMod, which checks
    // neither. The signs are applied afterwards: -7 / 2 divides 7 by 2 and negates the 3.
    if (IsZero(b)) throw errors::Panic("Division by zero");
    Req(a);
    uint64_t q[kLimbs], r[kLimbs];
    DivMod(a, b, q, r);
    return Make(q, a.neg_ != b.neg_);
  }
  static Int Mod(const Int& a, const Int& b) {
    if (IsZero(b)) throw errors::Panic("division-by-zero");
    Req(a);
    uint64_t q[kLimbs], r[kLimbs];
    DivMod(a, b, q, r);
    // Euclidean: a negative dividend's non-zero remainder becomes |b| - r.
    if (a.neg_ && L::Normalized(r, kLimbs) != 0) L::Sub(r, b.mag_, kLimbs, r, kLimbs);
    return Make(r, false);
  }
  // Requires v to fit in four limbs, since the copy length comes from v itself. Each caller checks
  // BitLen first.
  static Int FromBig(const BigInteger& v) {
    uint64_t mag[kLimbs] = {};
    std::memcpy(mag, v.limbs(), v.size() * sizeof(uint64_t));
    return Make(mag, v.IsNegative());
  }
  static Int FromUint64(uint64_t v, bool neg) {
    const uint64_t mag[kLimbs] = {v, 0, 0, 0};
    return Make(mag, neg);
  }
  static std::string Text(const Int& x) {
    std::string digits = L::ToDecimal(x.mag_, kLimbs);
    return x.neg_ ? "-" + digits : digits;
  }
  static errors::Error Set(Int* x, std::string_view text) {
    auto v = ParseIntegerSyntax(text, kMaxIntBits);
    // Both error returns leave *x as it was; it is assigned only after syntax and width have
    // passed.
    if (!v) return errors::Error::New("invalid integer syntax: " + format::Quote(text));
    if (v->BitLen() > kMaxIntBits) return errors::Error::New("integer out of range: " + std::string(text));
    *x = FromBig(*v);
    return {};
  }
};

using A = IntAccess;

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than any base the parsers use, so the caller's digit check refuses it. Letters past 'f'
  // fail the same way: 'g' is 16, too large even for hexadecimal.
  return 99;
}

// Reads digits of `base`; `underscore_ok_at_start` is true after a base
// prefix. Underscores only between digits (or prefix and digit). Past
// `max_bits` (0: no cap) the digits are only checked, not accumulated, and
// the result is 2^max_bits: long outside texts cost linear time.
std::optional<BigInteger> ReadDigits(std::string_view s, unsigned base, bool allow_underscores,
                                     bool underscore_ok_at_start, unsigned max_bits) {
  if (s.empty()) return std::nullopt;
  BigInteger v = 0;
  // Digits are gathered into a machine word and folded into v a word at a
  // time, which keeps long texts affordable.
  uint64_t chunk = 0, chunk_scale = 1;
  // Computes v * chunk_scale + chunk. A scale of 1 means no digits are waiting.
  auto fold = [&] {
    if (chunk_scale == 1) return;
    v.MulAddSmall(chunk_scale, chunk);
    chunk = 0, chunk_scale = 1;
  };
  bool prev_digit = underscore_ok_at_start;  // what may precede an underscore
  bool any_digit = false;
  bool last_was_underscore = false;
  bool capped = false;
  for (char c : s) {
    if (c == '_') {
      if (!allow_underscores || !prev_digit) return std::nullopt;
      // Cleared so that a second underscore in a row is refused.
      prev_digit = false;
      last_was_underscore = true;
      continue;
    }
    const int d = DigitValue(c);
    // Runs even once capped, so a bad character far into an oversized text is still a syntax error
    // rather than a range error.
    if (d >= static_cast<int>(base)) return std::nullopt;
    if (!capped) {
      chunk = chunk * base + static_cast<uint64_t>(d);
      chunk_scale *= base;
      // The scale is at most 2^56 before a digit is added and the base at most 16, so it stays
      // within 2^60 and cannot overflow. In base 10 this folds every 17 digits.
      if (chunk_scale > (uint64_t{1} << 56)) {
        fold();
        // Tests the value and not the count of digits, so a long run of leading zeros never caps.
        capped = max_bits != 0 && v.BitLen() > max_bits;
      }
    }
    prev_digit = true;
    any_digit = true;
    last_was_underscore = false;
  }
  // Refuses a bare prefix such as "0x" and a trailing underscore such as "1_".
  if (!any_digit || last_was_underscore) return std::nullopt;
  fold();
  // 2^max_bits is max_bits + 1 bits wide, so it fails the caller's BitLen() > max_bits test. The
  // second condition catches a value that grew too wide only in the last fold.
  if (capped || (max_bits != 0 && v.BitLen() > max_bits)) v = BigInteger(1) << max_bits;
  return v;
}

// Takes one sign at most; in "+-1" the '-' is left behind and later fails as a digit.
std::pair<bool, std::string_view> TakeSign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return {s[0] == '-', s.substr(1)};
  return {false, s};
}

}  // namespace

std::optional<BigInteger> ParseIntegerSyntax(std::string_view text, unsigned max_bits) {
  auto [neg, s] = TakeSign(text);
  unsigned base = 10;
  bool prefixed = false;
  // The size test keeps a lone "0" decimal. "010" drops its first 0 and reads "10" in base 8,
  // giving 8, while "08" is refused.
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16, prefixed = true, s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2, prefixed = true, s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8, prefixed = true, s.remove_prefix(2);
    } else {
      // A leading 0 followed by more digits (or an underscore) is octal.
      base = 8, prefixed = true, s.remove_prefix(1);
    }
  }
  // Passing `prefixed` lets an underscore follow the prefix directly: "0x_1" is 1, but "_1" is
  // refused.
  auto v = ReadDigits(s, base, /*allow_underscores=*/true, prefixed, max_bits);
  if (!v) return std::nullopt;
  if (neg) *v = -*v;
  return v;
}

std::optional<BigInteger> ParseDecimalDigits(std::string_view text, unsigned max_bits) {
  auto [neg, s] = TakeSign(text);
  // A leading 0 means nothing special here: "010" is 10, where ParseIntegerSyntax gives 8.
  auto v = ReadDigits(s, 10, /*allow_underscores=*/false, false, max_bits);
  if (!v) return std::nullopt;
  if (neg) *v = -*v;
  return v;
}

// Negates in unsigned arithmetic because -v would overflow for INT64_MIN; there the result is
// 2^63, its exact magnitude.
Int NewInt(int64_t v) { return A::FromUint64(v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v), v < 0); }
Int NewIntFromUint64(uint64_t v) { return A::FromUint64(v, false); }
Int ZeroInt() { return A::FromUint64(0, false); }

Int NewIntFromBigInt(const BigInteger& v) {
  if (v.BitLen() > kMaxIntBits) throw errors::Panic("NewIntFromBigInt() out of bound");
  return A::FromBig(v);
}

std::optional<Int> NewIntFromString(std::string_view text) {
  auto v = ParseIntegerSyntax(text, kMaxIntBits);
  if (!v || v->BitLen() > kMaxIntBits) return std::nullopt;
  return A::FromBig(*v);
}

Int MinInt(const Int& a, const Int& b) { return a.LT(b) ? a : b; }
Int MaxInt(const Int& a, const Int& b) { return a.GT(b) ? a : b; }

bool IntEqual(const Int& a, const Int& b) {
  // Settles unset values first, since Equal throws on them.
  if (a.IsNil() || b.IsNil()) return a.IsNil() == b.IsNil();
  return a.Equal(b);
}

Int Int::Add(const Int& o) const { return A::AddSigned(*this, o, false); }
Int Int::Sub(const Int& o) const { return A::AddSigned(*this, o, true); }
Int Int::Mul(const Int& o) const { return A::Mul(*this, o); }
Int Int::Quo(const Int& o) const { return A::Quo(*this, o); }
Int Int::Mod(const Int& o) const { return A::Mod(*this, o); }

Int Int::AddRaw(int64_t o) const { return Add(NewInt(o)); }
Int Int::SubRaw(int64_t o) const { return Sub(NewInt(o)); }
Int Int::MulRaw(int64_t o) const { return Mul(NewInt(o)); }
Int Int::QuoRaw(int64_t o) const { return Quo(NewInt(o)); }
Int Int::ModRaw(int64_t o) const { return Mod(NewInt(o)); }
// Cannot overflow, because the range is symmetric around zero.
Int Int::Neg() const { return A::Make(A::Req(*this).mag_, !neg_); }

bool Int::Equal(const Int& o) const { return A::Compare(*this, o) == 0; }
bool Int::GT(const Int& o) const { return A::Compare(*this, o) > 0; }
bool Int::GTE(const Int& o) const { return A::Compare(*this, o) >= 0; }
bool Int::LT(const Int& o) const { return A::Compare(*this, o) < 0; }
bool Int::LTE(const Int& o) const { return A::Compare(*this, o) <= 0; }

bool Int::IsZero() const { return A::IsZero(*this); }
bool Int::IsNegative() const { return A::Neg(*this); }
bool Int::IsPositive() const { return !A::Neg(*this) && !A::IsZero(*this); }
int Int::Sign() const { return A::IsZero(*this) ? 0 : (neg_ ? -1 : 1); }

bool Int::IsInt64() const {
  if (A::Len(A::Req(*this)) > 1) return false;
  // The negative side reaches one further: a magnitude of 2^63 fits as INT64_MIN but not as a
  // positive value.
  return neg_ ? mag_[0] <= (uint64_t{1} << 63) : mag_[0] < (uint64_t{1} << 63);
}
int64_t Int::Int64() const {
  if (!IsInt64()) throw errors::Panic("Int64() out of bound");
  return neg_ ? static_cast<int64_t>(~mag_[0] + 1) : static_cast<int64_t>(mag_[0]);
}
bool Int::IsUint64() const { return A::Len(A::Req(*this)) <= 1 && !neg_; }
uint64_t Int::Uint64() const {
  if (!IsUint64()) throw errors::Panic("Uint64() out of bounds");
  return mag_[0];
}

BigInteger Int::BigInt() const { return A::Big(*this); }
Dec Int::ToDec() const { return NewDecFromIntWithPrec(*this, 0); }

std::string Int::String() const { return set_ ? A::Text(*this) : std::string("<nil>"); }

// An unset value encodes as "0" and therefore decodes as a set zero, so the unset state does not
// survive a round trip.
errors::Result<std::string> Int::MarshalAmino() const { return set_ ? A::Text(*this) : std::string("0"); }

errors::Error Int::UnmarshalAmino(std::string text) { return A::Set(this, text); }

std::string Int::MarshalJSON() const { return json::Quote(set_ ? A::Text(*this) : std::string("0")); }

errors::Error Int::UnmarshalJSON(std::string_view json) {
  // JSON null reads as the empty text, which the parse then refuses.
  auto s = json::IsNull(json) ? errors::Result<std::string>(std::string()) : json::ParseString(json);
  if (s.err) return s.err;
  return UnmarshalAmino(std::move(s.value));
}

std::string Int::MarshalYAML() const { return String(); }

}  // namespace zyx::sdk::types
