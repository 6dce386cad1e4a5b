#include "libs/amino/known_disfixes.h"

#include <gtest/gtest.h>

#include <string>

namespace zyx::amino {
namespace {

// Every entry is its name's digest (a wrong one would change the bytes of
// every value of that type), the list is sorted so the look-up finds each,
// and a name not listed is not found.
TEST(KnownDisfixes, EachIsItsNamesDigestAndIsFound) {
  const auto known = KnownDisfixes();
  ASSERT_FALSE(known.empty());
  for (size_t i = 0; i < known.size(); ++i) {
    const std::string name(known[i].name);
    const Disfix want = NameToDisfix(name);
    EXPECT_EQ(known[i].disfix.Bytes(), want.Bytes()) << name;
    if (i > 0) {
      EXPECT_LT(known[i - 1].name, known[i].name) << "out of order or twice: " << name;
    }
    const Disfix* found = FindKnownDisfix(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found, &known[i].disfix) << name;
    EXPECT_EQ(FindKnownDisfix(name + "x"), nullptr) << name;
    EXPECT_EQ(FindKnownDisfix(name.substr(0, name.size() - 1)), nullptr) << name;
  }
  EXPECT_NE(FindKnownDisfix("zyx/PubKeyEd25519"), nullptr);
  EXPECT_EQ(FindKnownDisfix(""), nullptr);
  EXPECT_EQ(FindKnownDisfix("zzz/Unknown"), nullptr);
}

}  // namespace
}  // namespace zyx::amino
