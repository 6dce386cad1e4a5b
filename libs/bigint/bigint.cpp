/*
 * Implements signed big-integer arithmetic by keeping the sign and the limb count here and handing
 * the digit work to the `limbs` functions. Operations that can grow a value reserve room first,
 * let the kernel write there, set `size_` to the widest possible result and finish with Trim. Trim
 * restores the two rules that comparison and the size tests rely on: no zero limb on top and no
 * negative zero. Inline limbs and the heap pointer share memory and are told apart by `cap_`
 * alone, so storage and `cap_` must change together.
 */
#include "libs/bigint/bigint.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace zyx::bigint {

namespace L = limbs;

BigInt::BigInt(int64_t v) : BigInt() {
  if (v == 0) return;
  neg_ = v < 0;
  // Negates in unsigned arithmetic because -INT64_MIN does not fit in int64_t: the cast gives
  // 2^63, and ~2^63 + 1 is 2^63 again, the right magnitude.
  small_[0] = neg_ ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  size_ = 1;
}

BigInt::BigInt(uint64_t v) : BigInt() {
  if (v == 0) return;
  small_[0] = v;
  size_ = 1;
}

BigInt::BigInt(std::string_view text) : BigInt() {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and Parse then rejects the
  // 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Parse accepts a sign of its own, so a second one is refused here; otherwise "+-1" or "0x-1"
  // would pass.
  if (s.empty() || s[0] == '+' || s[0] == '-') throw std::invalid_argument("bad integer text: " + std::string(text));
  auto v = Parse(s, base);
  if (!v) throw std::invalid_argument("bad integer text: " + std::string(text));
  *this = std::move(*v);
  if (neg) *this = -*this;
}

BigInt BigInt::FromLimbs(const Limb* limbs, size_t n, bool negative) {
  BigInt r;
  // Normalising first lets callers pass padded arrays; an all-zero input gives plain zero whatever
  // `negative` says.
  n = L::Normalized(limbs, n);
  if (n == 0) return r;
  std::memcpy(r.Reserve(n, 0), limbs, n * sizeof(Limb));
  r.size_ = static_cast<uint32_t>(n);
  r.neg_ = negative;
  return r;
}

std::optional<BigInt> BigInt::Parse(std::string_view text, unsigned base) {
  if (base < 2 || base > 36) return std::nullopt;
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  BigInt v;
  // Digits gather in `chunk` while `scale` holds base^(digits gathered), so the big number is
  // multiplied once per chunk, not once per digit. In base 10, "123" gives chunk 123 and scale
  // 1000.
  Limb chunk = 0, scale = 1;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    chunk = chunk * base + d;
    scale *= base;
    // Before each digit `scale` is at most 2^56 and `base` at most 36, so neither `scale` nor the
    // smaller `chunk` can overflow a limb. Base 10 flushes after 17 digits.
    if (scale > (Limb{1} << 56)) {
      v.MulAddSmall(scale, chunk);
      chunk = 0, scale = 1;
    }
  }
  if (scale != 1) v.MulAddSmall(scale, chunk);
  if (neg && !v.is_zero()) v.neg_ = true;
  return v;
}

BigInt::BigInt(const BigInt& o) : BigInt() {
  if (o.size_ == 0) return;
  std::memcpy(Reserve(o.size_, 0), o.data(), o.size_ * sizeof(Limb));
  size_ = o.size_;
  neg_ = o.neg_;
}

BigInt::BigInt(BigInt&& o) noexcept : size_(o.size_), cap_(o.cap_), neg_(o.neg_) {
  if (o.cap_ > kInlineLimbs) {
    heap_ = o.heap_;
    // Puts the source back on inline storage, so its destructor does not free the array that now
    // belongs to this object.
    o.cap_ = kInlineLimbs;
  } else {
    std::memcpy(small_, o.small_, size_ * sizeof(Limb));
  }
  o.size_ = 0;
  o.neg_ = false;
}

