// ZYX_PROTO_RECORD gives what the long form gives: the same members with
// their zero values, the same descriptor entries (names, JSON keys, flags,
// numbers), the same getters and so the same bytes.
#include "libs/protowire/field_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/protowire/message.h"

namespace zyx::protowire::fieldlisttest {

// An empty span is enough here, because the tests look only at the descriptor's path and never at
// its file bytes.
std::span<const uint8_t> NoFile() { return {}; }
// Short and Long get different indexes, so a path shows which record was looked up. Any other
// name, Inner included, gives -1.
int IndexOf(std::string_view name) { return name == "Short" ? 3 : name == "Long" ? 4 : -1; }

struct Inner {
  ZYX_PROTO_RECORD(Inner, "zyx.test.Inner", NoFile, IndexOf, (int64_t, N, "n"))
};

struct Short {
  // Only Log sets its number. Data has none of its own and continues from there, so it becomes 4.
  ZYX_PROTO_RECORD(Short, "zyx.test.Short", NoFile, IndexOf,
                   (uint32_t, Code, "code"),
                   (std::string, Log, "log", Num{3}),
                   (Bytes, Data, "data", kOmitEmpty),
                   (std::optional<Inner>, Held, "held"),
                   (std::vector<Inner>, Many, "many"))
};

// Must list the same members as Short in the same order, with the same JSON names, flags and
// numbers, since the entries are compared position by position.
struct Long {
  uint32_t Code = 0;
  std::string Log{};
  Bytes Data{};
  std::optional<Inner> Held{};
  std::vector<Inner> Many{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Long, "zyx.test.Long", ZYX_F(Code, "code"), ZYX_F(Log, "log").Number(3), ZYX_F(Data, "data", kOmitEmpty),
             ZYX_F(Held, "held"), ZYX_F(Many, "many"))
  ZYX_PROTO_METHODS(Long)
  ZYX_PROTO_MESSAGE(Long, NoFile, IndexOf)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Held)
  ZYX_PROTO_GET(Many)
};

ZYX_PROTO_DEFINE(Inner)
ZYX_PROTO_DEFINE(Short)
ZYX_PROTO_DEFINE(Long)

}  // namespace zyx::protowire::fieldlisttest

namespace zyx::protowire {
namespace {

using fieldlisttest::Inner;
using fieldlisttest::Long;
using fieldlisttest::Short;

// Owns copies of the names, and the defaulted equality lets whole lists be compared in one
// expectation.
struct Entry {
  std::string name, json;
  uint32_t flags, number;
  bool operator==(const Entry&) const = default;
};

template <class T>
std::vector<Entry> Entries() {
  std::vector<Entry> out;
  record::ForEachField<T>([&](const auto& f) {
    out.push_back({std::string(f.name), std::string(f.json_name), f.flags, f.number});
  });
  return out;
}

TEST(FieldList, DescriptorEntriesMatchTheLongForm) {
  EXPECT_EQ(Entries<Short>(), Entries<Long>());
  EXPECT_EQ(Entries<Short>().at(1).number, 3u);
  EXPECT_EQ(Entries<Short>().at(2).number, 4u);
  EXPECT_EQ(Entries<Inner>().size(), 1u);
}

TEST(FieldList, MembersStartAtZeroAndGettersAnswerForAbsentRecords) {
  const Short s;
  EXPECT_EQ(s.Code, 0u);
  EXPECT_TRUE(s.Log.empty());
  EXPECT_FALSE(s.Data.has_value());
  EXPECT_FALSE(s.Held.has_value());
  EXPECT_TRUE(s.Many.empty());
  EXPECT_TRUE(s.XXX_unrecognized.empty());
  // The typed null is needed: the free getters are friends found by argument lookup, which a bare
  // nullptr cannot trigger.
  EXPECT_EQ(GetLog(static_cast<const Short*>(nullptr)), "");
  // A held record is returned as a pointer, so absence gives nullptr and not an empty record.
  EXPECT_EQ(GetHeld(static_cast<const Short*>(nullptr)), nullptr);
  EXPECT_EQ(Short::Descriptor().path, std::vector<int>{3});
  EXPECT_EQ(Long::Descriptor().path, std::vector<int>{4});
}

TEST(FieldList, SameBytesAsTheLongForm) {
  Short s;
  s.Code = 7;
  s.Log = "x";
  s.Data = std::vector<uint8_t>{1, 2};
  s.Held = Inner{};
  s.Held->N = 5;
  // Many[0] stays all zero, so the comparison also covers an empty list element beside a negative
  // value.
  s.Many.resize(2);
  s.Many[1].N = -1;
  Long l;
  // Short and Long are unrelated types, so members are copied singly; both use Inner, so Held and
  // Many assign directly.
  l.Code = s.Code;
  l.Log = s.Log;
  l.Data = s.Data;
  l.Held = s.Held;
  l.Many = s.Many;
  EXPECT_EQ(s.GetCode(), 7u);
  EXPECT_EQ(GetHeld(&s)->N, 5);
  auto a = s.Marshal();
  auto b = l.Marshal();
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  EXPECT_EQ(a.value, b.value);
  Short back;
  // Unmarshal returns an error that tests false on success.
  ASSERT_FALSE(back.Unmarshal(a.value));
  EXPECT_TRUE(back.Equal(s));
}

}  // namespace
}  // namespace zyx::protowire
