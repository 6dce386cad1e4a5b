/*
 * Implements fixed-point decimal arithmetic on big integers that hold the value times 10^18. An
 * operation typically reads its operands through Ref, which throws on an unset Dec, works on the
 * scaled integers, and sheds the surplus digits of a product or quotient through one of the Chop
 * helpers. The result is wrapped by Bounded, which enforces the size limit, or by FromScaled,
 * which checks nothing. Arithmetic reports failure by throwing errors::Panic, while parsing and
 * decoding return an error value.
 */
#include "framework/chain-app/types/dec.h"

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

struct Constants {
  BigInteger precision_reuse;  // 10^18
  BigInteger five_precision;   // 5 * 10^17
  // Entry p is 10^(18 - p), the factor that scales an integer with p decimals: 150 with p = 2
  // times 10^16 gives 1.5 * 10^18, the stored form of 1.50.
  std::array<BigInteger, kPrecision + 1> multipliers;
};

BigInteger Pow10(unsigned n) {
  BigInteger v = 1;
  for (unsigned k = 0; k < n; ++k) v *= 10;
  return v;
}

const Constants& Consts() {
  static const Constants c = [] {
    Constants k;
    k.precision_reuse = Pow10(kPrecision);
    k.five_precision = k.precision_reuse / 2;
    for (int64_t p = 0; p <= kPrecision; ++p) k.multipliers[p] = Pow10(static_cast<unsigned>(kPrecision - p));
    return k;
  }();
  return c;
}

const BigInteger& P() { return Consts().precision_reuse; }

void RequireSet(bool set) {
  if (!set) throw errors::Panic("operation on an unset Dec");
}

// Must run before p is used as an index: a negative p cast to size_t would land far outside the
// table.
void CheckPrecision(int64_t p) {
  if (p < 0) throw errors::Panic("negative decimal precision: " + std::to_string(p));
  if (p > kPrecision)
    throw errors::Panic(
        "too much precision, maximum " + std::to_string(kPrecision) + ", provided " + std::to_string(p));
}

// The limit applies to the finished value only, so a raw product or scaled numerator may be wider
// as long as the chopped result fits.
Dec Bounded(BigInteger v) {
  if (BitLen(v) > kMaxDecBits) throw errors::Panic("Int overflow");
  return Dec::FromScaled(std::move(v));
}

void RequireNonZero(const BigInteger& d) {
  if (d.is_zero()) throw errors::Panic("division by zero");
}

// x carries 18 fractional digits too many: drop them, rounding half to even.
// 10^18 fits one limb, so every precision step is a single-limb division.
constexpr uint64_t kUnit = 1000000000000000000ull;

// x carries 18 fractional digits too many: drop them, rounding half to even
// (on the magnitude, so ties of either sign go to the even neighbour).
BigInteger ChopPrecisionAndRound(const BigInteger& x) {
  BigInteger q;
  const uint64_t r = BigInteger::DivModSmall(x, kUnit, &q);
  constexpr uint64_t half = kUnit / 2;
  // r is the size of the dropped part and q is cut toward zero. On a tie an even q stays and an
  // odd one moves away from zero: 2.5 gives 2, 3.5 gives 4.
  if (r < half || (r == half && !q.TestBit(0))) return q;
  // A zero q has lost the sign, so x decides the direction: for x = -7 * 10^17, q is 0 and the
  // result must be -1, not 1.
  return q.IsNegative() || (q.is_zero() && x.IsNegative()) ? q - 1 : q + 1;
}

// The same, rounding toward plus infinity.
BigInteger ChopPrecisionAndRoundUp(const BigInteger& x) {
  BigInteger q;
  const uint64_t r = BigInteger::DivModSmall(x, kUnit, &q);
  // Cutting toward zero already moves a negative value up, so only a positive one with a remainder
  // needs the extra unit.
  return r == 0 || x.IsNegative() ? q : q + 1;
}

BigInteger ChopPrecisionAndTruncate(const BigInteger& x) {
  BigInteger q;
  BigInteger::DivModSmall(x, kUnit, &q);
  return q;
}

