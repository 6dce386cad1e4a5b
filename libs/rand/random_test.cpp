/*
 * Pins down what Rand draws and how its operations use up the underlying generator. The tests of
 * composite draws seed two instances alike and compare an operation on one with the simpler draws
 * it is made of on the other, so both must consume the same number of draws or later comparisons
 * drift apart. The detail functions are called directly, with draws chosen for cases that random
 * ones seldom reach. The last test shares the process-wide instance between threads.
 */
#include "libs/rand/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <thread>

namespace zyx::rand {
namespace {

// A seed source with a known answer; the default Error it returns stands for success.
errors::Error FixedBytes(std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i + 1);  // 01 02 .. 08
  return {};
}

TEST(RandTest, SeedBytesFoldMostSignificantFirst) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(SeedFromBytes(std::span<const uint8_t, 8>(bytes, 8)), 0x0102030405060708);
  const uint8_t high[8] = {0xff, 0, 0, 0, 0, 0, 0, 1};
  // The first byte lands in the top bits, so 0xff makes the int64_t negative; the cast lets the
  // bit pattern be compared with the unsigned literal.
  EXPECT_EQ(static_cast<uint64_t>(SeedFromBytes(std::span<const uint8_t, 8>(high, 8))), 0xff00000000000001u);

  // A Rand seeded from those source bytes draws what Seed(0x0102030405060708) draws.
  Rand from_source(FixedBytes);
  Rand seeded;
  seeded.Seed(0x0102030405060708);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(from_source.Int63(), seeded.Int63());
}

TEST(RandTest, FailingSourceIsFatalAndCarriesTheError) {
  const auto source_err = errors::Error::New("no entropy");
  try {
    Rand r([&](std::span<uint8_t>) { return source_err; });
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_TRUE(p.Err().Is(source_err));
    EXPECT_NE(p.Message().find("no entropy"), std::string::npos);
  }
}

TEST(RandTest, BoundsBelowOneAreFatal) {
  Rand r;
  EXPECT_THROW(r.Int31n(0), errors::Panic);
  EXPECT_THROW(r.Int31n(-5), errors::Panic);
  EXPECT_THROW(r.Int63n(0), errors::Panic);
  EXPECT_THROW(r.Intn(-1), errors::Panic);
  EXPECT_THROW(r.Perm(-1), errors::Panic);
  EXPECT_TRUE(r.Perm(0).empty());
  EXPECT_EQ(r.Int63n(1), 0);
}

TEST(RandTest, DrawsStayInTheirRanges) {
  Rand r;
  // A fixed seed repeats the same draws on each run, so the check after the loop that all five
  // values of Intn(5) appeared does not depend on luck.
  r.Seed(42);
  std::set<int64_t> seen_n;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_GE(r.Int63(), 0);
    EXPECT_GE(r.Int31(), 0);
    EXPECT_GE(r.Int(), 0);
    EXPECT_LE(r.Uint(), static_cast<uint64_t>(INT64_MAX));
    const auto a = r.Int31n(7);
    EXPECT_TRUE(a >= 0 && a < 7);
    const auto b = r.Int63n(int64_t{1} << 62 | 3);
    EXPECT_TRUE(b >= 0 && b < (int64_t{1} << 62 | 3));
    const auto c = r.Intn(5);
    EXPECT_TRUE(c >= 0 && c < 5);
    seen_n.insert(c);
    const double f = r.Float64();
    EXPECT_TRUE(f >= 0.0 && f < 1.0);
    const float g = r.Float32();
    EXPECT_TRUE(g >= 0.0f && g < 1.0f);
  }
  EXPECT_EQ(seen_n.size(), 5u);  // every residue turns up
}

TEST(RandTest, Float64DrawsAgainWhenTheQuotientRoundsToOne) {
  // The largest draws round to exactly 1 in double precision: the reason
  // Float64 cannot simply divide.
  EXPECT_EQ(detail::Int63ToFloat64(INT64_MAX), 1.0);
  // Doubles just below 2^63 lie 1024 apart. INT64_MAX is 2^63 - 1 and rounds up to 2^63, while
  // this draw, 2^63 - 1025, rounds to 2^63 - 1024 and so stays below 1 after the division.
  EXPECT_LT(detail::Int63ToFloat64(INT64_MAX - 1024), 1.0);
  EXPECT_EQ(detail::Int63ToFloat64(0), 0.0);
}

