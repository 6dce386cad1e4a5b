// A record whose walk is compiled out of line (ZYX_PROTO_METHODS and
// ZYX_PROTO_MESSAGE) behaves as its twin without them, nested either way:
// inside a record walked inline, and holding records walked inline. Every
// input is decoded into three shapes of the same schema and the results
// compared: bytes, sizes, merges of repeated nested records, unknown bytes,
// oneof wrappers, equality, the text form, MergeFrom, DiscardUnknown and the
// error texts of bad nested input.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/protowire/message.h"

namespace zyx::protowire::outoflinetest {

std::span<const uint8_t> NoFile() { return {}; }
int IndexOf(std::string_view) { return -1; }

// The leaf, walked inline and out of line.
struct PlainLeaf {
  int64_t N = 0;
  std::string S{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PlainLeaf, "zyx.test.Leaf", ZYX_F(N, "n"), ZYX_F(S, "s"))
};
struct HookLeaf {
  int64_t N = 0;
  std::string S{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(HookLeaf, "zyx.test.Leaf", ZYX_F(N, "n"), ZYX_F(S, "s"))
  ZYX_PROTO_METHODS(HookLeaf)
  ZYX_PROTO_MESSAGE(HookLeaf, NoFile, IndexOf)
};

// The holder of a leaf, by value, optional, in a list and in a oneof.
#define ZYX_TEST_OUTER_FIELDS(Self)                                                                   \
  ZYX_RECORD(Self, "zyx.test.Outer", ZYX_F(Held, "held"), ZYX_F(Maybe, "maybe"), ZYX_F(Many, "many"), \
             ZYX_F(Choice, "choice"), ZYX_F(Tail, "tail").Number(7))
#define ZYX_TEST_OUTER_MEMBERS(Leaf, Pick, Other) \
  Leaf Held{};                                    \
  std::optional<Leaf> Maybe{};                    \
  std::vector<Leaf> Many{};                       \
  Oneof<Pick, Other> Choice{};                    \
  int64_t Tail = 0;                               \
  std::vector<uint8_t> XXX_unrecognized{};

// Nothing out of line: the reference.
struct RefPick {
  std::optional<PlainLeaf> Pick{};
  ZYX_RECORD(RefPick, "zyx.test.Outer_Pick", ZYX_F(Pick, "pick").Number(5))
};
struct RefOther {
  std::optional<PlainLeaf> Other{};
  ZYX_RECORD(RefOther, "zyx.test.Outer_Other", ZYX_F(Other, "other").Number(6))
};
struct RefOuter {
  ZYX_TEST_OUTER_MEMBERS(PlainLeaf, RefPick, RefOther)
  ZYX_TEST_OUTER_FIELDS(RefOuter)
};

// Inline holder, out-of-line leaves.
struct InPick {
  std::optional<HookLeaf> Pick{};
  ZYX_RECORD(InPick, "zyx.test.Outer_Pick", ZYX_F(Pick, "pick").Number(5))
};
struct InOther {
  std::optional<HookLeaf> Other{};
  ZYX_RECORD(InOther, "zyx.test.Outer_Other", ZYX_F(Other, "other").Number(6))
};
struct InOuter {
  ZYX_TEST_OUTER_MEMBERS(HookLeaf, InPick, InOther)
  ZYX_TEST_OUTER_FIELDS(InOuter)
};

// Out-of-line holder and wrappers, inline leaves.
struct OutPick {
  std::optional<PlainLeaf> Pick{};
  ZYX_RECORD(OutPick, "zyx.test.Outer_Pick", ZYX_F(Pick, "pick").Number(5))
  ZYX_PROTO_METHODS(OutPick)
};
struct OutOther {
  std::optional<PlainLeaf> Other{};
  ZYX_RECORD(OutOther, "zyx.test.Outer_Other", ZYX_F(Other, "other").Number(6))
  ZYX_PROTO_METHODS(OutOther)
};
struct OutOuter {
  ZYX_TEST_OUTER_MEMBERS(PlainLeaf, OutPick, OutOther)
  ZYX_TEST_OUTER_FIELDS(OutOuter)
  ZYX_PROTO_METHODS(OutOuter)
  ZYX_PROTO_MESSAGE(OutOuter, NoFile, IndexOf)
};

#undef ZYX_TEST_OUTER_FIELDS
#undef ZYX_TEST_OUTER_MEMBERS

ZYX_PROTO_DEFINE(HookLeaf)
ZYX_PROTO_MESSAGE_DEFINE(HookLeaf)
ZYX_PROTO_DEFINE(OutPick)
ZYX_PROTO_DEFINE(OutOther)
ZYX_PROTO_DEFINE(OutOuter)
ZYX_PROTO_MESSAGE_DEFINE(OutOuter)

static_assert(HasOutOfLineProto<HookLeaf> && HasOutOfLineMessage<HookLeaf>);
static_assert(!HasOutOfLineProto<PlainLeaf> && !HasOutOfLineMessage<PlainLeaf>);
static_assert(HasOutOfLineProto<OutPick> && !HasOutOfLineMessage<OutPick>);

}  // namespace zyx::protowire::outoflinetest

namespace zyx::protowire {
namespace {

using namespace outoflinetest;
using B = std::vector<uint8_t>;

B Cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A length-delimited field; the payload is at most 127 bytes.
B Field(uint8_t number, const B& payload) {
  B out{static_cast<uint8_t>(number << 3 | kLengthDelimited), static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
B Varint(uint8_t number, uint8_t v) { return {static_cast<uint8_t>(number << 3 | kVarint), v}; }
B Text(uint8_t number, std::string_view s) { return Field(number, B(s.begin(), s.end())); }

// What one input gives in one shape.
struct Outcome {
  std::string err;
  B bytes;
  int64_t size = 0;
  std::string text;
  B merged;     // the value merged into itself (MergeFrom)
  B discarded;  // the value without unknown bytes
  bool operator==(const Outcome&) const = default;
};

template <class Outer>
Outcome Walk(const B& input) {
  Outcome o;
  Outer v;
  if (auto err = Unmarshal(v, input)) o.err = err.Text();
  auto bytes = Marshal(v);
  EXPECT_FALSE(bytes.err);
  o.bytes = bytes.value;
  o.size = Size(v);
  o.text = CompactText(v);
  Outer twice = Clone(v);
  MergeFrom(twice, v);
  o.merged = Marshal(twice).value;
  DiscardUnknown(twice);
  o.discarded = Marshal(twice).value;
  return o;
}

template <class Outer>
std::vector<bool> Equalities(const std::vector<B>& inputs) {
  std::vector<Outer> vs(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) (void)Unmarshal(vs[i], inputs[i]);
  std::vector<bool> out;
  for (const auto& a : vs) {
    for (const auto& b : vs) out.push_back(EqualRecord(a, b));
  }
  return out;
}

TEST(ProtoOutOfLine, NestedEitherWayMatchesTheInlineTwin) {
  const B leaf = Cat({Varint(1, 5), Text(2, "a")});
  const B other_leaf = Cat({Varint(1, 9), Varint(12, 3)});  // an unknown field inside
  const B full = Cat({Field(1, leaf), Field(2, leaf), Field(3, leaf), Field(3, other_leaf), Field(5, leaf),
                      Varint(7, 2), Varint(14, 1)});
  const std::vector<B> inputs = {
      {},
      full,
      // Repeated nested records merge (held, maybe), append (many), and the
      // last oneof variant wins whole.
      Cat({full, Field(1, other_leaf), Field(2, Text(2, "b")), Field(6, other_leaf), Field(5, Varint(1, 1))}),
      Cat({Field(5, leaf), Field(6, B{})}),  // an empty variant record
      // Bad nested input: the error texts of the inner record.
      Field(1, Text(1, "x")),                                 // wrong wire type of a leaf field
      Field(2, B{0x00, 0x01}),                                // illegal tag
      Field(3, B{static_cast<uint8_t>(3 << 3 | kEndGroup)}),  // end group
      Field(5, B{0x08}),                                      // truncated varint in a variant
      Cat({Field(1, leaf), B{0x0a, 0x05, 0x08}}),             // nested length past the end
      Field(6, B{0x12, 0x7f}),                                // inner length past the end
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const Outcome ref = Walk<RefOuter>(inputs[i]);
    EXPECT_EQ(Walk<InOuter>(inputs[i]), ref);
    EXPECT_EQ(Walk<OutOuter>(inputs[i]), ref);
    if (i == 1) {
      EXPECT_EQ(ref.bytes, inputs[i]);  // unknown bytes kept in place order
      EXPECT_EQ(ref.err, "");
    }
    if (i >= 4) {
      EXPECT_NE(ref.err, "");
    }
  }
  EXPECT_EQ(Equalities<InOuter>(inputs), Equalities<RefOuter>(inputs));
  EXPECT_EQ(Equalities<OutOuter>(inputs), Equalities<RefOuter>(inputs));
}

}  // namespace
}  // namespace zyx::protowire
