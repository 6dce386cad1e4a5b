/*
 * Does unsigned arithmetic as loops over limb arrays, passing a carry, borrow or remainder from
 * one limb to the next. Products and two-limb dividends are held in 128-bit integers, whose halves
 * become the stored limb and the carry. Array sizes and nonzero divisors are preconditions left to
 * the caller. DivMod and ToDecimal work on scratch copies, so their inputs stay intact.
 */
#include "libs/bigint/limbs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zyx::bigint::limbs {

namespace {

using u128 = unsigned __int128;

inline Limb Lo(u128 v) { return static_cast<Limb>(v); }
inline Limb Hi(u128 v) { return static_cast<Limb>(v >> 64); }

// Scratch limbs on the stack for the common sizes, on the heap beyond.
class Scratch {
 public:
  // `heap_` must stay declared before `p_`, since members are built in that order and this
  // initialiser resizes it. `p_` may point into the object itself, so an instance has to stay
  // where it was created.
  explicit Scratch(size_t n) : p_(n <= kStack ? stack_ : (heap_.resize(n), heap_.data())) {}
  Limb* data() { return p_; }

 private:
  static constexpr size_t kStack = 24;
  Limb stack_[kStack];
  std::vector<Limb> heap_;
  Limb* p_;
};

}  // namespace