BigInt& BigInt::operator=(const BigInt& o) {
  if (this == &o) return *this;
  // Reserve runs before any field changes, so a failed allocation leaves the old value intact.
  std::memcpy(Reserve(o.size_, 0), o.data(), o.size_ * sizeof(Limb));
  size_ = o.size_;
  neg_ = o.neg_;
  return *this;
}

BigInt& BigInt::operator=(BigInt&& o) noexcept {
  if (this == &o) return *this;
  if (o.cap_ > kInlineLimbs) {
    if (cap_ > kInlineLimbs) delete[] heap_;
    heap_ = o.heap_;
    cap_ = o.cap_;
    o.cap_ = kInlineLimbs;
  } else {
    // Fits in whatever storage this one has.
    std::memcpy(data(), o.small_, o.size_ * sizeof(Limb));
  }
  size_ = o.size_;
  neg_ = o.neg_;
  o.size_ = 0;
  o.neg_ = false;
  return *this;
}

BigInt::~BigInt() {
  if (cap_ > kInlineLimbs) delete[] heap_;
}

// Grows to at least twice the capacity so that repeated growth, as in Parse, stays cheap: asking
// for 7 limbs from inline storage gives max(7, 12) = 12. Pointers taken from data() earlier are
// invalid once it has grown.
BigInt::Limb* BigInt::Reserve(size_t n, size_t keep) {
  if (n <= cap_) return data();
  size_t cap = std::max<size_t>(n, size_t{cap_} * 2);
  if (cap > std::numeric_limits<uint32_t>::max()) throw std::length_error("integer too large");
  Limb* p = new Limb[cap];
  // The copy must come before `heap_` is set: the pointer overlays `small_` and would overwrite
  // the inline limbs.
  std::memcpy(p, data(), keep * sizeof(Limb));
  if (cap_ > kInlineLimbs) delete[] heap_;
  heap_ = p;
  cap_ = static_cast<uint32_t>(cap);
  return p;
}

void BigInt::Trim() noexcept {
  size_ = static_cast<uint32_t>(L::Normalized(data(), size_));
  if (size_ == 0) neg_ = false;
}

unsigned BigInt::BitLen() const noexcept { return L::BitLen(data(), size_); }

bool BigInt::TestBit(unsigned i) const noexcept {
  const size_t limb = i / 64;
  return limb < size_ && ((data()[limb] >> (i % 64)) & 1);
}

bool BigInt::FitsInt64() const noexcept {
  if (size_ == 0) return true;
  if (size_ > 1) return false;
  const Limb m = data()[0];
  // The negative range reaches one further: magnitude 2^63 fits as INT64_MIN but not as a positive
  // value.
  return neg_ ? m <= (Limb{1} << 63) : m < (Limb{1} << 63);
}

bool BigInt::FitsUint64() const noexcept { return !neg_ && size_ <= 1; }

int64_t BigInt::ToInt64() const noexcept {
  const Limb m = ToUint64();
  return neg_ ? static_cast<int64_t>(~m + 1) : static_cast<int64_t>(m);
}

uint64_t BigInt::ToUint64() const noexcept { return size_ == 0 ? 0 : data()[0]; }

std::string BigInt::str() const {
  std::string digits = L::ToDecimal(data(), size_);
  return neg_ ? "-" + digits : digits;
}

BigInt BigInt::operator-() const {
  BigInt r(*this);
  if (r.size_ != 0) r.neg_ = !r.neg_;
  return r;
}

