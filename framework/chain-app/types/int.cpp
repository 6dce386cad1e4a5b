#include "framework/chain-app/types/int.h"

#include <limits>
#include <utility>

#include "framework/chain-app/types/dec.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace mp = boost::multiprecision;

unsigned BitLen(const BigInteger& x) {
  if (x.is_zero()) return 0;
  return static_cast<unsigned>(mp::msb(mp::abs(x))) + 1;
}

namespace {

void RequireSet(bool set) {
  if (!set) throw errors::Panic("operation on an unset Int");
}

Int Bounded(BigInteger v) {
  if (BitLen(v) > kMaxIntBits) throw errors::Panic("Int overflow");
  return Int::FromBig(std::move(v));
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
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
  auto fold = [&] {
    if (chunk_scale == 1) return;
    v *= chunk_scale;
    v += chunk;
    chunk = 0, chunk_scale = 1;
  };
  bool prev_digit = underscore_ok_at_start;  // what may precede an underscore
  bool any_digit = false;
  bool last_was_underscore = false;
  bool capped = false;
  for (char c : s) {
    if (c == '_') {
      if (!allow_underscores || !prev_digit) return std::nullopt;
      prev_digit = false;
      last_was_underscore = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    if (!capped) {
      chunk = chunk * base + static_cast<uint64_t>(d);
      chunk_scale *= base;
      if (chunk_scale > (uint64_t{1} << 56)) {
        fold();
        capped = max_bits != 0 && BitLen(v) > max_bits;
      }
    }
    prev_digit = true;
    any_digit = true;
    last_was_underscore = false;
  }
  if (!any_digit || last_was_underscore) return std::nullopt;
  fold();
  if (capped || (max_bits != 0 && BitLen(v) > max_bits)) v = BigInteger(1) << max_bits;
  return v;
}

std::pair<bool, std::string_view> TakeSign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return {s[0] == '-', s.substr(1)};
  return {false, s};
}

}  // namespace

std::optional<BigInteger> ParseIntegerSyntax(std::string_view text, unsigned max_bits) {
  auto [neg, s] = TakeSign(text);
  unsigned base = 10;
  bool prefixed = false;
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
  auto v = ReadDigits(s, base, /*allow_underscores=*/true, prefixed, max_bits);
  if (!v) return std::nullopt;
  if (neg) *v = -*v;
  return v;
}

std::optional<BigInteger> ParseDecimalDigits(std::string_view text, unsigned max_bits) {
  auto [neg, s] = TakeSign(text);
  auto v = ReadDigits(s, 10, /*allow_underscores=*/false, false, max_bits);
  if (!v) return std::nullopt;
  if (neg) *v = -*v;
  return v;
}

Int Int::FromBig(BigInteger v) {
  Int r;
  r.i_ = std::move(v);
  r.set_ = true;
  return r;
}

const BigInteger& Int::Ref() const {
  RequireSet(set_);
  return i_;
}

Int NewInt(int64_t v) { return Int::FromBig(BigInteger(v)); }
Int NewIntFromUint64(uint64_t v) { return Int::FromBig(BigInteger(v)); }
Int ZeroInt() { return Int::FromBig(BigInteger(0)); }

Int NewIntFromBigInt(const BigInteger& v) {
  if (BitLen(v) > kMaxIntBits) throw errors::Panic("NewIntFromBigInt() out of bound");
  return Int::FromBig(v);
}

std::optional<Int> NewIntFromString(std::string_view text) {
  auto v = ParseIntegerSyntax(text, kMaxIntBits);
  if (!v || BitLen(*v) > kMaxIntBits) return std::nullopt;
  return Int::FromBig(std::move(*v));
}

Int MinInt(const Int& a, const Int& b) { return a.LT(b) ? a : b; }
Int MaxInt(const Int& a, const Int& b) { return a.GT(b) ? a : b; }

Int Int::Add(const Int& o) const { return Bounded(Ref() + o.Ref()); }
Int Int::Sub(const Int& o) const { return Bounded(Ref() - o.Ref()); }

