// `Dec`: a decimal with exactly 18 fractional digits, held as an integer
// scaled by 10^18. Addition and subtraction are exact; products and
// quotients round half to even, with truncating and rounding-up variants.
// The bounded operations throw errors::Panic("Int overflow") when the scaled
// result needs more than 315 bits; constructors and decoders do not bound,
// so a stored oversized value stays readable until it is computed with.
//
// Text form: always 18 fractional digits ("1.500000000000000000"). The
// amino binary form is the scaled integer's decimal text; the JSON form is
// the text form in a JSON string. An unset Dec prints "<nil>" and encodes
// as "0".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/types/int.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::types {

inline constexpr int64_t kPrecision = 18;
inline constexpr unsigned kMaxDecBits = 315;
// Iterations after which ApproxRoot gives up and returns its last guess.
inline constexpr int kApproxRootMaxIterations = 300;

ZYX_SENTINEL(ErrEmptyDecimalStr, "decimal string cannot be empty")
ZYX_SENTINEL(ErrInvalidDecimalLength, "invalid decimal length")
ZYX_SENTINEL(ErrInvalidDecimalStr, "invalid decimal string")
// ApproxRoot did not settle within kApproxRootMaxIterations steps.
ZYX_SENTINEL(ErrApproxRootNotConverged, "approximate root did not converge")

class Dec {
 public:
  Dec() = default;  // unset

  bool IsNil() const noexcept { return !set_; }
  bool IsZero() const;
  bool IsNegative() const;
  bool IsPositive() const;
  bool IsInteger() const;

  bool Equal(const Dec& o) const;
  bool GT(const Dec& o) const;
  bool GTE(const Dec& o) const;
  bool LT(const Dec& o) const;
  bool LTE(const Dec& o) const;

  Dec Neg() const;
  Dec Abs() const;
  Dec Add(const Dec& o) const;
  Dec Sub(const Dec& o) const;
  Dec Mul(const Dec& o) const;          // half to even
  Dec MulTruncate(const Dec& o) const;  // toward zero
  Dec MulInt(const Int& i) const;
  Dec MulInt64(int64_t i) const;
  Dec Quo(const Dec& o) const;          // half to even
  Dec QuoTruncate(const Dec& o) const;  // toward zero
  Dec QuoRoundUp(const Dec& o) const;   // toward plus infinity
  Dec QuoInt(const Int& i) const;       // toward zero, unbounded
  Dec QuoInt64(int64_t i) const;
  Dec Power(uint64_t n) const;
  // Newton's approximation of the root-th root. Returns the last guess with
  // "out of bounds" (or the raised error) when an overflow stops it, and
  // with ErrApproxRootNotConverged when the guesses do not settle.
  zyx::errors::Result<Dec> ApproxRoot(uint64_t root) const;
  zyx::errors::Result<Dec> ApproxSqrt() const;

  int64_t RoundInt64() const;
  Int RoundInt() const;
  int64_t TruncateInt64() const;
  Int TruncateInt() const;
  Dec TruncateDec() const;
  Dec Ceil() const;

  // The scaled integer (value times 10^18); a copy.
  BigInteger BigInt() const;

  std::string String() const;  // "<nil>" when unset
  zyx::errors::Result<std::string> MarshalAmino() const;
  zyx::errors::Error UnmarshalAmino(std::string text);
  std::string MarshalJSON() const;
  zyx::errors::Error UnmarshalJSON(std::string_view json);
  std::string MarshalYAML() const;

  // Internal: a Dec over an already scaled integer (no bound check).
  static Dec FromScaled(BigInteger scaled);

 private:
  const BigInteger& Ref() const;  // requires a set value

  BigInteger i_;
  bool set_ = false;
};

// Equality that also holds between two unset values (and never between an
// unset and a set one).
bool DecEqual(const Dec& a, const Dec& b);

Dec NewDec(int64_t i);
Dec NewDecWithPrec(int64_t i, int64_t prec);
Dec NewDecFromBigIntWithPrec(const BigInteger& i, int64_t prec);
Dec NewDecFromIntWithPrec(const Int& i, int64_t prec);
zyx::errors::Result<Dec> NewDecFromStr(std::string_view text);
Dec MustNewDecFromStr(std::string_view text);
Dec ZeroDec();
Dec OneDec();
Dec SmallestDec();

// 10^(18 - p) for p in 0..18; p above 18 is fatal.
const BigInteger& PrecisionMultiplier(int64_t p);

// Builds the decimal constants, the error values and the precision
// multipliers; idempotent (the amount types' start-up calls it).
void InitDecimals();

}  // namespace zyx::sdk::types

template <>
struct zyx::format::Formatter<zyx::sdk::types::Dec> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::types::Dec& v) { out += v.String(); }
  static std::string TypeName() { return "types.Dec"; }
};
