/*
 * Checks the locked generator by comparing instances given equal seeds, then by the shape and
 * range of results where the seed is random. Later tests cover a failing seed source and the
 * shared instance under four drawing threads.
 */
#include "framework/chain-iavl/common/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace zyx::iavl::common {
namespace {

TEST(RandTest, SeedingAndDraws) {
  // The 8 seed bytes are read big-endian: 00..07 seeds like 0x0001020304050607.
  Rand from_bytes([](std::span<uint8_t> out) {
    // Fills the seed buffer with 0, 1, 2 and so on, so a wrong byte order would give another seed
    // and another sequence.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
    return errors::Error();
  });
  Rand seeded;
  seeded.Seed(0x0001020304050607);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(from_bytes.Int63(), seeded.Int63());

  // Both start from different system seeds; Seed must replace that state completely for the
  // sequences to agree.
  Rand a, b;
  a.Seed(42);
  b.Seed(42);
  for (int i = 0; i < 100; ++i) {
    const int64_t x = a.Int63();
    EXPECT_EQ(x, b.Int63());
    EXPECT_GE(x, 0);
  }
  // Uint64 is two Uint32 draws, the first the high half.
  a.Seed(7);
  b.Seed(7);
  // The two declarators are initialised left to right, so hi is surely the first draw.
  const uint64_t hi = b.Uint32(), lo = b.Uint32();
  EXPECT_EQ(a.Uint64(), (hi << 32) | lo);
  // Uint16 and Int16 are the low 16 bits of Uint32.
  a.Seed(9);
  b.Seed(9);
  const uint32_t u = a.Uint32();
  EXPECT_EQ(b.Uint16(), static_cast<uint16_t>(u & 0xffff));
}

TEST(RandTest, ShapesOfResults) {
  Rand r;
  const std::string s = r.Str(5);
  ASSERT_EQ(s.size(), 5u);
  // The parameter is unsigned char because isalnum is undefined for negative char values.
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); })) << s;
  EXPECT_EQ(r.Str(0), "");
  EXPECT_TRUE(r.Bytes(0).empty());
  EXPECT_EQ(r.Bytes(17).size(), 17u);
  for (int i = 0; i < 10000; ++i) {
    const double f = r.Float64();
    ASSERT_TRUE(f >= 0 && f < 1) << f;
    const int64_t n = r.Intn(3);
    ASSERT_TRUE(n >= 0 && n < 3);
  }
  auto p = r.Perm(20);
  // Sorted, a permutation of 20 must read 0 to 19, which rules out both gaps and repeats.
  std::sort(p.begin(), p.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p[static_cast<size_t>(i)], i);
  for (int64_t bad : {0, -1}) {
    EXPECT_THROW(r.Intn(bad), errors::Panic);
    EXPECT_THROW(r.Int63n(bad), errors::Panic);
    EXPECT_THROW(r.Int31n(static_cast<int32_t>(bad)), errors::Panic);
  }
}

TEST(RandTest, FailingSourceIsFatal) {
  EXPECT_THROW(Rand([](std::span<uint8_t>) { return errors::Error::New("no entropy"); }), errors::Panic);
}

TEST(RandTest, SharedAcrossThreadsAndLockable) {
  Rand& g = Grand();
  // A second registration must leave the instance in place, hence the address comparison below.
  RegisterRand();
  EXPECT_EQ(&g, &Grand());
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) (void)g.Uint64();
    });
  }
  // This thread must not draw before Unlock, or it would wait on its own lock.
  g.Lock();  // the draws of the others wait meanwhile
  g.Unlock();
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace zyx::iavl::common
