// The tables of hot keys against the straightforward computation: the
// sliding-window multiplication, and a verification written out step by
// step over it (its encoding inverts by exponentiation), on seeded random
// inputs and on the keys and scalars at the edges of what verification
// accepts.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/ed25519/edwards25519_ops.h"
#include "libs/crypto/ed25519/edwards25519_table.h"
#include "libs/crypto/ed25519/key_cache.h"

namespace zyx::crypto::ed25519 {
namespace {

using Bytes32 = std::array<uint8_t, 32>;

Bytes32 Random32(std::mt19937_64& rng) {
  Bytes32 b{};
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A curve point from random bytes: any point of the whole group, so with a
// small-order part as often as not.
edwards25519::Point RandomPoint(std::mt19937_64& rng) {
  for (;;) {
    if (auto p = edwards25519::FromBytes(Random32(rng))) return *p;
  }
}

// The encoding written out with the inverse by exponentiation, beside the
// variable-time one that ToBytes takes.
Bytes32 OracleEncode(const edwards25519::Point& p) {
  const auto zinv = edwards25519::Invert(p.Z);
  auto out = edwards25519::FeToBytes(edwards25519::Mul(p.Y, zinv));
  out[31] ^= static_cast<uint8_t>((edwards25519::FeToBytes(edwards25519::Mul(p.X, zinv))[0] & 1) << 7);
  return out;
}

// The verification written out over the sliding-window multiplication.
bool OracleVerify(const Bytes32& pub, std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  if (sig.size() != SignatureSize || (sig[63] & 0xE0) != 0) return false;
  const auto a = edwards25519::FromBytes(pub);
  if (!a) return false;
  const auto s = sig.subspan<32, 32>();
  if (!edwards25519::ScMinimal(s)) return false;
  std::vector<uint8_t> hashed(sig.begin(), sig.begin() + 32);
  hashed.insert(hashed.end(), pub.begin(), pub.end());
  hashed.insert(hashed.end(), msg.begin(), msg.end());
  uint8_t digest[64], k[32];
  crypto_hash_sha512(digest, hashed.data(), hashed.size());
  crypto_core_ed25519_scalar_reduce(k, digest);
  const auto r =
      OracleEncode(edwards25519::DoubleScalarMultVartime(std::span<const uint8_t, 32>(k), edwards25519::Negate(*a), s));
  return std::equal(r.begin(), r.end(), sig.begin());
}

// The eight points of order dividing 8, encoded: [L]P for random P.
std::vector<Bytes32> SmallOrderKeys(std::mt19937_64& rng) {
  std::set<Bytes32> found;
  const Bytes32 zero{};
  while (found.size() < 8) {
    found.insert(edwards25519::ToBytes(
        edwards25519::DoubleScalarMultVartime(edwards25519::kGroupOrder, RandomPoint(rng), zero)));
  }
  return {found.begin(), found.end()};
}

// The scalars at the edges: 0, 1, L - 1, L, 2^252, the largest S whose top
// three bits are clear, 2^255 - 1, and long runs of ones.
std::vector<Bytes32> EdgeScalars() {
  std::vector<Bytes32> out;
  Bytes32 s{};
  out.push_back(s);
  s[0] = 1;
  out.push_back(s);
  s = edwards25519::kGroupOrder;
  s[0] -= 1;
  out.push_back(s);
  out.push_back(edwards25519::kGroupOrder);
  s = Bytes32{};
  s[31] = 0x10;
  out.push_back(s);
  s.fill(0xFF);
  s[31] = 0x1F;
  out.push_back(s);
  s[31] = 0x7F;
  out.push_back(s);
  s.fill(0);
  for (int i = 8; i < 24; ++i) s[i] = 0xFF;
  out.push_back(s);
  s.fill(0x55);
  s[31] = 0x55;
  out.push_back(s);
  return out;
}

TEST(Edwards25519TableTest, AgreesWithTheSlidingWindowMultiplication) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<edwards25519::Point> points;
  for (const auto& enc : SmallOrderKeys(rng)) points.push_back(*edwards25519::FromBytes(enc));
  for (int i = 0; i < 12; ++i) points.push_back(RandomPoint(rng));
  const auto edges = EdgeScalars();
  for (size_t n = 0; n < points.size(); ++n) {
    const auto table = edwards25519::BuildKeyTable(points[n]);
    for (int i = 0; i < 40; ++i) {
      Bytes32 a = Random32(rng), b = Random32(rng);
      a[31] &= 0x7F;
      b[31] &= 0x7F;
      if (i < static_cast<int>(edges.size() * 2)) (i % 2 ? a : b) = edges[static_cast<size_t>(i / 2)];
      if (i % 5 == 4) a[31] &= 0x1F;
      const auto want = OracleEncode(edwards25519::DoubleScalarMultVartime(a, points[n], b));
      EXPECT_EQ(edwards25519::ToBytes(edwards25519::DoubleScalarMultVartime(a, *table, b)), want)
          << "point " << n << " case " << i;
      // The form a CPU without BMI2 runs, whichever this one takes.
      EXPECT_EQ(edwards25519::ToBytes(edwards25519::DoubleScalarMultVartimePortable(a, *table, b)), want)
          << "portable form, point " << n << " case " << i;
    }
  }
}

struct Signed {
  Bytes32 pub;
  std::vector<uint8_t> msg;
  std::vector<uint8_t> sig;
  bool want;
  bool small_order_key;
};

// Valid signatures of ordinary keys with every part tampered with in turn,
// and signatures under the small-order keys in their canonical and
// non-canonical forms (valid for about one message in the key's order),
// with the edge scalars as S.
std::vector<Signed> Cases(std::mt19937_64& rng, int keys) {
  std::vector<Signed> out;
  auto add = [&](const Bytes32& pub, std::vector<uint8_t> msg, std::vector<uint8_t> sig, bool small = false) {
    const bool want = OracleVerify(pub, msg, sig);
    out.push_back(Signed{pub, std::move(msg), std::move(sig), want, small});
  };
  for (int n = 0; n < keys; ++n) {
    const auto priv = NewKeyFromSeed(Random32(rng));
    Bytes32 pub{};
    std::copy(priv.begin() + 32, priv.end(), pub.begin());
    for (int m = 0; m < 3; ++m) {
      std::vector<uint8_t> msg(rng() % 300);
      for (auto& x : msg) x = static_cast<uint8_t>(rng());
      const auto good = Sign(priv, msg);
      const std::vector<uint8_t> sig(good.begin(), good.end());
      add(pub, msg, sig);
      auto flip = [&](std::vector<uint8_t> v, size_t lo, size_t hi) {
        const size_t bit = lo * 8 + rng() % ((hi - lo) * 8);
        v[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        return v;
      };
      add(pub, msg, flip(sig, 0, 32));   // R
      add(pub, msg, flip(sig, 32, 64));  // S
      if (!msg.empty()) add(pub, flip(msg, 0, msg.size()), sig);
      Bytes32 other = pub;
      other[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
      add(other, msg, sig);
    }
  }
  // The small-order keys, each also in the other encodings that decode to
  // it (y + p when y < 19; bit 255 set when x = 0), the neutral key among
  // them. Under a key of order o, R = [S]B verifies when o divides k.
  const auto canonical = SmallOrderKeys(rng);
  std::vector<Bytes32> keys_small = canonical;
  const Bytes32 p = {0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  for (const auto& enc : canonical) {
    Bytes32 sign = enc;
    sign[31] ^= 0x80;
    Bytes32 plus = enc;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      carry += unsigned{plus[i]} + (i == 31 ? (p[i] & 0x7F) : p[i]);
      plus[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
    for (const auto& alias : {sign, plus}) {
      const auto q = edwards25519::FromBytes(alias);
      if (q && alias != enc && edwards25519::ToBytes(*q) == enc) {
        keys_small.push_back(alias);
      }
    }
  }
  // y = 1 twice (p + 1, the sign bit), y = p - 1 once, y = 0 twice (p).
  EXPECT_EQ(keys_small.size(), 8u + 5u);
  auto scalars = EdgeScalars();
  for (int i = 0; i < 4; ++i) {
    Bytes32 s = Random32(rng);
    s[31] &= 0x0F;
    scalars.push_back(s);
  }
  const Bytes32 zero{};
  for (const auto& s : scalars) {
    const auto r = edwards25519::ToBytes(edwards25519::DoubleScalarMultVartime(zero, RandomPoint(rng), s));
    std::vector<uint8_t> sig(r.begin(), r.end());
    sig.insert(sig.end(), s.begin(), s.end());
    for (const auto& key : keys_small) add(key, {static_cast<uint8_t>(rng())}, sig, true);
  }
  return out;
}

// Each case verified four times over one cache (cold, building the table,
// then from it twice) and through Verify, always as the oracle says.
TEST(HotKeysTest, HotAndColdVerdictsAreTheOracles) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto cases = Cases(rng, 24);
  int valid = 0, small_valid = 0;
  for (const auto& c : cases) {
    valid += c.want;
    small_valid += c.want && c.small_order_key;
  }
  ASSERT_GT(valid, 24 * 3) << "too few valid signatures to test with";
  ASSERT_GT(static_cast<int>(cases.size()) - valid, 24 * 3 * 4);
  ASSERT_GT(small_valid, 8) << "no small-order key's signature verifies";
  KeyCache cache{KeyCache::Limits{}};
  for (int pass = 0; pass < 4; ++pass) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      ASSERT_EQ(VerifyWith(cache, c.pub, c.msg, c.sig), c.want) << "pass " << pass << " case " << i;
      ASSERT_EQ(Verify(c.pub, c.msg, c.sig), c.want) << "pass " << pass << " case " << i;
    }
  }
  const auto counts = cache.GetCounts();
  EXPECT_GT(counts.tables_built, 24u);
  EXPECT_GT(counts.table_uses, cases.size());
}

// More keys than slots and tables, in a random order, then from several
// threads at once over one cache: every verdict the oracle's, the tables
// within their bound.
TEST(HotKeysTest, EvictedAndSharedTablesKeepTheVerdicts) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto cases = Cases(rng, 9);
  const KeyCache::Limits small{.sets = 2, .ways = 2, .tables = 2, .hot_after = 2};
  {
    KeyCache cache(small);
    for (int n = 0; n < 600; ++n) {
      const size_t i = rng() % cases.size();
      const auto& c = cases[i];
      ASSERT_EQ(VerifyWith(cache, c.pub, c.msg, c.sig), c.want) << "step " << n << " case " << i;
      ASSERT_LE(cache.GetCounts().tables, 2u);
    }
    EXPECT_GT(cache.GetCounts().table_uses, 0u);
  }
  KeyCache cache(small);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 r(seed + static_cast<uint64_t>(t));
      for (int n = 0; n < 200; ++n) {
        const auto& c = cases[r() % cases.size()];
        if (VerifyWith(cache, c.pub, c.msg, c.sig) != c.want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.GetCounts().tables, 2u);
  EXPECT_GT(cache.GetCounts().table_uses, 0u);
}

// Six keys in turn over two tables: the first two keep them, the others
// are refused (no more used than the holders) rather than rebuilt by turns.
TEST(HotKeysTest, MoreHotKeysThanTablesSettle) {
  std::mt19937_64 rng(7);
  std::vector<Signed> sigs;
  for (int n = 0; n < 6; ++n) {
    const auto priv = NewKeyFromSeed(Random32(rng));
    Signed s{};
    std::copy(priv.begin() + 32, priv.end(), s.pub.begin());
    s.msg = {static_cast<uint8_t>(n)};
    const auto sig = Sign(priv, s.msg);
    s.sig.assign(sig.begin(), sig.end());
    sigs.push_back(s);
  }
  KeyCache cache(KeyCache::Limits{.sets = 1, .ways = 8, .tables = 2, .hot_after = 2});
  for (int round = 0; round < 40; ++round) {
    for (const auto& s : sigs) ASSERT_TRUE(VerifyWith(cache, s.pub, s.msg, s.sig));
  }
  const auto counts = cache.GetCounts();
  EXPECT_EQ(counts.tables, 2u);
  EXPECT_LE(counts.tables_built, 4u);
  EXPECT_GE(counts.table_uses, 2u * 35);
}

}  // namespace
}  // namespace zyx::crypto::ed25519