size_t Normalized(const Limb* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

unsigned BitLen(const Limb* a, size_t n) {
  n = Normalized(a, n);
  if (n == 0) return 0;
  // The zero case has returned already, as __builtin_clzll is undefined for 0. Limbs {0, 1} give
  // 64 + (64 - 63) = 65.
  return static_cast<unsigned>((n - 1) * 64 + (64 - __builtin_clzll(a[n - 1])));
}

int Compare(const Limb* a, size_t an, const Limb* b, size_t bn) {
  if (an != bn) return an < bn ? -1 : 1;
  for (size_t i = an; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Limb Add(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  Limb carry = 0;
  size_t i = 0;
  for (; i < bn; ++i) {
    const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = Lo(s);
    carry = Hi(s);
  }
  for (; i < an; ++i) {
    const Limb s = a[i] + carry;
    // The sum wraps only when a[i] is all ones and the carry is 1; it is then 0, which is less
    // than the carry.
    carry = s < carry ? 1 : 0;
    r[i] = s;
  }
  return carry;
}

void Sub(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  Limb borrow = 0;
  size_t i = 0;
  for (; i < bn; ++i) {
    // Both limbs are read before r[i] is written, which is what lets `r` be either input.
    const Limb x = a[i], y = b[i];
    const Limb d = x - y - borrow;
    // Tests x < y + borrow without forming the sum, which would wrap for an all-ones `y`.
    borrow = (x < y || (x == y && borrow)) ? 1 : 0;
    r[i] = d;
  }
  for (; i < an; ++i) {
    const Limb x = a[i];
    r[i] = x - borrow;
    borrow = (x < borrow) ? 1 : 0;
  }
}

void Mul(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  std::fill(r, r + an + bn, Limb{0});
  for (size_t i = 0; i < an; ++i) {
    Limb carry = 0;
    const Limb x = a[i];
    // Skipping the row is correct because earlier rows never reach r[i + bn], which still holds
    // its initial zero.
    if (x == 0) continue;
    for (size_t j = 0; j < bn; ++j) {
      // The largest case, (2^64 - 1)^2 + 2 * (2^64 - 1), equals 2^128 - 1 and just fits.
      const u128 t = static_cast<u128>(x) * b[j] + r[i + j] + carry;
      r[i + j] = Lo(t);
      carry = Hi(t);
    }
    r[i + bn] = carry;
  }
}

Limb MulAddSmall(Limb* a, size_t n, Limb m, Limb c) {
  Limb carry = c;
  for (size_t i = 0; i < n; ++i) {
    const u128 t = static_cast<u128>(a[i]) * m + carry;
    a[i] = Lo(t);
    carry = Hi(t);
  }
  return carry;
}

Limb DivSmall(Limb* q, const Limb* a, size_t n, Limb d) {
  Limb rem = 0;
  for (size_t i = n; i-- > 0;) {
    // `rem` is below `d` here, so the quotient fits in one limb.
    const u128 cur = (static_cast<u128>(rem) << 64) | a[i];
    q[i] = static_cast<Limb>(cur / d);
    rem = static_cast<Limb>(cur % d);
  }
  return rem;
}

// Knuth's algorithm D (TAOCP 4.3.1) on 64-bit digits.
void DivMod(Limb* q, Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn) {
  const int s = __builtin_clzll(b[bn - 1]);
  Scratch vs(bn), us(an + 1);
  Limb* v = vs.data();
  Limb* u = us.data();
  // Normalise: shift both so the divisor's top bit is set.
  if (s == 0) {
    std::memcpy(v, b, bn * sizeof(Limb));
    std::memcpy(u, a, an * sizeof(Limb));
    u[an] = 0;
  } else {
    for (size_t i = bn - 1; i > 0; --i) v[i] = (b[i] << s) | (b[i - 1] >> (64 - s));
    v[0] = b[0] << s;
    u[an] = a[an - 1] >> (64 - s);
    for (size_t i = an - 1; i > 0; --i) u[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    u[0] = a[0] << s;
  }
  const Limb vtop = v[bn - 1], vnext = v[bn - 2];
  for (size_t j = an - bn + 1; j-- > 0;) {
    // Estimate the quotient digit from the top two limbs, then correct it.
    const u128 num = (static_cast<u128>(u[j + bn]) << 64) | u[j + bn - 1];
    u128 qhat = num / vtop;
    u128 rhat = num % vtop;
    // The estimate can be wider than a limb; testing that first also keeps qhat * vnext within 128
    // bits. Once `rhat` outgrows a limb the second test can no longer hold, so the loop stops
    // before the shift loses bits.
    while (qhat > ~Limb{0} || qhat * vnext > ((rhat << 64) | u[j + bn - 2])) {
      --qhat;
      rhat += vtop;
      if (rhat > ~Limb{0}) break;
    }
    // Multiply and subtract.
    Limb borrow = 0, carry = 0;
    for (size_t i = 0; i < bn; ++i) {
      const u128 p = qhat * v[i] + carry;
      carry = Hi(p);
      const Limb plo = Lo(p);
      const Limb x = u[i + j];
      const Limb d = x - plo - borrow;
      borrow = (x < plo || (x == plo && borrow)) ? 1 : 0;
      u[i + j] = d;
    }
    const Limb top = u[j + bn];
    u[j + bn] = top - carry - borrow;
    const bool negative = top < carry || (top == carry && borrow);
    Limb qd = static_cast<Limb>(qhat);
    if (negative) {
      // The estimate was one too large: add the divisor back.
      --qd;
      Limb c = 0;
      for (size_t i = 0; i < bn; ++i) {
        const u128 t = static_cast<u128>(u[i + j]) + v[i] + c;
        u[i + j] = Lo(t);
        c = Hi(t);
      }
      // This carry cancels the wrap below zero left by the subtraction.
      u[j + bn] += c;
    }
    q[j] = qd;
  }
  // Unnormalise the remainder.
  if (s == 0) {
    std::memcpy(r, u, bn * sizeof(Limb));
  } else {
    for (size_t i = 0; i < bn - 1; ++i) r[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
    r[bn - 1] = u[bn - 1] >> s;
  }
}

std::string ToDecimal(const Limb* a, size_t n) {
  n = Normalized(a, n);
  if (n == 0) return "0";
  constexpr Limb kChunk = 10000000000000000000ull;  // 10^19
  Scratch work(n);
  Limb* w = work.data();
  std::memcpy(w, a, n * sizeof(Limb));
  std::string out;
  out.reserve(n * 20);
  char buf[20];
  while (n > 0) {
    Limb rem = DivSmall(w, w, n, kChunk);
    n = Normalized(w, n);
    // Chunks below the top are padded to 19 digits; written reversed.
    int k = 0;
    do {
      buf[k++] = static_cast<char>('0' + rem % 10);
      rem /= 10;
    } while (rem != 0);
    // For 10^19 + 7 the chunks are 7 and then 1. The 7 needs 18 zeros after it, or the reversed
    // text would read "17".
    if (n > 0)
      while (k < 19) buf[k++] = '0';
    out.append(buf, static_cast<size_t>(k));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace zyx::bigint::limbs