// a * 10^36 / b, truncated toward zero: the quotient with 36 fractional
// digits from which the final rounding step takes 18.
BigInteger QuoIntermediate(const BigInteger& a, const BigInteger& b) {
  RequireNonZero(b);
  // The magnitude is scaled in two steps because 10^36 does not fit a uint64_t factor; the sign is
  // put back before dividing. For 1 / 3, n becomes 10^54 and is divided by 3 * 10^18, leaving 36
  // threes.
  BigInteger n = Abs(a);
  n.MulAddSmall(kUnit, 0);
  n.MulAddSmall(kUnit, 0);
  if (a.IsNegative()) n = -n;
  return n / b;
}

}  // namespace

const BigInteger& PrecisionMultiplier(int64_t p) {
  CheckPrecision(p);
  return Consts().multipliers[static_cast<size_t>(p)];
}

void InitDecimals() {
  (void)Consts();
  (void)ErrEmptyDecimalStr();
  (void)ErrInvalidDecimalLength();
  (void)ErrInvalidDecimalStr();
  (void)ErrApproxRootNotConverged();
}

Dec Dec::FromScaled(BigInteger scaled) {
  Dec d;
  d.i_ = std::move(scaled);
  d.set_ = true;
  return d;
}

const BigInteger& Dec::Ref() const {
  RequireSet(set_);
  return i_;
}

Dec NewDec(int64_t i) { return NewDecWithPrec(i, 0); }
Dec NewDecWithPrec(int64_t i, int64_t prec) { return Dec::FromScaled(BigInteger(i) * PrecisionMultiplier(prec)); }
Dec NewDecFromBigIntWithPrec(const BigInteger& i, int64_t prec) {
  return Dec::FromScaled(i * PrecisionMultiplier(prec));
}
Dec NewDecFromIntWithPrec(const Int& i, int64_t prec) { return NewDecFromBigIntWithPrec(i.BigInt(), prec); }
Dec ZeroDec() { return Dec::FromScaled(0); }
Dec OneDec() { return Dec::FromScaled(P()); }
Dec SmallestDec() { return Dec::FromScaled(1); }

errors::Result<Dec> NewDecFromStr(std::string_view text) {
  if (text.empty()) return ErrEmptyDecimalStr();
  bool neg = false;
  if (text[0] == '-') {
    neg = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return ErrEmptyDecimalStr();

  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 2) return ErrInvalidDecimalStr();
  std::string_view int_part = parts[0], frac_part;
  if (parts.size() == 2) {
    frac_part = parts[1];
    if (int_part.empty() || frac_part.empty()) return ErrInvalidDecimalLength();
  }
  // Surplus fractional digits are an error rather than rounded away; this test also keeps the
  // padding count below from wrapping around.
  if (frac_part.size() > static_cast<size_t>(kPrecision))
    return errors::Error::New(
        "invalid precision; max: " + std::to_string(kPrecision) + ", got: " + std::to_string(frac_part.size()));

  // Padding the joined digits to 18 decimals yields the scaled integer directly: "1.5" becomes
  // "1", "5" and 17 zeros, which is 1.5 * 10^18.
  std::string joined;
  joined.reserve(int_part.size() + kPrecision);
  joined.append(int_part);
  joined.append(frac_part);
  joined.append(static_cast<size_t>(kPrecision) - frac_part.size(), '0');
  auto v = ParseDecimalDigits(joined);
  if (!v) return errors::Error::New("failed to set decimal string: " + joined);
  if (neg) *v = -*v;
  return Dec::FromScaled(std::move(*v));
}

Dec MustNewDecFromStr(std::string_view text) { return errors::Must(NewDecFromStr(text)); }

bool Dec::IsZero() const { return Ref().is_zero(); }
bool Dec::IsNegative() const { return Ref().sign() < 0; }
bool Dec::IsPositive() const { return Ref().sign() > 0; }
bool Dec::IsInteger() const {
  BigInteger q;
  return BigInteger::DivModSmall(Ref(), kUnit, &q) == 0;
}

