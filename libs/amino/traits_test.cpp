/*
 * Pins down the compile-time and run-time rules that decide how a C++ type appears in the binary
 * form. The first test feeds sample values to IsDefault, and the second checks wire types and the
 * choice between packed and unpacked lists. That second group is mostly static_assert, so a broken
 * rule there stops the build instead of failing at run time.
 */
#include <gtest/gtest.h>

#include <map>

#include "libs/amino/amino.h"
#include "libs/amino/testing_types_test.h"
#include "libs/time/time.h"

namespace zyx::amino {
namespace {

using testing::Inner;
using testing::Key;
using testing::Key4;

TEST(TraitsTest, DefaultValues) {
  struct Case {
    const char* what;
    bool got;
    bool want;
  };
  // The outer optional holds a value and the inner one is empty, so IsDefault must follow one
  // level before it meets the null.
  std::optional<std::optional<int64_t>> null_inner{std::optional<int64_t>{}};
  // Zero is default but false and 0.0 are not, and a pointer takes the answer of the value it
  // leads to.
  const Case cases[] = {
      {"false", IsDefault(false), false},
      {"0.0", IsDefault(0.0), false},
      {"an empty record", IsDefault(Inner{}), false},
      {"a time", IsDefault(time::FromUnix(0, 0)), false},
      {"an array", IsDefault(std::array<int64_t, 2>{}), false},
      {"0", IsDefault(int64_t{0}), true},
      {"1", IsDefault(int32_t{1}), false},
      {"an empty string", IsDefault(std::string()), true},
      {"an empty list", IsDefault(std::vector<std::string>{}), true},
      {"an empty byte string", IsDefault(Bytes{}), true},
      {"a null pointer", IsDefault(std::shared_ptr<Inner>()), true},
      {"a pointer to 0", IsDefault(std::optional<int64_t>(0)), true},
      {"a pointer to a null pointer", IsDefault(null_inner), true},
      {"a null interface", IsDefault(std::shared_ptr<Key>()), true},
      {"an interface holding a value", IsDefault(std::shared_ptr<Key>(std::make_shared<Key4>())), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(TraitsTest, WireTypesAndUnpackedLists) {
  // The argument 0 means that no field options are set. Elements that are themselves
  // length-prefixed make a list unpacked.
  static_assert(IsUnpackedList<std::vector<std::string>>(0));
  static_assert(IsUnpackedList<std::vector<Inner>>(0));
  static_assert(IsUnpackedList<std::vector<Bytes>>(0));
  static_assert(IsUnpackedList<std::vector<std::shared_ptr<Inner>>>(0));
  static_assert(IsUnpackedList<std::array<std::shared_ptr<Key>, 2>>(0));
  // Integers are varints, so their list is packed. Byte vectors and byte arrays do not count as
  // lists at all.
  static_assert(!IsUnpackedList<std::vector<int64_t>>(0));
  static_assert(!IsUnpackedList<Bytes>(0));
  static_assert(!IsUnpackedList<std::array<uint8_t, 4>>(0));
  static_assert(Typ3Of<std::optional<std::optional<int64_t>>>(0) == Typ3::kVarint);
  // Each fixed-width flag acts only on integers of its own size, so kFixed64 leaves an int32_t a
  // varint.
  static_assert(Typ3Of<int64_t>(record::kFixed64) == Typ3::k8Byte);
  static_assert(Typ3Of<int32_t>(record::kFixed64) == Typ3::kVarint);
  static_assert(Typ3Of<uint32_t>(record::kFixed32) == Typ3::k4Byte);
  // The newtype resolves to its four-byte array, which is length-prefixed.
  static_assert(Typ3Of<Key4>(0) == Typ3::kByteLength);
  static_assert(Typ3Of<time::Time>(0) == Typ3::kByteLength);
  static_assert(Typ3Of<std::shared_ptr<Key>>(0) == Typ3::kByteLength);
  EXPECT_EQ(Typ3String(Typ3::k8Byte), "8Byte");
  EXPECT_EQ(Typ3String(7), "<Invalid Typ3 7>");
}

}  // namespace
}  // namespace zyx::amino

// The test key types are printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::amino::testing::Key4)
ZYX_RECORD_DEFINE(zyx::amino::testing::KeySet)
ZYX_RECORD_DEFINE(zyx::amino::testing::KeyList)
