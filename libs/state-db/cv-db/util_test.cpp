/*
 * Checks the byte types and the range helpers, mostly with tables of inputs and expected results.
 * Much of it concerns the difference between an absent and an empty byte string, which the range
 * rules depend on: an absent end leaves a range open, while an empty one closes it entirely.
 */
#include "libs/state-db/cv-db/util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libs/format/format.h"
#include "libs/state-db/cv-db/test_support.h"

namespace zyx::state_db::cv_db {
namespace {

TEST(BytesTest, AbsentDiffersFromEmpty) {
  EXPECT_TRUE(Bytes().IsAbsent());
  EXPECT_TRUE(Bytes{}.IsAbsent());
  EXPECT_TRUE(Bytes(std::nullopt).IsAbsent());
  EXPECT_TRUE(Bytes::Empty().IsPresent());
  // Equality tells absent from empty, whereas Compare, tested below, orders them as equal.
  EXPECT_NE(Bytes(), Bytes::Empty());
  EXPECT_TRUE(ByteView().IsAbsent());
  EXPECT_TRUE(ByteView("").IsPresent());
  EXPECT_TRUE(ByteView(std::vector<uint8_t>{}).IsPresent());
  // A null C string counts as absent, unlike the empty literal above.
  EXPECT_TRUE(ByteView(static_cast<const char*>(nullptr)).IsAbsent());
  // Views and copies keep absence.
  EXPECT_TRUE(Bytes(ByteView(Bytes())).IsAbsent());
  EXPECT_EQ(Bytes(ByteView(Bytes::Empty())), Bytes::Empty());
  EXPECT_EQ(format::Sprintf("%X", Bytes{0x0A, 0xFF}), "0AFF");
}

// As signed characters 0x80 would sort before 0x7F and 0xFF before 0x01; the first two cases rule
// that out. A string also sorts before any longer one it begins, as 61 does before 61 00.
TEST(BytesTest, CompareIsUnsignedByteOrder) {
  struct Case {
    Bytes a, b;
    int want;
  } cases[] = {
      {Bytes{0x01}, Bytes{0xFF}, -1},
      {Bytes{0x80}, Bytes{0x7F}, 1},
      {Bytes::Empty(), Bytes{0x00}, -1},
      {Bytes{0x61}, Bytes{0x61, 0x00}, -1},
      {Bytes{0x61, 0x62}, Bytes{0x61, 0x62}, 0},
      {Bytes(), Bytes::Empty(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal pairs must stay at 0.
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(UtilTest, CpIncr) {
  struct Case {
    Bytes in, want;
  } cases[] = {
      {Bytes{0x00}, Bytes{0x01}},
      {Bytes{0x12, 0xFF}, Bytes{0x13, 0x00}},
      {Bytes{0x12, 0xFF, 0xFF}, Bytes{0x13, 0x00, 0x00}},
      {Bytes{0xFF}, Bytes()},
      {Bytes{0xFF, 0xFF}, Bytes()},
  };
  for (const auto& c : cases) EXPECT_EQ(CpIncr(c.in), c.want) << c.in;
  // The input is left as it was.
  const Bytes in{0x12, 0xFF};
  CpIncr(in);
  EXPECT_EQ(in, (Bytes{0x12, 0xFF}));
  // Absent and empty inputs both have no byte to increase, so each must end in the same Panic.
  for (const Bytes& empty : {Bytes(), Bytes::Empty()}) {
    try {
      CpIncr(empty);
      ADD_FAILURE() << "no Panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), "cpIncr expects non-zero bz length");
    }
  }
}

// The result may be shorter than the input: 61 FF FF gives 62, since trailing 0xFF bytes are
// dropped and not turned to zero as CpIncr does. In 00 FE the last byte still has room, so the
// length stays and the result is 00 FF.
TEST(UtilTest, PrefixEndBytes) {
  struct Case {
    Bytes in, want;
  } cases[] = {
      {Bytes{0x61, 0xFF}, Bytes{0x62}},       {Bytes{0x61}, Bytes{0x62}},   {Bytes{0x61, 0xFF, 0xFF}, Bytes{0x62}},
      {Bytes{0x00, 0xFE}, Bytes{0x00, 0xFF}}, {Bytes{0xFF, 0xFF}, Bytes()}, {Bytes::Empty(), Bytes()},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefixEndBytes(c.in), c.want) << c.in;
}

TEST(UtilTest, CpAndNonNilBytes) {
  // Copying an absent input gives a present, empty result, so absence is lost here on purpose of
  // the contract.
  EXPECT_EQ(Cp(std::nullopt), Bytes::Empty());
  EXPECT_EQ(Cp("ab"), Bytes::FromString("ab"));
  EXPECT_TRUE(NonNilBytes(std::nullopt).IsPresent());
  EXPECT_EQ(NonNilBytes("x").str(), "x");
}

// The start belongs to the range and the end does not: in [b, d) the key b is inside and d is
// outside. With a present empty end even the empty key is refused, because the end must be greater
// than the key.
TEST(UtilTest, IsKeyInDomain) {
  const Bytes none;
  struct Case {
    Bytes key, start, end;
    bool want;
  } cases[] = {
      {Bytes::Empty(), none, none, true},
      {Bytes::FromString("zz"), none, none, true},
      {Bytes::FromString("b"), Bytes::FromString("b"), Bytes::FromString("d"), true},
      {Bytes::FromString("d"), Bytes::FromString("b"), Bytes::FromString("d"), false},
      {Bytes::FromString("a"), Bytes::FromString("b"), none, false},
      {Bytes::FromString("a"), Bytes::Empty(), none, true},
      {Bytes::Empty(), none, Bytes::Empty(), false},
      {Bytes::FromString("a"), none, Bytes::Empty(), false},
      {Bytes{0x80}, none, Bytes{0x81}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsKeyInDomain(c.key, c.start, c.end), c.want) << c.key << " in [" << c.start << ", " << c.end << ")";
}

TEST(UtilTest, FileExists) {
  testing_support::TempDir dir;
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.Join("missing")));
  // Root could look inside the locked directory and would get a true "missing", so the rest of the
  // test would not apply.
  if (::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  // A status query refused for lack of permission does not say "missing".
  const std::string locked = dir.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  // Mode 0 removes search permission, so a query for a path inside is refused before it can tell
  // whether the entry exists.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // EXPECT lets the test go on after a failure, so the directory's mode is still restored below.
  EXPECT_TRUE(FileExists(locked + "/inside"));
  ::chmod(locked.c_str(), 0700);
}

}  // namespace
}  // namespace zyx::state_db::cv_db