bool DecEqual(const Dec& a, const Dec& b) {
  // Equal would throw on an unset operand, so the unset cases are settled first.
  if (a.IsNil() || b.IsNil()) return a.IsNil() == b.IsNil();
  return a.Equal(b);
}

bool Dec::Equal(const Dec& o) const { return Ref() == o.Ref(); }
bool Dec::GT(const Dec& o) const { return Ref() > o.Ref(); }
bool Dec::GTE(const Dec& o) const { return Ref() >= o.Ref(); }
bool Dec::LT(const Dec& o) const { return Ref() < o.Ref(); }
bool Dec::LTE(const Dec& o) const { return Ref() <= o.Ref(); }

Dec Dec::Neg() const { return FromScaled(-Ref()); }
Dec Dec::Abs() const { return FromScaled(bigint::Abs(Ref())); }
Dec Dec::Add(const Dec& o) const { return Bounded(Ref() + o.Ref()); }
Dec Dec::Sub(const Dec& o) const { return Bounded(Ref() - o.Ref()); }
// Two scaled factors give 36 fractional digits and the chop removes 18: for 1.5 * 1.5, 2.25 *
// 10^36 becomes 2.25 * 10^18.
Dec Dec::Mul(const Dec& o) const { return Bounded(ChopPrecisionAndRound(Ref() * o.Ref())); }
Dec Dec::MulTruncate(const Dec& o) const { return Bounded(ChopPrecisionAndTruncate(Ref() * o.Ref())); }
Dec Dec::MulInt(const Int& i) const { return Bounded(Ref() * i.BigInt()); }
Dec Dec::MulInt64(int64_t i) const { return Bounded(Ref() * i); }
Dec Dec::Quo(const Dec& o) const { return Bounded(ChopPrecisionAndRound(QuoIntermediate(Ref(), o.Ref()))); }
Dec Dec::QuoTruncate(const Dec& o) const { return Bounded(ChopPrecisionAndTruncate(QuoIntermediate(Ref(), o.Ref()))); }
Dec Dec::QuoRoundUp(const Dec& o) const { return Bounded(ChopPrecisionAndRoundUp(QuoIntermediate(Ref(), o.Ref()))); }
// Dividing by a non-zero integer cannot enlarge the magnitude, so the result needs no bound check.
Dec Dec::QuoInt(const Int& i) const {
  const BigInteger d = i.BigInt();
  RequireNonZero(d);
  return FromScaled(Ref() / d);
}
Dec Dec::QuoInt64(int64_t i) const {
  RequireNonZero(BigInteger(i));
  return FromScaled(Ref() / i);
}

// Squares repeatedly: d runs through x, x^2, x^4 while t collects the factors of odd steps. For n
// = 5, t becomes x, d reaches x^4 and the last line multiplies them. Each Mul rounds, so another
// order of multiplication can change the last digits.
Dec Dec::Power(uint64_t n) const {
  if (n == 0) return OneDec();
  Dec d = *this;
  Dec t = OneDec();
  for (uint64_t i = n; i > 1;) {
    if (i % 2 == 1) {
      t = t.Mul(d);
      i = (i - 1) / 2;
    } else {
      i /= 2;
    }
    d = d.Mul(d);
  }
  return d.Mul(t);
}

