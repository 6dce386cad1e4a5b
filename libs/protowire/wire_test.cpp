/*
 * Checks varint sizes against bytes written and read back, and the lengths SkipField reports for
 * scalar, length-delimited and group fields, including a million nested groups.
 */
#include "libs/protowire/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zyx::protowire {
namespace {

TEST(VarintSizeTest, Boundaries) {
  struct Case {
    uint64_t v;
    int64_t want;
  };
  for (const auto& c : std::vector<Case>{
           {0, 1},
           {127, 1},
           {128, 2},
           {16383, 2},
           {16384, 3},
           {(uint64_t{1} << 63) - 1, 9},
           {uint64_t{1} << 63, 10},
           {UINT64_MAX, 10}}) {
    EXPECT_EQ(VarintSize(c.v), c.want) << c.v;
    std::vector<uint8_t> buf(10);
    BackWriter w(buf.data(), buf.size());
    w.Varint(c.v);
    EXPECT_EQ(static_cast<int64_t>(buf.size() - w.pos()), c.want);
    // BackWriter fills from the back, so the encoding runs from w.pos() to the buffer's end.
    Reader r{buf.data(), static_cast<int64_t>(w.pos()), static_cast<int64_t>(buf.size())};
    uint64_t back = 0;
    ASSERT_FALSE(r.Varint(back));
    EXPECT_EQ(back, c.v);
  }
  // A key shifts the number left by 3: 15 gives 120, which fits 7 bits, while 16 gives 128 and
  // takes a second byte.
  EXPECT_EQ(KeySize(15), 1);
  EXPECT_EQ(KeySize(16), 2);
  EXPECT_EQ(KeySize(19), 2);
}

TEST(SkipFieldTest, Lengths) {
  struct Case {
    std::vector<uint8_t> in;
    int64_t want;
  };
  // In the group case 0x0B and 0x13 open two groups, 0x14 and 0x7C close them, and 0x99 stays
  // unread, hence 6. In the last case 2 bytes of key and length plus the announced 5 make 7.
  for (const auto& c : std::vector<Case>{
           {{0x08, 0x96, 0x01, 0xFF}, 3},
           {{0x09, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
           {{0x0D, 1, 2, 3, 4}, 5},
           {{0x0A, 0x02, 'a', 'b', 0x00}, 4},
           {{0x0B, 0x08, 0x01, 0x13, 0x14, 0x7C, 0x99}, 6},  // nested group, end keys of any number
           {{0x0A, 0x05}, 7},                                // a body past the end is the caller's check
       }) {
    const auto r = SkipField(c.in);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.value, c.want);
  }
}

// Deeply nested unknown groups are skipped with a counter, not recursion.
TEST(SkipFieldTest, DeepGroupsUseNoStack) {
  constexpr size_t kDepth = 1000000;
  std::vector<uint8_t> in(kDepth, 0x0B);
  in.insert(in.end(), kDepth, 0x0C);
  const auto r = SkipField(in);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, static_cast<int64_t>(2 * kDepth));
  // Without the last end key one group is still open when the input runs out.
  in.pop_back();
  EXPECT_EQ(SkipField(in).err.Text(), "unexpected EOF");
}

}  // namespace
}  // namespace zyx::protowire