Int Int::Mul(const Int& o) const {
  const unsigned a = BitLen(Ref()), b = BitLen(o.Ref());
  // Refuse before multiplying when the product cannot fit.
  if (a != 0 && b != 0 && a + b - 1 > kMaxIntBits) throw errors::Panic("Int overflow");
  return Bounded(Ref() * o.Ref());
}

Int Int::Quo(const Int& o) const {
  if (o.Ref().is_zero()) throw errors::Panic("Division by zero");
  return Int::FromBig(Ref() / o.Ref());
}

Int Int::Mod(const Int& o) const {
  if (o.Ref().is_zero()) throw errors::Panic("division-by-zero");
  BigInteger r = Ref() % o.Ref();
  if (r < 0) r += mp::abs(o.Ref());
  return Int::FromBig(std::move(r));
}

Int Int::AddRaw(int64_t o) const { return Add(NewInt(o)); }
Int Int::SubRaw(int64_t o) const { return Sub(NewInt(o)); }
Int Int::MulRaw(int64_t o) const { return Mul(NewInt(o)); }
Int Int::QuoRaw(int64_t o) const { return Quo(NewInt(o)); }
Int Int::ModRaw(int64_t o) const { return Mod(NewInt(o)); }
Int Int::Neg() const { return Int::FromBig(-Ref()); }

bool Int::Equal(const Int& o) const { return Ref() == o.Ref(); }
bool Int::GT(const Int& o) const { return Ref() > o.Ref(); }
bool Int::GTE(const Int& o) const { return Ref() >= o.Ref(); }
bool Int::LT(const Int& o) const { return Ref() < o.Ref(); }
bool Int::LTE(const Int& o) const { return Ref() <= o.Ref(); }

bool Int::IsZero() const { return Ref().is_zero(); }
bool Int::IsNegative() const { return Ref().sign() < 0; }
bool Int::IsPositive() const { return Ref().sign() > 0; }
int Int::Sign() const { return Ref().sign(); }

bool Int::IsInt64() const {
  return Ref() >= std::numeric_limits<int64_t>::min() && Ref() <= std::numeric_limits<int64_t>::max();
}
int64_t Int::Int64() const {
  if (!IsInt64()) throw errors::Panic("Int64() out of bound");
  return i_.convert_to<int64_t>();
}
bool Int::IsUint64() const { return Ref().sign() >= 0 && Ref() <= std::numeric_limits<uint64_t>::max(); }
uint64_t Int::Uint64() const {
  if (!IsUint64()) throw errors::Panic("Uint64() out of bounds");
  return i_.convert_to<uint64_t>();
}

BigInteger Int::BigInt() const { return Ref(); }
Dec Int::ToDec() const { return NewDecFromIntWithPrec(*this, 0); }

std::string Int::String() const { return set_ ? i_.str() : std::string("<nil>"); }

errors::Result<std::string> Int::MarshalAmino() const { return set_ ? i_.str() : std::string("0"); }

errors::Error Int::UnmarshalAmino(std::string text) {
  auto v = ParseIntegerSyntax(text, kMaxIntBits);
  if (!v) return errors::Error::New("invalid integer syntax: " + format::Quote(text));
  if (BitLen(*v) > kMaxIntBits) return errors::Error::New("integer out of range: " + text);
  i_ = std::move(*v);
  set_ = true;
  return {};
}

std::string Int::MarshalJSON() const { return json::Quote(set_ ? i_.str() : std::string("0")); }

errors::Error Int::UnmarshalJSON(std::string_view json) {
  // JSON null reads as the empty text, which the parse then refuses.
  auto s = json::IsNull(json) ? errors::Result<std::string>(std::string()) : json::ParseString(json);
  if (s.err) return s.err;
  return UnmarshalAmino(std::move(s.value));
}

std::string Int::MarshalYAML() const { return String(); }

}  // namespace zyx::sdk::types
