// The inverse mod p = 2^255 - 19 by Bernstein and Yang's division steps, in
// variable time: for public values only (a verification's final encoding),
// where it is several times cheaper than raising to p - 2.
//
// One division step on (delta, f, g), f odd:
//   g even:              (delta + 1, f, g / 2)
//   g odd, delta > 0:    (1 - delta, g, (g - f) / 2)
//   g odd, otherwise:    (delta + 1, f, (g + f) / 2)
// Started from (1, p, x) it reaches g = 0 with f = +-gcd(p, x) = +-1 for x
// not 0 mod p. Each step is a linear map of (f, g) over 2, so 62 steps are
// one matrix M of small integers with 2^62 (f', g') = M (f, g); the matrix
// needs only the low 64 bits of f and g, and is then applied to the full
// values. Beside them run d and e with f = d x and g = e x (mod p): the same
// matrix on (d, e), and the division by 2^62 made exact by adding a multiple
// of p. At the end x^-1 = +-d.
#include <bit>
#include <cstdint>

#include "libs/crypto/ed25519/edwards25519_ops.h"

namespace zyx::crypto::ed25519::edwards25519 {
namespace {

using i128 = __int128;

constexpr int kBatch = 62;
constexpr int64_t kMask62 = (int64_t{1} << 62) - 1;

// A signed integer in five limbs of 62 bits: the low four in [0, 2^62),
// the top one signed (value = sum l[i] 2^(62 i)).
struct Signed62 {
  int64_t l[5];
};

// p in that form.
constexpr Signed62 kP = {{kMask62 - 18, kMask62, kMask62, kMask62, 127}};

// p^-1 mod 2^64 by Newton's iteration (each round doubles the good bits).
constexpr uint64_t PInverse64() {
  const uint64_t p0 = ~uint64_t{18};  // p mod 2^64 = 2^64 - 19
  uint64_t inv = p0;
  for (int i = 0; i < 6; ++i) inv *= 2 - p0 * inv;
  return inv;
}
constexpr uint64_t kPInv = PInverse64();
static_assert(~uint64_t{18} * kPInv == 1);

struct Matrix {
  int64_t u, v, q, r;
};

// kBatch steps on the low bits of f and g; updates delta. Runs of even g
// are taken at once.
Matrix Steps(int64_t& delta, uint64_t f, uint64_t g) {
  uint64_t u = 1, v = 0, q = 0, r = 1;  // two's complement in uint64
  int left = kBatch;
  for (;;) {
    const int z = g == 0 ? left : std::min(std::countr_zero(g), left);
    g >>= z;
    u <<= z;
    v <<= z;
    delta += z;
    left -= z;
    if (left == 0) break;
    // g is odd: the step without a branch, whose direction is a coin
    // toss the predictor would lose half the time. m is all ones when
    // delta > 0 (swap and subtract), else zero (add).
    const uint64_t m = static_cast<uint64_t>((-delta) >> 63);
    const int64_t sm = static_cast<int64_t>(m);
    delta = 1 + ((delta ^ sm) - sm);
    const uint64_t nf = f ^ ((f ^ g) & m), nu = u ^ ((u ^ q) & m), nv = v ^ ((v ^ r) & m);
    g = (g + ((f ^ m) - m)) >> 1;
    q += (u ^ m) - m;
    r += (v ^ m) - m;
    f = nf;
    u = nu << 1;
    v = nv << 1;
    --left;
  }
  return Matrix{static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q), static_cast<int64_t>(r)};
}

// (a, b) = (M (a, b) + (ka, kb) p) / 2^62, where the multiples of p make
// the sums' low 62 bits zero (none are needed for f and g).
__attribute__((always_inline)) inline void Combine(const Matrix& m, Signed62& a, Signed62& b, int64_t ka, int64_t kb) {
  i128 ca = (i128)m.u * a.l[0] + (i128)m.v * b.l[0] + (i128)ka * kP.l[0];
  i128 cb = (i128)m.q * a.l[0] + (i128)m.r * b.l[0] + (i128)kb * kP.l[0];
  ca >>= kBatch;
  cb >>= kBatch;
  for (int i = 1; i < 5; ++i) {
    ca += (i128)m.u * a.l[i] + (i128)m.v * b.l[i] + (i128)ka * kP.l[i];
    cb += (i128)m.q * a.l[i] + (i128)m.r * b.l[i] + (i128)kb * kP.l[i];
    a.l[i - 1] = static_cast<int64_t>(ca) & kMask62;
    b.l[i - 1] = static_cast<int64_t>(cb) & kMask62;
    ca >>= kBatch;
    cb >>= kBatch;
  }
  a.l[4] = static_cast<int64_t>(ca);
  b.l[4] = static_cast<int64_t>(cb);
}

// (f, g) = M (f, g) / 2^62, exactly.
void ApplyFG(const Matrix& m, Signed62& f, Signed62& g) { Combine(m, f, g, 0, 0); }

// The multiple of p that makes the low 62 bits of `low` + k p zero, with
// k in [-2^61, 2^61).
int64_t PMultiple(uint64_t low) {
  uint64_t k = (0 - low * kPInv) & static_cast<uint64_t>(kMask62);
  int64_t s = static_cast<int64_t>(k);
  if (s >= (int64_t{1} << 61)) s -= int64_t{1} << 62;
  return s;
}

bool IsNegative(const Signed62& a) { return a.l[4] < 0; }

// a + sign p for sign +-1, limbs carried back into form.
Signed62 AddP(const Signed62& a, int64_t sign) {
  Signed62 r;
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    c += a.l[i] + sign * kP.l[i];
    r.l[i] = c & kMask62;
    c >>= kBatch;
  }
  r.l[4] = a.l[4] + sign * kP.l[4] + c;
  return r;
}

