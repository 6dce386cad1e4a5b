/*
 * Checks the digest against known results, both in one call and streamed, and checks that taking a
 * sum leaves the running state usable.
 */
#include "libs/crypto/ripemd160/ripemd160.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/encoding/hex.h"

namespace zyx::crypto::ripemd160 {
namespace {

// A view without a copy, so the string must outlive the span.
std::span<const uint8_t> B(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The published test vectors of the RIPEMD-160 authors.
TEST(Ripemd160Test, PublishedVectors) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {[] {
         std::string s;
         for (int i = 0; i < 8; ++i) s += "1234567890";
         return s;
       }(),
       "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    EXPECT_EQ(encoding::HexEncode(Sum160(B(c.in))), c.want);
    // Fed in uneven pieces through the streaming form.
    auto d = New();
    for (size_t at = 0; at < c.in.size();) {
      // Pieces run 1, 2, 4, 8 and so on up to 64, then 31 at offset 127, so writes end both inside
      // and across 64-byte blocks. The minimum trims the last piece. For the empty input the loop
      // doesn't run, which tests a sum with no write.
      const size_t n = std::min<size_t>(c.in.size() - at, 1 + at % 97);
      d.Write(B(c.in).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(encoding::HexEncode(d.Sum({})), c.want);
  }
}

TEST(Ripemd160Test, SumKeepsTheRunningStateAndAppends) {
  auto d = New();
  d.Write(B("ab"));
  const auto partial = d.Sum({0xAA});
  // The byte passed in stays in front, followed by the 20 digest bytes.
  ASSERT_EQ(partial.size(), 1 + Size);
  EXPECT_EQ(partial[0], 0xAA);
  d.Write(B("c"));
  // Equals the digest of "abc" only if the earlier Sum did not close the state after "ab".
  EXPECT_EQ(encoding::HexEncode(d.Sum({})), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  d.Reset();
  // After Reset the result is that of the empty input.
  EXPECT_EQ(encoding::HexEncode(d.Sum({})), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
  EXPECT_EQ(Size, 20u);
  EXPECT_EQ(BlockSize, 64u);
}

}  // namespace
}  // namespace zyx::crypto::ripemd160
