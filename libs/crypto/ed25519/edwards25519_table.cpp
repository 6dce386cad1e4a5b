#include "libs/crypto/ed25519/edwards25519_table.h"

#include <cstring>
#include <vector>

#include "libs/crypto/ed25519/edwards25519_ops.h"

namespace zyx::crypto::ed25519::edwards25519 {
namespace {

// A scalar below 2^255 is cut into 16 stripes of 16 bit positions: the
// digit at position 16 j + i multiplies row j's point 2^(16 j) P, and the
// loop over i from 15 down to 0 doubles once between positions, so all
// rows share the 15 doublings.
constexpr int kSpacing = 16;
constexpr int kRows = 256 / kSpacing;
// Digits of the key's scalar: odd, below 2^(kKeyWidth - 1) in magnitude,
// one in kKeyWidth + 1 positions on average; a row holds their 16 values.
constexpr int kKeyWidth = 6;
constexpr int kKeyEntries = 1 << (kKeyWidth - 2);
// The same for B, whose one table may be larger.
constexpr int kBaseWidth = 8;
constexpr int kBaseEntries = 1 << (kBaseWidth - 2);

// An affine point prepared for a mixed addition: (y + x, y - x, 2d x y).
struct Niels {
  Fe ypx, ymx, xy2d;
};

// p + q or p - q; T only when `kNeedT` (another addition follows: a
// doubling and the encoding read no T).
template <bool kNeedT = true>
__attribute__((always_inline)) inline Point AddNiels(const Point& p, const Niels& q, bool subtract) {
  const Fe a = Mul(SubLoose(p.Y, p.X), subtract ? q.ypx : q.ymx);
  const Fe b = Mul(Add(p.Y, p.X), subtract ? q.ymx : q.ypx);
  const Fe c = Mul(p.T, q.xy2d);
  const Fe d = Add(p.Z, p.Z);
  const Fe e = SubLoose(b, a);
  const Fe h = Add(b, a);
  const Fe f = subtract ? Add(d, c) : SubLoose(d, c);
  const Fe g = subtract ? SubLoose(d, c) : Add(d, c);
  return Point{Mul(e, f), Mul(g, h), Mul(f, g), kNeedT ? Mul(e, h) : FeZero()};
}

// out[j * entries + i] = (2 i + 1) 2^(kSpacing j) p for every row j, made
// in extended coordinates and brought to Z = 1 with one inversion for all.
// The addition and doubling formulas are complete on this curve, so no Z is
// zero, whatever p is (the neutral point and small-order points included).
void FillRows(Niels* out, int entries, const Point& p) {
  const size_t n = static_cast<size_t>(kRows) * static_cast<size_t>(entries);
  std::vector<Point> pts(n);
  Point row = p;
  for (int j = 0; j < kRows; ++j) {
    const Cached twice = ToCached(Double(row), CurveD2());
    Point cur = row;
    Point* dst = &pts[static_cast<size_t>(j) * static_cast<size_t>(entries)];
    dst[0] = cur;
    for (int i = 1; i < entries; ++i) {
      cur = AddCached(cur, twice, false);
      dst[i] = cur;
    }
    if (j + 1 < kRows) {
      for (int k = 0; k < kSpacing; ++k) row = Double(row);
    }
  }
  // prefix[i] = Z_0 ... Z_(i-1); one inversion of the whole product, then
  // each inverse peeled off from the top.
  std::vector<Fe> prefix(n);
  Fe acc = FeOne();
  for (size_t i = 0; i < n; ++i) {
    prefix[i] = acc;
    acc = Mul(acc, pts[i].Z);
  }
  Fe inv = Invert(acc);
  for (size_t i = n; i-- > 0;) {
    const Fe zinv = Mul(inv, prefix[i]);
    inv = Mul(inv, pts[i].Z);
    const Fe x = Mul(pts[i].X, zinv);
    const Fe y = Mul(pts[i].Y, zinv);
    Niels& q = out[i];
    q.ypx = Add(y, x);
    q.ymx = Sub(y, x);
    q.xy2d = Mul(Mul(x, y), CurveD2());
    Carry(q.ypx);
  }
}

struct BaseRows {
  Niels rows[kRows][kBaseEntries];
};

const BaseRows& Base() {
  static const BaseRows* const base = [] {
    const uint8_t enc[32] = {
        0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
        0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
    auto* t = new BaseRows;
    FillRows(&t->rows[0][0], kBaseEntries, *FromBytes(std::span<const uint8_t, 32>(enc)));
    return t;
  }();
  return *base;
}

// Width-w signed digits of a scalar below 2^255: each 0 or odd and below
// 2^(w-1) in magnitude, at least w - 1 zeros after each non-zero one, and
// sum d[i] 2^i equal to the scalar (256 digits hold it).
void Wnaf(int8_t d[256], std::span<const uint8_t, 32> s, int w) {
  uint64_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = Load64(s.data() + 8 * i);
  std::memset(d, 0, 256);
  const uint64_t mask = (uint64_t{1} << w) - 1;
  // What is left to write is (the scalar >> pos) + carry.
  uint64_t carry = 0;
  for (int pos = 0; pos < 256;) {
    const int limb = pos / 64, off = pos % 64;
    uint64_t bits = k[limb] >> off;
    if (off + w > 64 && limb + 1 < 4) bits |= k[limb + 1] << (64 - off);
    bits &= mask;
    if ((bits & 1) == carry) {  // this position's bit plus the carry is even
      ++pos;
      continue;
    }
    int v = static_cast<int>(bits + carry);
    carry = 0;
    if (v >= 1 << (w - 1)) {
      v -= 1 << w;
      carry = 1;
    }
    d[pos] = static_cast<int8_t>(v);
    pos += w;
  }
}

// Asks for an entry's cache lines ahead of its use. A verification reads
// about 64 entries scattered over its key's table and B's; with a
// validator set's tables (megabytes) most are in no near cache, and asked
// for one at a time they would cost nearly as much as the arithmetic.
void Prefetch(const Niels& q) {
  const char* p = reinterpret_cast<const char*>(&q);
  __builtin_prefetch(p, 0, 3);
  __builtin_prefetch(p + 64, 0, 3);
  __builtin_prefetch(p + sizeof(Niels) - 1, 0, 3);
}

}  // namespace

class KeyTable {
 public:
  Niels rows[kRows][kKeyEntries];
};

static_assert(sizeof(KeyTable) == kKeyTableBytes);

std::shared_ptr<const KeyTable> BuildKeyTable(const Point& p) {
  auto t = std::make_shared<KeyTable>();
  FillRows(&t->rows[0][0], kKeyEntries, p);
  return t;
}

namespace {

__attribute__((always_inline)) inline Point MultiplyWithTables(std::span<const uint8_t, 32> a, const KeyTable& p,
                                                               std::span<const uint8_t, 32> b) {
  const BaseRows& base = Base();
  int8_t da[256], db[256];
  Wnaf(da, a, kKeyWidth);
  Wnaf(db, b, kBaseWidth);
  for (int i = kSpacing - 1; i >= 0; --i) {
    for (int j = 0; j < kRows; ++j) {
      const int x = da[j * kSpacing + i], y = db[j * kSpacing + i];
      if (x != 0) Prefetch(p.rows[j][(x < 0 ? -x : x) >> 1]);
      if (y != 0) Prefetch(base.rows[j][(y < 0 ? -y : y) >> 1]);
    }
  }
  Point r = Identity();
  for (int i = kSpacing - 1; i >= 0; --i) {
    // This position's additions in order; the last needs no T.
    const Niels* adds[2 * kRows];
    bool subtract[2 * kRows];
    int n = 0;
    for (int j = 0; j < kRows; ++j) {
      const int x = da[j * kSpacing + i], y = db[j * kSpacing + i];
      if (x != 0) {
        adds[n] = &p.rows[j][(x < 0 ? -x : x) >> 1];
        subtract[n++] = x < 0;
      }
      if (y != 0) {
        adds[n] = &base.rows[j][(y < 0 ? -y : y) >> 1];
        subtract[n++] = y < 0;
      }
    }
    if (i != kSpacing - 1) r = Double(r, n > 0);
    for (int k = 0; k + 1 < n; ++k) r = AddNiels(r, *adds[k], subtract[k]);
    if (n > 0) r = AddNiels<false>(r, *adds[n - 1], subtract[n - 1]);
  }
  return r;
}

#if defined(__x86_64__)
// The same code compiled with BMI2's wide multiplication (mulx), which takes
// any registers where the plain one moves every product through rax and
// rdx: about 5 % off a verification. Chosen once by what the CPU offers;
// the two are one source, so their results are the same.
__attribute__((target("bmi2"), flatten)) Point MultiplyBmi2(std::span<const uint8_t, 32> a, const KeyTable& p,
                                                            std::span<const uint8_t, 32> b) {
  return MultiplyWithTables(a, p, b);
}
#endif

}  // namespace

Point DoubleScalarMultVartime(std::span<const uint8_t, 32> a, const KeyTable& p, std::span<const uint8_t, 32> b) {
#if defined(__x86_64__)
  static const bool bmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  if (bmi2) return MultiplyBmi2(a, p, b);
#endif
  return DoubleScalarMultVartimePortable(a, p, b);
}

Point DoubleScalarMultVartimePortable(std::span<const uint8_t, 32> a, const KeyTable& p,
                                      std::span<const uint8_t, 32> b) {
  return MultiplyWithTables(a, p, b);
}

}  // namespace zyx::crypto::ed25519::edwards25519