errors::Result<Dec> Dec::ApproxRoot(uint64_t root) const {
  // A negative value takes the root of its magnitude and negates it, for even roots too: the
  // square root of -4 comes out near -2.
  if (IsNegative()) {
    auto r = Neg().ApproxRoot(root);
    return {r.value.IsNil() ? r.value : r.value.Neg(), r.err};
  }
  if (root == 1 || IsZero() || Equal(OneDec())) return *this;
  if (root == 0) return OneDec();

  const Dec smallest = SmallestDec();
  const Int root_int = NewIntFromUint64(root);
  // Kept outside the try block so that the handler can return the last completed guess.
  Dec guess = OneDec();
  try {
    Dec delta = OneDec();
    for (int iter = 0; delta.Abs().GT(smallest); ++iter) {
      // Some small values make the rounded powers cycle; stop with the last
      // guess rather than spin for ever.
      if (iter == kApproxRootMaxIterations) return {guess, ErrApproxRootNotConverged()};
      Dec prev = guess.Power(root - 1);
      // A guess below one can round to zero when raised to root - 1, and Quo would then throw.
      if (prev.IsZero()) prev = smallest;
      // The step is (x / guess^(root - 1) - guess) / root. For x = 4 and root 2 the guesses go 1,
      // 2.5, 2.05, and the loop ends once a step is at most 10^-18 in size.
      delta = Quo(prev).Sub(guess).QuoInt(root_int);
      guess = guess.Add(delta);
    }
  } catch (const errors::Panic& p) {
    return {guess, p.Err() ? p.Err() : errors::Error::New("out of bounds")};
  }
  return guess;
}

errors::Result<Dec> Dec::ApproxSqrt() const { return ApproxRoot(2); }

int64_t Dec::RoundInt64() const {
  const BigInteger r = ChopPrecisionAndRound(Ref());
  if (!r.FitsInt64()) throw errors::Panic("Int64() out of bound");
  return r.ToInt64();
}
Int Dec::RoundInt() const { return NewIntFromBigInt(ChopPrecisionAndRound(Ref())); }
int64_t Dec::TruncateInt64() const {
  const BigInteger r = ChopPrecisionAndTruncate(Ref());
  if (!r.FitsInt64()) throw errors::Panic("Int64() out of bound");
  return r.ToInt64();
}
Int Dec::TruncateInt() const { return NewIntFromBigInt(ChopPrecisionAndTruncate(Ref())); }
Dec Dec::TruncateDec() const { return FromScaled(ChopPrecisionAndTruncate(Ref()) * P()); }

Dec Dec::Ceil() const {
  BigInteger q;
  const uint64_t r = BigInteger::DivModSmall(Ref(), kUnit, &q);
  // A negative value with a fraction keeps q: toward zero.
  if (r != 0 && !Ref().IsNegative()) q += 1;
  return FromScaled(q * P());
}

BigInteger Dec::BigInt() const { return Ref(); }

std::string Dec::String() const {
  if (!set_) return "<nil>";
  std::string digits = bigint::Abs(i_).str();
  std::string out;
  if (i_.sign() < 0) out += '-';
  const size_t prec = static_cast<size_t>(kPrecision);
  // A value below one has at most 18 digits and needs zeros after the point: scaled 5 prints as
  // "0.", 17 zeros and "5".
  if (digits.size() <= prec) {
    out += "0.";
    out.append(prec - digits.size(), '0');
    out += digits;
  } else {
    out.append(digits, 0, digits.size() - prec);
    out += '.';
    out.append(digits, digits.size() - prec, prec);
  }
  return out;
}

// An unset value is written as zero and therefore reads back as a set zero.
errors::Result<std::string> Dec::MarshalAmino() const { return set_ ? i_.str() : std::string("0"); }

// Takes the scaled integer, so "1" means 10^-18 here but one in UnmarshalJSON. On a syntax error
// the old value stays.
errors::Error Dec::UnmarshalAmino(std::string text) {
  auto v = ParseIntegerSyntax(text);
  if (!v) return errors::Error::New("invalid integer syntax: " + format::Quote(text));
  i_ = std::move(*v);
  set_ = true;
  return {};
}

std::string Dec::MarshalJSON() const { return json::Quote(set_ ? String() : std::string("0")); }

errors::Error Dec::UnmarshalJSON(std::string_view json) {
  // JSON null reads as the empty text, which the parse then refuses.
  auto s = json::IsNull(json) ? errors::Result<std::string>(std::string()) : json::ParseString(json);
  if (s.err) return s.err;
  auto d = NewDecFromStr(s.value);
  if (d.err) return d.err;
  *this = std::move(d.value);
  return {};
}

std::string Dec::MarshalYAML() const { return String(); }

}  // namespace zyx::sdk::types