TEST(RandTest, StrUsesOnlyTheAlphabetAndSkipsGroups62And63) {
  Rand r;
  // One draw yields at most ten characters, so 12 needs at least two draws and 100 at least ten.
  for (int n : {1, 6, 12, 100}) {
    const auto s = r.Str(n);
    ASSERT_EQ(s.size(), static_cast<size_t>(n));
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  }
  EXPECT_EQ(r.Str(0), "");

  struct Case {
    int64_t draw;
    size_t n;
    std::string want;
  };
  // Group k starts at bit 6k. Groups left at zero would yield '0', so in the first three cases it
  // is n that ends the output.
  const Case cases[] = {
      // groups from the lowest: 0 -> '0', 10 -> 'A', 36 -> 'a', 61 -> 'z'
      {0 | (10 << 6) | (36 << 12) | (61 << 18), 4, "0Aaz"},
      // 62 and 63 give nothing; the next groups are used
      {62 | (63 << 6) | (1 << 12) | (2 << 18), 2, "12"},
      // stops at n characters
      {1 | (2 << 6) | (3 << 12), 2, "12"},
      // all ten groups 63: nothing at all from this draw
      {static_cast<int64_t>(0x0fffffffffffffffULL), 5, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    detail::AppendStrChars(c.draw, c.n, out);
    EXPECT_EQ(out, c.want);
  }
  // Only the ten lowest groups count: bits 60..62 never make a character.
  std::string out;
  // Read as an eleventh group, the three top bits would be 7 and add a '7'.
  detail::AppendStrChars(static_cast<int64_t>(0x7fffffffffffffffULL), 20, out);
  EXPECT_EQ(out, "");
}

TEST(RandTest, BoolIsTrueForEvenDraws) {
  Rand a;
  Rand b;
  a.Seed(7);
  b.Seed(7);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(a.Bool(), b.Int63() % 2 == 0);
}

TEST(RandTest, CompositeDrawsAreMadeOfUint32Draws) {
  Rand a;
  Rand b;
  a.Seed(99);
  b.Seed(99);
  for (int i = 0; i < 50; ++i) {
    // Drawn in separate statements because C++ does not fix the order in which the operands of |
    // are evaluated, and the first draw must become the high half.
    const uint64_t hi = b.Uint32();
    const uint64_t lo = b.Uint32();
    EXPECT_EQ(a.Uint64(), hi << 32 | lo);
    EXPECT_EQ(a.Uint16(), static_cast<uint16_t>(b.Uint32()));
    EXPECT_EQ(a.Uint32(), static_cast<uint32_t>(static_cast<uint64_t>(b.Int63()) >> 31));
    EXPECT_EQ(a.Int31(), static_cast<int32_t>(b.Int63() >> 32));
    const auto bytes = a.Bytes(3);
    ASSERT_EQ(bytes.size(), 3u);
    for (uint8_t x : bytes) EXPECT_EQ(x, static_cast<uint8_t>(b.Int() & 0xff));
  }
}

TEST(RandTest, PermIsAPermutation) {
  Rand r;
  for (int n : {1, 2, 10, 257}) {
    auto p = r.Perm(n);
    std::sort(p.begin(), p.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(p[static_cast<size_t>(i)], i);
  }
}

TEST(RandTest, TimeIsWholeSecondsOfAUint64Draw) {
  Rand a;
  Rand b;
  a.Seed(5);
  b.Seed(5);
  const auto t = a.Time();
  EXPECT_EQ(t.Unix(), b.Int64());
  EXPECT_EQ(t.Nanosecond(), 0);
}

TEST(RandTest, ProcessInstanceIsSeededOnceAndSharedAcrossThreads) {
  RegisterRand();
  RegisterRand();
  Rand* first = &Process();
  EXPECT_EQ(first, &Process());
  std::vector<std::thread> threads;
  std::vector<std::string> names(4);
  for (size_t i = 0; i < names.size(); ++i) {
    // Each thread writes only its own element of names, which is not resized meanwhile, so the
    // strings need no lock. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&names, i] {
      for (int j = 0; j < 200; ++j) {
        names[i] = Str(12);
        (void)Float64();
        (void)Perm(5);
        (void)Uint64();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& n : names) EXPECT_EQ(n.size(), 12u);
}

}  // namespace
}  // namespace zyx::rand
