/*
 * Describes a handful of small types with the record macros, then checks what their descriptors
 * give back: field numbers, names, flags, type names and printed text. Much of this is known at
 * compile time and tested with static_assert, so a break there stops the build instead of failing
 * a run. The printing test goes through Sprintf, where the record formatter walks the field list
 * and hands each member to FormatValue. Several of the sample types exist to reach one particular
 * branch of that code.
 */
#include "libs/record/record.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyx::record {
namespace {

// How a record is described: one declaration beside its members.
struct Coin {
  std::string denom;
  int64_t amount = 0;
  ZYX_RECORD(Coin, "types.Coin", F(&Coin::denom, "Denom", "denom"), F(&Coin::amount, "Amount", "amount", kOmitEmpty));
};

// Holds coins in a vector, an optional and a shared_ptr, so that printing one value takes
// FormatValue through its list branch and its pointer-like branch, both empty and filled.
struct Wallet {
  std::string owner;
  std::vector<Coin> coins;
  std::optional<Coin> fee;
  std::shared_ptr<Coin> tip;
  bool frozen = false;
  ZYX_RECORD(Wallet, "bank.Wallet", F(&Wallet::owner, "Owner", "owner"),
             F(&Wallet::coins, "Coins", "coins", kOmitEmpty), F(&Wallet::fee, "Fee"), F(&Wallet::tip, "Tip", "tip"),
             F(&Wallet::frozen, "Frozen", "frozen"));
};

// A protobuf-form record with a gap in its numbers.
struct Params {
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
  // Fields() numbers from left to right: A gets 0 + 1 = 1, B keeps its 10, and C gets 10 + 1 = 11.
  ZYX_RECORD(Params, "types.Params", F(&Params::a, "A", "a"), F(&Params::b, "B", "b").Number(10),
             F(&Params::c, "C", "c"));
};

// The stringising form: the member's name is the declared name.
struct Fee {
  int64_t Amount = 0;
  int64_t Gas = 0;
  std::string Memo;
  // kOmitEmpty is an enum value, which converts to uint32_t but not to string_view, so Gas picks
  // the F overload without a JSON key and its key falls back to "Gas".
  ZYX_RECORD(Fee, "types.Fee", ZYX_F(Amount, "amount"), ZYX_F(Gas, kOmitEmpty).Number(5),
             ZYX_F(Memo, "memo", kOmitEmpty));
};

struct Key {
  std::array<uint8_t, 4> bytes{};
  ZYX_NEWTYPE(Key, "test.Key", &Key::bytes);
};

class Shape {
 public:
  virtual ~Shape() = default;
  ZYX_INTERFACE(Shape, "geo.Shape");
};

struct Empty {
  ZYX_RECORD(Empty, "test.Empty");
};

struct Circle : Shape {
  int64_t r = 0;
  ZYX_RECORD(Circle, "geo.Circle", F(&Circle::r, "R", "r"));
};
// Circle's ZyxFormat overrides a virtual function of Shape, so the program needs a body for it to
// link, and ZYX_RECORD only declares one. The records here that derive from no interface do
// without this line because nothing calls theirs.
ZYX_RECORD_DEFINE(Circle)
struct Unnamed : Shape {};

// Has neither a descriptor nor a formatter, so FormatValue falls through to its last branch.
struct Opaque {
  int x = 0;
};
struct WithOpaque {
  Opaque o;
  int64_t n = 4;
  ZYX_RECORD(WithOpaque, "test.WithOpaque", F(&WithOpaque::o, "O"), F(&WithOpaque::n, "N"));
};

struct Drawing {
  std::vector<std::shared_ptr<const Shape>> shapes;
  ZYX_RECORD(Drawing, "geo.Drawing", F(&Drawing::shapes, "Shapes"));
};

// A record whose declaration is not inherited by a derived class.
struct Derived : Coin {};

template <IsRecord T>
std::vector<uint32_t> Numbers() {
  std::vector<uint32_t> out;
  ForEachField<T>([&](const auto& f) { out.push_back(f.number); });
  return out;
}

TEST(RecordTest, FieldsCarryNamesOptionsAndDerivedNumbers) {
  static_assert(kFieldCount<Coin> == 2);
  static_assert(kFields<Coin>.get<0>().number == 1);
  static_assert(kFields<Coin>.get<1>().number == 2);
  static_assert(kFields<Coin>.get<1>().omit_empty());
  static_assert(!kFields<Coin>.get<0>().omit_empty());
  static_assert(kFields<Coin>.get<0>().json_name == "denom");
  static_assert(kFields<Wallet>.get<2>().json_name == "Fee");  // no JSON key given: the declared name
  static_assert(NumbersAscending<Wallet>());
  EXPECT_EQ(Numbers<Wallet>(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Numbers<Params>(), (std::vector<uint32_t>{1, 10, 11}));
  static_assert(kFieldCount<Empty> == 0);

  // ZYX_F(m, ...) is F(&Self::m, "m", ...): declared name from the member, key and flags as given.
  static_assert(kFields<Fee>.get<0>().name == "Amount" && kFields<Fee>.get<0>().json_name == "amount");
  static_assert(kFields<Fee>.get<1>().name == "Gas" && kFields<Fee>.get<1>().json_name == "Gas");
  static_assert(kFields<Fee>.get<1>().omit_empty() && !kFields<Fee>.get<0>().omit_empty());
  static_assert(kFields<Fee>.get<2>().json_name == "memo" && kFields<Fee>.get<2>().omit_empty());
  EXPECT_EQ(Numbers<Fee>(), (std::vector<uint32_t>{1, 5, 6}));
  Fee fee;
  kFields<Fee>.get<2>().Get(fee) = "tip";
  EXPECT_EQ(fee.Memo, "tip");

  Coin c{"atom", 5};
  kFields<Coin>.get<1>().Get(c) = 7;
  EXPECT_EQ(c.amount, 7);
}

TEST(RecordTest, KindsAndInheritance) {
  static_assert(IsRecord<Coin>);
  static_assert(IsNewtype<Key>);
  static_assert(IsInterface<Shape>);
  static_assert(!IsDescribed<int>);
  static_assert(!IsDescribed<Derived>);  // the base's declaration names Coin, not Derived
  static_assert(std::is_same_v<Underlying<Key>, std::array<uint8_t, 4>>);
  Key k{{1, 2, 3, 4}};
  EXPECT_EQ(Unwrap(k)[2], 3);
}

TEST(RecordTest, WalkStopsWhenTheCallbackSaysSo) {
  int seen = 0;
  // ++seen < 2 holds on the first field (1) and fails on the second (2). The && fold then
  // short-circuits, so the remaining three of the five fields are not visited.
  bool done = ForEachField<Wallet>([&](const auto& f) { return ++seen < 2 && f.number > 0; });
  EXPECT_FALSE(done);
  EXPECT_EQ(seen, 2);
  std::vector<size_t> idx;
  ForEachFieldIndexed<Coin>([&](const auto&, auto i) { idx.push_back(decltype(i)::value); });
  EXPECT_EQ(idx, (std::vector<size_t>{0, 1}));
}

TEST(RecordTest, TypeNames) {
  struct Case {
    std::string got, want;
  };
  // TypeName recurses into the element type, so the nested optional gives "*" + "*" +
  // "types.Coin". For a held Shape it strips the const and returns the interface's name without a
  // star.
  const Case cases[] = {
      {TypeName<Coin>(), "types.Coin"},
      {TypeName<std::vector<Coin>>(), "[]types.Coin"},
      {TypeName<std::shared_ptr<Coin>>(), "*types.Coin"},
      {TypeName<std::optional<std::optional<Coin>>>(), "**types.Coin"},
      {TypeName<std::shared_ptr<const Shape>>(), "geo.Shape"},
      {TypeName<std::array<uint8_t, 32>>(), "[32]uint8"},
      {TypeName<std::vector<uint8_t>>(), "[]uint8"},
      {TypeName<std::string>(), "string"},
      {TypeName<int64_t>(), "int64"},
      {TypeName<uint16_t>(), "uint16"},
      {TypeName<Key>(), "test.Key"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RecordTest, PrintsGoStyle) {
  Wallet w{"bob", {{"atom", 1}, {"zyx", 2}}, Coin{"fee", 3}, nullptr, true};
  struct Case {
    const char* fmt;
    std::string want;
  };
  // The plus flag is passed down to nested records, so each Coin shows its field names too.
  // FormatValue clears it for plain values, which is why Amount prints as 1 and not +1.
  const Case cases[] = {
      {"%v", "{bob [{atom 1} {zyx 2}] {fee 3} <nil> true}"},
      {"%+v",
       "{Owner:bob Coins:[{Denom:atom Amount:1} {Denom:zyx Amount:2}] Fee:{Denom:fee Amount:3} Tip:<nil> "
       "Frozen:true}"},
      {"%T", "bank.Wallet"},
  };
  for (const auto& c : cases) EXPECT_EQ(format::Sprintf(c.fmt, w), c.want) << c.fmt;
  EXPECT_EQ(format::Sprintf("%v", Key{{1, 2, 3, 4}}), "[1 2 3 4]");
  EXPECT_EQ(format::Sprintf("%v", Empty{}), "{}");
  EXPECT_EQ(format::Sprintf("%v", std::vector<Coin>{{"a", 1}}), "[{a 1}]");

  // Interface values print as the concrete value they hold.
  auto c = std::make_shared<Circle>();
  c->r = 3;
  // One element for each outcome: Circle prints through its own override, the null pointer is
  // caught before the virtual call, and Unnamed, which declares nothing, inherits Shape's
  // ZyxFormat and shows the interface's name.
  Drawing d{{c, nullptr, std::make_shared<Unnamed>()}};
  EXPECT_EQ(format::Sprintf("%v", d), "{[{3} <nil> <geo.Shape>]}");
  EXPECT_EQ(format::Sprintf("%+v", d), "{Shapes:[{R:3} <nil> <geo.Shape>]}");

  // A member type with no printed form does not stop the record from printing.
  EXPECT_EQ(format::Sprintf("%v", WithOpaque{}), "{<?> 4}");
}

}  // namespace
}  // namespace zyx::record