// Flips the sign of `o` when subtracting, then adds or subtracts magnitudes depending on whether
// the signs agree. For 5 - 8 the signs differ after the flip and 8 is larger, so 8 - 5 = 3 takes
// the flipped sign and gives -3.
void BigInt::AddMagnitude(const BigInt& o, bool negate_o) {
  const bool o_neg = negate_o ? !o.neg_ : o.neg_;
  if (o.size_ == 0) return;
  if (size_ == 0) {
    *this = o;
    neg_ = o_neg;
    return;
  }
  if (neg_ == o_neg) {
    const size_t n = std::max(size_, o.size_);
    Limb* d = Reserve(n + 1, size_);
    // The kernel reads all n limbs of `d`, so those above the old size must be zero. The extra
    // limb takes the carry.
    std::fill(d + size_, d + n + 1, Limb{0});
    const Limb* od = o.data();
    d[n] = L::Add(d, d, n, od, o.size_);
    size_ = static_cast<uint32_t>(n + 1);
    Trim();
    return;
  }
  // Opposite signs: subtract the smaller magnitude from the larger.
  const int c = L::Compare(data(), size_, o.data(), o.size_);
  if (c == 0) {
    size_ = 0;
    neg_ = false;
    return;
  }
  if (c > 0) {
    Limb* d = data();
    L::Sub(d, d, size_, o.data(), o.size_);
  } else {
    // The current limbs are kept because they are the number being subtracted.
    Limb* d = Reserve(o.size_, size_);
    L::Sub(d, o.data(), o.size_, d, size_);  // d = o - d, in place
    size_ = o.size_;
    neg_ = o_neg;
  }
  Trim();
}

BigInt& BigInt::operator+=(const BigInt& o) {
  if (this == &o) return *this <<= 1;
  AddMagnitude(o, false);
  return *this;
}

BigInt& BigInt::operator-=(const BigInt& o) {
  if (this == &o) return *this = BigInt();
  AddMagnitude(o, true);
  return *this;
}

BigInt operator*(const BigInt& a, const BigInt& b) {
  BigInt r;
  if (a.is_zero() || b.is_zero()) return r;
  const size_t n = a.size() + b.size();
  // The product needs its own buffer, since L::Mul clears its output before reading the operands;
  // up to six limbs fit on the stack.
  if (n <= BigInt::kInlineLimbs) {
    BigInt::Limb tmp[BigInt::kInlineLimbs];
    L::Mul(tmp, a.limbs(), a.size(), b.limbs(), b.size());
    return BigInt::FromLimbs(tmp, n, a.IsNegative() != b.IsNegative());
  }
  std::vector<BigInt::Limb> tmp(n);
  L::Mul(tmp.data(), a.limbs(), a.size(), b.limbs(), b.size());
  return BigInt::FromLimbs(tmp.data(), n, a.IsNegative() != b.IsNegative());
}

BigInt& BigInt::operator*=(const BigInt& o) { return *this = *this * o; }

void BigInt::MulAddSmall(Limb m, Limb c) {
  Limb* d = Reserve(size_ + 1, size_);
  // Works for zero too: no limb is multiplied and `c` itself comes back as the carry.
  d[size_] = L::MulAddSmall(d, size_, m, c);
  ++size_;
  Trim();
}

BigInt::Limb BigInt::DivModSmall(const BigInt& a, Limb d, BigInt* q) {
  if (d == 0) throw std::domain_error("division by zero");
  if (a.size_ == 0) {
    *q = BigInt();
    return 0;
  }
  const bool neg = a.neg_;
  // Divides inside `q`, which may be `a` itself. Unlike in DivMod, `q` must not be null.
  if (q != &a) *q = a;
  Limb* qd = q->data();
  const Limb rem = L::DivSmall(qd, qd, q->size_, d);
  q->neg_ = neg;
  q->Trim();
  return rem;
}

void BigInt::DivMod(const BigInt& a, const BigInt& b, BigInt* q, BigInt* r) {
  if (b.is_zero()) throw std::domain_error("division by zero");
  // Signs are read before any output is written, because `q` or `r` may be one of the operands.
  const bool qneg = a.neg_ != b.neg_;
  const bool rneg = a.neg_;
  if (L::Compare(a.data(), a.size_, b.data(), b.size_) < 0) {
    BigInt rem = a;
    if (q) *q = BigInt();
    if (r) *r = std::move(rem);
    return;
  }
  // The limb kernel needs a divisor of two limbs or more. DivModSmall divides by |b|, so the signs
  // are set here: -7 / 2 gives 3 and 1, which become -3 and -1.
  if (b.size_ == 1) {
    BigInt qq;
    const Limb rem = DivModSmall(a, b.data()[0], &qq);
    qq.neg_ = qq.size_ != 0 && qneg;
    if (q) *q = std::move(qq);
    if (r) {
      *r = BigInt(rem);
      if (rneg && rem != 0) r->neg_ = true;
    }
    return;
  }
  const size_t an = a.size_, bn = b.size_;
  BigInt qq, rr;
  Limb* qd = qq.Reserve(an - bn + 1, 0);
  Limb* rd = rr.Reserve(bn, 0);
  L::DivMod(qd, rd, a.data(), an, b.data(), bn);
  qq.size_ = static_cast<uint32_t>(an - bn + 1);
  qq.neg_ = qneg;
  qq.Trim();
  rr.size_ = static_cast<uint32_t>(bn);
  rr.neg_ = rneg;
  rr.Trim();
  if (q) *q = std::move(qq);
  if (r) *r = std::move(rr);
}

