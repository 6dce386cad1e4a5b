// The variable-time inverse against the exponentiation z^(p - 2), on seeded
// random field elements in the loose form the point arithmetic leaves, and
// on the values at the edges: 0, 1, p - 1, p and above, limbs at their
// bounds, powers of two.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libs/crypto/ed25519/edwards25519_ops.h"

namespace zyx::crypto::ed25519::edwards25519 {
namespace {

constexpr uint64_t kLimbP0 = kMask - 18;  // p's lowest 51-bit limb

// 51-bit limbs of small multiples of p and their neighbours: unreduced
// forms of 0 and of -1, 1, ...
std::vector<Fe> EdgeElements() {
  std::vector<Fe> out;
  out.push_back(FeZero());
  out.push_back(FeOne());
  out.push_back(Fe{{2, 0, 0, 0, 0}});
  out.push_back(Fe{{kLimbP0 - 1, kMask, kMask, kMask, kMask}});  // p - 1
  out.push_back(Fe{{kLimbP0, kMask, kMask, kMask, kMask}});      // p
  out.push_back(Fe{{kLimbP0 + 1, kMask, kMask, kMask, kMask}});  // p + 1
  out.push_back(Fe{{kMask, kMask, kMask, kMask, kMask}});        // 2^255 - 1 = p + 18
  // Twice p, the way Sub leaves a difference of equal values: every limb
  // at its bound.
  out.push_back(Fe{{2 * kLimbP0, 2 * kMask, 2 * kMask, 2 * kMask, 2 * kMask}});
  out.push_back(Fe{{(1ULL << 54) - 1, (1ULL << 54) - 1, (1ULL << 54) - 1, (1ULL << 54) - 1, (1ULL << 54) - 1}});
  for (int bit = 0; bit < 255; bit += 17) {
    Fe f = FeZero();
    f.v[bit / 51] = 1ULL << (bit % 51);
    out.push_back(f);
  }
  // (p - 1) / 2 and (p + 1) / 2: the inverse of 2 among them.
  out.push_back(Fe{{kMask - 9, kMask, kMask, kMask, kMask >> 1}});
  out.push_back(Fe{{kMask - 8, kMask, kMask, kMask, kMask >> 1}});
  return out;
}

TEST(FieldInvertTest, VariableTimeInverseIsTheExponentiations) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937_64 rng(seed);
  std::vector<Fe> cases = EdgeElements();
  for (int i = 0; i < 3000; ++i) {
    Fe f;
    // Limbs up to the loose bound of a Mul input (2^54), or a product's
    // carried form, or a sparse value (long runs of zero bits, which the
    // division steps take in one go).
    const int kind = i % 3;
    for (auto& l : f.v) {
      const uint64_t r = rng();
      l = kind == 0 ? r >> 10 : kind == 1 ? r & kMask : (r % 7 == 0 ? r & kMask : 0);
    }
    cases.push_back(f);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Fe& z = cases[i];
    const auto want = FeToBytes(Invert(z));
    const Fe got = InvertVartime(z);
    ASSERT_EQ(FeToBytes(got), want) << "case " << i;
    // Its result must be an ordinary operand: limbs within Mul's bounds.
    for (uint64_t l : got.v) ASSERT_LT(l, 1ULL << 52) << "case " << i;
  }
}

// Products with their inverses: 1 for every non-zero value, whatever form
// it came in; 0 stays 0.
TEST(FieldInvertTest, ProductsWithTheInverseAreOne) {
  const auto one = FeToBytes(FeOne());
  const auto zero = FeToBytes(FeZero());
  for (const Fe& z : EdgeElements()) {
    const auto prod = FeToBytes(Mul(z, InvertVartime(z)));
    EXPECT_TRUE(FeIsZero(z) ? prod == zero : prod == one);
  }
}

}  // namespace
}  // namespace zyx::crypto::ed25519::edwards25519
