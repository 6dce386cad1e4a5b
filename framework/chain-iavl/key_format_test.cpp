/*
 * Pins the exact key bytes as upper-case hex, reads keys back through Scan, and matches the full
 * panic texts for misuse. The expected strings fix the stored layout, so a change that breaks them
 * also changes how existing keys are read.
 */
#include <gtest/gtest.h>

#include "framework/chain-iavl/hex_test.h"
#include "framework/chain-iavl/key_format.h"
#include "libs/encoding/hex.h"
#include "libs/errors/errors.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::iavl {
namespace {

using testing_support::X;

using ::zyx::testsupport::PanicText;

TEST(KeyFormat, Keys) {
  EXPECT_EQ(X(RootKeyFormat().Key({int64_t{1}})), "720000000000000001");
  // Two's complement makes -1 all FF bytes, so negative versions sort after the non-negative ones.
  EXPECT_EQ(X(RootKeyFormat().Key({int64_t{-1}})), "72FFFFFFFFFFFFFFFF");
  EXPECT_EQ(X(RootKeyFormat().Key({uint64_t{258}})), "720000000000000102");
  // With one value of three the key stops after the first slot: 1 + 8 bytes.
  EXPECT_EQ(X(OrphanKeyFormat().Key({int64_t{5}})), "6F0000000000000005");
  const Bytes hash20(20, 0xAB);
  const Bytes node = NodeKeyFormat().Key({hash20});
  ASSERT_EQ(node.size(), 33u);
  // The 20-byte hash is padded to 32 with 12 zero bytes, which are 24 hex digits.
  EXPECT_EQ(X(node), "6E" + std::string(24, '0') + X(hash20));
  EXPECT_EQ(NodeKeyFormat().Prefix(), Bytes{'n'});
  EXPECT_EQ(OrphanKeyFormat().Length(), 49u);
  // An integer in a wider slot is right-aligned like any short segment.
  EXPECT_EQ(X(NewKeyFormat('z', {10}).Key({int64_t{1}})), "7A00000000000000000001");
  // Non-negative integers sort numerically.
  EXPECT_LT(RootKeyFormat().Key({int64_t{255}}), RootKeyFormat().Key({int64_t{256}}));
}

TEST(KeyFormat, Scanning) {
  int64_t v = 0;
  RootKeyFormat().Scan(RootKeyFormat().Key({int64_t{1}}), {&v});
  EXPECT_EQ(v, 1);
  const Bytes hash(32, 7);
  const Bytes key = OrphanKeyFormat().Key({int64_t{-3}, uint64_t{9}, hash});
  int64_t a = 0;
  uint64_t b = 0;
  Bytes h;
  // The destination types repeat those given to Key, as the key itself does not carry them.
  OrphanKeyFormat().Scan(key, {&a, &b, &h});
  EXPECT_EQ(a, -3);
  EXPECT_EQ(b, 9u);
  EXPECT_EQ(h, hash);

  // Twenty bytes hold the prefix and two 8-byte slots, 17 in all; the 3 left over cannot fill the
  // 32-byte slot.
  const Bytes short_key(20, 1);
  EXPECT_EQ(OrphanKeyFormat().ScanBytes(short_key).size(), 2u);
  EXPECT_EQ(PanicText([&] { OrphanKeyFormat().Scan(short_key, {&a, &b, &h}); }),
            "keyFormat.Scan() is provided with 3 args but format only has 2 segments in key " + X(short_key));
}

TEST(KeyFormat, MisuseIsFatal) {
  // One byte more than the node format's slot holds.
  const Bytes long_seg(33, 0xCD);
  EXPECT_EQ(PanicText([&] { NodeKeyFormat().Key({long_seg}); }),
            "length of segment " + X(long_seg) +
                " provided to KeyFormat.KeyBytes() is longer than the 32 bytes required by layout for segment 0");
  // Four values for three slots fail in Key's own check, before KeyBytes is reached.
  EXPECT_EQ(PanicText([] { OrphanKeyFormat().Key({int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}); }),
            "keyFormat.Key() is provided with 4 args but format only has 3 segments");
}

}  // namespace
}  // namespace zyx::iavl