BigInt& BigInt::operator/=(const BigInt& o) {
  BigInt q;
  DivMod(*this, o, &q, nullptr);
  return *this = std::move(q);
}

BigInt& BigInt::operator%=(const BigInt& o) {
  BigInt r;
  DivMod(*this, o, nullptr, &r);
  return *this = std::move(r);
}

BigInt& BigInt::operator<<=(unsigned n) {
  if (size_ == 0 || n == 0) return *this;
  const size_t limbs = n / 64, bits = n % 64;
  const size_t old = size_;
  Limb* d = Reserve(old + limbs + 1, old);
  d[old + limbs] = 0;
  if (bits == 0) {
    std::memmove(d + limbs, d, old * sizeof(Limb));
  } else {
    // Runs from the top limb down so that each limb is read before it is overwritten. For n = 68,
    // limbs = 1 and bits = 4: d[i] sends its top 4 bits to d[i + 2] and the rest to d[i + 1].
    // Whole-limb shifts are handled apart because a shift by 64 is undefined.
    for (size_t i = old; i-- > 0;) {
      d[i + limbs + 1] |= d[i] >> (64 - bits);
      d[i + limbs] = d[i] << bits;
    }
  }
  std::fill(d, d + limbs, Limb{0});
  size_ = static_cast<uint32_t>(old + limbs + 1);
  Trim();
  return *this;
}

// Dropping magnitude bits rounds negative values toward zero: -5 >> 1 gives -2, where an
// arithmetic shift gives -3.
BigInt& BigInt::operator>>=(unsigned n) {
  const size_t limbs = n / 64, bits = n % 64;
  if (limbs >= size_) {
    size_ = 0;
    neg_ = false;
    return *this;
  }
  Limb* d = data();
  const size_t left = size_ - limbs;
  for (size_t i = 0; i < left; ++i) {
    Limb v = d[i + limbs] >> bits;
    if (bits != 0 && i + limbs + 1 < size_) v |= d[i + limbs + 1] << (64 - bits);
    d[i] = v;
  }
  size_ = static_cast<uint32_t>(left);
  Trim();
  return *this;
}

int Compare(const BigInt& a, const BigInt& b) noexcept {
  // Relies on zero never carrying a minus sign. Between two negatives the larger magnitude is the
  // smaller number, hence the flipped result below.
  if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
  const int c = L::Compare(a.data(), a.size_, b.data(), b.size_);
  return a.neg_ ? -c : c;
}

BigInt operator+(BigInt a, const BigInt& b) { return a += b; }
BigInt operator-(BigInt a, const BigInt& b) { return a -= b; }
BigInt operator/(const BigInt& a, const BigInt& b) {
  BigInt q;
  BigInt::DivMod(a, b, &q, nullptr);
  return q;
}
BigInt operator%(const BigInt& a, const BigInt& b) {
  BigInt r;
  BigInt::DivMod(a, b, nullptr, &r);
  return r;
}
BigInt operator<<(BigInt a, unsigned n) { return a <<= n; }
BigInt operator>>(BigInt a, unsigned n) { return a >>= n; }
BigInt Abs(BigInt a) { return a.IsNegative() ? -a : a; }

std::ostream& operator<<(std::ostream& os, const BigInt& v) { return os << v.str(); }

}  // namespace zyx::bigint