// (d, e) = M (d, e) / 2^62 mod p, with |d|, |e| <= p kept: the sums are
// below 1.5 p in magnitude before one correction by p.
void ApplyDE(const Matrix& m, Signed62& d, Signed62& e) {
  const int64_t md = PMultiple(static_cast<uint64_t>(m.u) * static_cast<uint64_t>(d.l[0]) +
                               static_cast<uint64_t>(m.v) * static_cast<uint64_t>(e.l[0]));
  const int64_t me = PMultiple(static_cast<uint64_t>(m.q) * static_cast<uint64_t>(d.l[0]) +
                               static_cast<uint64_t>(m.r) * static_cast<uint64_t>(e.l[0]));
  Combine(m, d, e, md, me);
  for (Signed62* a : {&d, &e}) {
    if (const Signed62 t = AddP(*a, -1); !IsNegative(t)) {
      *a = t;
    } else if (const Signed62 t2 = AddP(*a, 1); IsNegative(t2)) {
      *a = t2;
    }
  }
}

Signed62 Negated(const Signed62& a) {
  Signed62 r;
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    c -= a.l[i];
    r.l[i] = c & kMask62;
    c >>= kBatch;
  }
  r.l[4] = c - a.l[4];
  return r;
}

bool IsZero(const Signed62& a) { return (a.l[0] | a.l[1] | a.l[2] | a.l[3] | a.l[4]) == 0; }

bool IsOne(const Signed62& a, int64_t sign) {
  // +1 is {1, 0, 0, 0, 0}; -1 is {2^62 - 1, ..., 2^62 - 1, -1}.
  if (sign > 0) return a.l[0] == 1 && (a.l[1] | a.l[2] | a.l[3] | a.l[4]) == 0;
  return a.l[0] == kMask62 && a.l[1] == kMask62 && a.l[2] == kMask62 && a.l[3] == kMask62 && a.l[4] == -1;
}

Signed62 FromBytes62(const std::array<uint8_t, 32>& b) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = Load64(b.data() + 8 * i);
  return Signed62{{static_cast<int64_t>(w[0] & kMask62), static_cast<int64_t>(((w[0] >> 62) | (w[1] << 2)) & kMask62),
                   static_cast<int64_t>(((w[1] >> 60) | (w[2] << 4)) & kMask62),
                   static_cast<int64_t>(((w[2] >> 58) | (w[3] << 6)) & kMask62), static_cast<int64_t>(w[3] >> 56)}};
}

// a in [0, p) to a field element.
Fe ToFe(const Signed62& a) {
  uint64_t l[5];
  for (int i = 0; i < 5; ++i) l[i] = static_cast<uint64_t>(a.l[i]);
  uint8_t b[32];
  Store64(b, l[0] | (l[1] << 62));
  Store64(b + 8, (l[1] >> 2) | (l[2] << 60));
  Store64(b + 16, (l[2] >> 4) | (l[3] << 58));
  Store64(b + 24, (l[3] >> 6) | (l[4] << 56));
  return FeFromBytes(b);
}

}  // namespace

Fe InvertVartime(const Fe& z) {
  Signed62 f = kP, g = FromBytes62(FeToBytes(z));
  Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}};
  int64_t delta = 1;
  // About 600 steps on average, 738 at most for 256-bit inputs: the bound
  // is a guard that never trips.
  for (int batch = 0; batch < 20 && !IsZero(g); ++batch) {
    const Matrix m = Steps(delta, static_cast<uint64_t>(f.l[0]), static_cast<uint64_t>(g.l[0]));
    ApplyFG(m, f, g);
    ApplyDE(m, d, e);
  }
  if (!IsZero(g)) return Invert(z);
  if (IsOne(f, -1)) {
    d = Negated(d);
  } else if (!IsOne(f, 1)) {
    return FeZero();  // x = 0 mod p, whose "inverse" 0^(p-2) is 0
  }
  // d is within (-2p, 2p); brought into [0, p).
  while (IsNegative(d)) d = AddP(d, 1);
  for (Signed62 t = AddP(d, -1); !IsNegative(t); t = AddP(d, -1)) d = t;
  return ToFe(d);
}

}  // namespace zyx::crypto::ed25519::edwards25519
