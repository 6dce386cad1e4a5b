/*
 * Pins down the wire bytes, decode errors, equality, sort order and JSON text of the key-value
 * records. Most expectations are literal bytes or exact messages, so a change in the shared codec
 * that alters either shows up here. Enc and Bs build the values that the wire-format tests
 * compare.
 */
#include "libs/kv/kv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyx::kv {
namespace {

using B = std::vector<uint8_t>;

// Also checks that Size() agrees with the number of bytes Marshal really produced, so each
// encoding test covers both.
B Enc(const auto& rec) {
  auto r = rec.Marshal();
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(static_cast<int64_t>(r.value.size()), rec.Size());
  return r.value;
}

protowire::Bytes Bs(std::string_view s) { return B(s.begin(), s.end()); }

TEST(PairTest, EncodingVectors) {
  EXPECT_EQ(Enc(Pair{}), B{});
  EXPECT_EQ(Enc(Pair{B{}, B{}}), B{});  // present but empty: not written
  // A tag is the field number times 8 plus the wire type: 0x0A is field 1 and 0x12 field 2, both
  // length-delimited (type 2).
  EXPECT_EQ(Enc(Pair{Bs("a"), Bs("bc")}), (B{0x0A, 0x01, 'a', 0x12, 0x02, 'b', 'c'}));
  // A negative int64 is written as its 64-bit two's complement, seven bits per byte: nine bytes of
  // 0xFF carry 63 bits and 0x01 the last.
  EXPECT_EQ(Enc(KI64Pair{std::nullopt, -1}), (B{0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  // 300 is 2 * 128 + 44, so the low group is 44 with the continuation bit (0xAC), followed by 2.
  EXPECT_EQ(Enc(KI64Pair{Bs("k"), 300}), (B{0x0A, 0x01, 'k', 0x10, 0xAC, 0x02}));
}

TEST(PairTest, EmptyPairRoundTrip) {
  Pair p;
  ASSERT_FALSE(p.Unmarshal(B{}));
  EXPECT_FALSE(p.Key.has_value());
  EXPECT_TRUE(p.Equal(Pair{}));
}

TEST(PairTest, UnknownFieldKeptReEmittedAndCompared) {
  // 0x18 is field 3 as a varint, which Pair does not have. It comes first in the input but is
  // written after the known fields.
  const B in{0x18, 0x01, 0x0A, 0x01, 'k', 0x12, 0x01, 'v'};
  Pair a, b;
  ASSERT_FALSE(a.Unmarshal(in));
  ASSERT_FALSE(b.Unmarshal(in));
  EXPECT_EQ(a.XXX_unrecognized, (B{0x18, 0x01}));
  EXPECT_EQ(Enc(a), (B{0x0A, 0x01, 'k', 0x12, 0x01, 'v', 0x18, 0x01}));
  EXPECT_TRUE(a.Equal(b));
  // Key and value match here; only the kept unknown bytes make the two differ.
  EXPECT_FALSE(a.Equal(Pair{Bs("k"), Bs("v")}));
}

TEST(PairTest, DecodeErrors) {
  struct Case {
    B in;
    std::string err;
  };
  // 0x04 has field number 0 as well as the end-group type, and the expected text shows that the
  // end-group check wins. In the ten-byte length, nine 0x80 bytes supply 63 zero bits and the
  // final 0x01 sets bit 63, making the length negative.
  const std::vector<Case> cases = {
      {B(10, 0xFF), "proto: integer overflow"},
      {[] {
         B b(10, 0xFF);
         b.push_back(0x00);
         return b;
       }(),
       "proto: integer overflow"},
      {{0x08}, "proto: wrong wireType = 0 for field Key"},
      {{0x15}, "proto: wrong wireType = 5 for field Value"},
      {{0x04}, "proto: Pair: wiretype end group for non-group"},
      {{0x00}, "proto: Pair: illegal tag 0 (wire type 0)"},
      {{0x80}, "unexpected EOF"},
      {{0x0A, 0x05, 'a'}, "unexpected EOF"},
      {{0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       "proto: negative length found during unmarshaling"},
      {{0x1F}, "proto: illegal wireType 7"},
      {{0x1B, 0x08, 0x01}, "unexpected EOF"},  // unknown group never closed
      {{0x19, 0x01, 0x02}, "unexpected EOF"},  // unknown fixed64 runs past the end
  };
  for (const auto& c : cases) {
    Pair p;
    const auto err = p.Unmarshal(c.in);
    ASSERT_TRUE(err) << ::testing::PrintToString(c.in);
    EXPECT_EQ(err.Text(), c.err) << ::testing::PrintToString(c.in);
  }
  KI64Pair k;
  EXPECT_EQ(k.Unmarshal(B{0x04}).Text(), "proto: KI64Pair: wiretype end group for non-group");
  // The same tag 0x12 is valid for Pair, whose value is bytes, but here field 2 has to be a
  // varint.
  EXPECT_EQ(k.Unmarshal(B{0x12, 0x00}).Text(), "proto: wrong wireType = 2 for field Value");
}

TEST(PairTest, SharedErrorValuesAndLaterOccurrences) {
  Pair p;
  EXPECT_TRUE(p.Unmarshal(B(10, 0xFF)).Is(ErrIntOverflowTypes()));
  EXPECT_TRUE(
      p.Unmarshal(B{0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).Is(ErrInvalidLengthTypes()));
  // At record level an end key is the record's own error; the skipper's
  // end-of-group value is only met when it is handed an end key directly.
  EXPECT_EQ(p.Unmarshal(B{0x1C}).Text(), "proto: Pair: wiretype end group for non-group");
  EXPECT_TRUE(protowire::SkipField(B{0x1C}).err.Is(ErrUnexpectedEndOfGroupTypes()));
  // A later occurrence replaces; a present empty value stays present.
  Pair q;
  ASSERT_FALSE(q.Unmarshal(B{0x0A, 0x01, 'a', 0x0A, 0x01, 'b', 0x12, 0x00}));
  EXPECT_EQ(q.Key, Bs("b"));
  ASSERT_TRUE(q.Value.has_value());
  EXPECT_TRUE(q.Value->empty());
  // Unknown group with nested fields, closed by an end key of another number.
  Pair g;
  // 0x1B opens group 3, which holds a varint and a one-byte string; 0x2C is an end key for field
  // 5. Those seven bytes are kept whole, and decoding goes on with the key.
  const B grp{0x1B, 0x08, 0x01, 0x22, 0x01, 'x', 0x2C, 0x0A, 0x01, 'k'};
  ASSERT_FALSE(g.Unmarshal(grp));
  EXPECT_EQ(g.XXX_unrecognized, B(grp.begin(), grp.begin() + 7));
  EXPECT_EQ(g.Key, Bs("k"));
}

TEST(PairTest, Equality) {
  const Pair a{Bs("k"), B{}};
  EXPECT_TRUE(a.Equal(Pair{Bs("k"), std::nullopt}));  // empty equals absent
  EXPECT_TRUE(a.Equal(&a));
  // The cast selects the typed pointer overload, while the next line passes a bare nullptr; both
  // have to compare unequal.
  EXPECT_FALSE(a.Equal(static_cast<const Pair*>(nullptr)));
  EXPECT_FALSE(a.Equal(nullptr));
  EXPECT_FALSE(a.Equal(KI64Pair{Bs("k"), 0}));
  EXPECT_TRUE(protowire::Equal<Pair>(nullptr, nullptr));
  EXPECT_FALSE(protowire::Equal<Pair>(nullptr, &a));
  EXPECT_FALSE(a.Equal(Pair{Bs("k"), Bs("v")}));
}

TEST(PairsTest, SortOrder) {
  Pairs ps({{Bs("b"), Bs("1")}, {Bs("a"), Bs("2")}, {Bs("a"), Bs("1")}, {B{}, Bs("9")}, {Bs("ab"), B{}}});
  // Items 2 and 1 share the key "a", so their values "1" and "2" decide. An item is not less than
  // itself, as std::sort requires.
  EXPECT_TRUE(ps.Less(2, 1));
  EXPECT_FALSE(ps.Less(1, 1));
  ps.Sort();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : ps.items()) {
    const auto k = protowire::detail::View(p.Key);
    const auto v = protowire::detail::View(p.Value);
    got.emplace_back(std::string(k.begin(), k.end()), std::string(v.begin(), v.end()));
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"", "9"}, {"a", "1"}, {"a", "2"}, {"ab", ""}, {"b", "1"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zyx::kv

namespace zyx::kv {
namespace {

TEST(PairJsonTest, WriteAndRead) {
  using B = std::vector<uint8_t>;
  // JSON keeps a distinction that the wire form loses: an absent field is null, a present empty
  // one is "".
  EXPECT_EQ(*Pair{}.MarshalJSON(), R"({"key":null,"value":null})");
  const Pair a{B{'a'}, B{}};
  EXPECT_EQ(*a.MarshalJSON(), R"({"key":"YQ==","value":""})");
  const KI64Pair m{B{0xFF}, -1};
  EXPECT_EQ(*m.MarshalJSON(), R"({"key":"/w==","value":"-1"})");

  KI64Pair k;
  // Text after the closing brace is ignored, and the value is the lowest an int64_t can hold.
  ASSERT_FALSE(k.UnmarshalJSON(R"({"key":"/w==","value":"-9223372036854775808"} trailing)"));
  EXPECT_EQ(k.Value, INT64_MIN);
  EXPECT_EQ(k.Key, (B{0xFF}));
  // A bare number is accepted too, although the writer always quotes 64-bit integers.
  ASSERT_FALSE(k.UnmarshalJSON(R"({"value":7})"));
  EXPECT_EQ(k.Value, 7);

  struct Bad {
    std::string in;
    std::string err;
  };
  for (const auto& c : std::vector<Bad>{
           {R"({"key":"YQ==","other":1})", R"(unknown field "other" in libs.kv.Pair)"},
           {R"([1])", "json: cannot unmarshal array into value of type libs.kv.Pair"},
       }) {
    Pair p;
    EXPECT_EQ(p.UnmarshalJSON(c.in).Text(), c.err) << c.in;
  }
  Pair p;
  EXPECT_TRUE(p.UnmarshalJSON(R"({"key":)"));
  EXPECT_TRUE(p.UnmarshalJSON(R"({"key":5})"));
  KI64Pair big;
  // One more than INT64_MAX, so it has to be refused rather than wrapped.
  EXPECT_TRUE(big.UnmarshalJSON(R"({"value":"9223372036854775808"})"));
}

}  // namespace
}  // namespace zyx::kv
