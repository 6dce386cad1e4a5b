/*
 * Checks the bit array through literal bit strings and byte values, so that the bit order and the
 * text forms are fixed exactly. A helper turns a string of x and _ into an array, and the cases
 * then read it back through the accessors, the text and JSON forms, the compact form and the amino
 * codec. A separate test builds arrays whose claimed size disagrees with their bytes, which the
 * constructor function cannot produce.
 */
#include "libs/crypto/multisig/bitarray/bitarray.h"

#include <gtest/gtest.h>

#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"

namespace zyx::crypto::multisig::bitarray {
namespace {

CompactBitArray FromBits(std::string_view bits) {
  auto ba = NewCompactBitArray(static_cast<int64_t>(bits.size()));
  // An empty string has no array to point to, so it becomes the default one with no bytes and Size
  // 0.
  if (!ba) return {};
  for (size_t i = 0; i < bits.size(); ++i) ba->SetIndex(static_cast<int64_t>(i), bits[i] == 'x');
  return *ba;
}

TEST(BitArrayTest, NewGetSet) {
  EXPECT_EQ(NewCompactBitArray(0), nullptr);
  EXPECT_EQ(NewCompactBitArray(-3), nullptr);
  auto ba = NewCompactBitArray(10);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(ba->ExtraBitsStored, 2);
  EXPECT_EQ(ba->Elems.size(), 2u);
  EXPECT_EQ(ba->Size(), 10);
  EXPECT_TRUE(ba->SetIndex(0, true));
  EXPECT_TRUE(ba->SetIndex(9, true));
  EXPECT_FALSE(ba->SetIndex(10, true));
  EXPECT_FALSE(ba->SetIndex(-1, true));
  // Bit 0 is the top bit of the first byte, 0x80. Bit 9 falls in byte 1 at position 7 - 1 = 6,
  // which is 0x40.
  EXPECT_EQ(ba->Elems, (std::vector<uint8_t>{0x80, 0x40}));
  EXPECT_TRUE(ba->GetIndex(9));
  EXPECT_FALSE(ba->GetIndex(8));
  EXPECT_FALSE(ba->GetIndex(10));
  // The index itself is not counted: before 9 only bit 0 is set, and bit 9 joins the count from 10
  // onwards. An index past the end counts the whole array.
  EXPECT_EQ(ba->NumTrueBitsBefore(9), 1);
  EXPECT_EQ(ba->NumTrueBitsBefore(10), 2);
  EXPECT_EQ(ba->NumTrueBitsBefore(1000), 2);
  EXPECT_TRUE(ba->SetIndex(0, false));
  EXPECT_EQ(ba->Elems[0], 0);
  auto copy = ba->Copy();
  // Copy duplicates the bytes, so a write to the copy must not show in the source.
  copy.SetIndex(1, true);
  EXPECT_FALSE(ba->GetIndex(1));
  EXPECT_EQ(NewCompactBitArray(8)->ExtraBitsStored, 0);
}

TEST(BitArrayTest, TextForms) {
  struct Case {
    std::string bits;
    std::string indent;
    std::string want;
  };
  // 101 bits are the shortest input that reaches a second line, so this case covers the indents at
  // 10, 50 and 100 together.
  const std::string hundred_one = std::string(100, '_') + "x";
  const Case cases[] = {
      {"x__________x", "", "BA{12:x__________x}"},
      {"x__________x", ",", "BA{12:x_________,_x}"},
      {"", "", "BA{0:}"},
      // Every tenth bit the indent, every fiftieth twice, a new line after
      // each hundredth; later lines begin with two indents.
      {hundred_one, " ",
       "BA{101:" + std::string(10, '_') + " " + std::string(10, '_') + " " + std::string(10, '_') + " " +
           std::string(10, '_') + " " + std::string(10, '_') + "  " + std::string(10, '_') + " " +
           std::string(10, '_') + " " + std::string(10, '_') + " " + std::string(10, '_') + " " + std::string(10, '_') +
           "   x}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromBits(c.bits).StringIndented(c.indent), c.want) << c.bits;
  }
  EXPECT_EQ(FromBits("x__________x").String(), "BA{12:x__________x}");
}

TEST(BitArrayTest, Json) {
  const auto ten = FromBits("x________x");
  EXPECT_EQ(ten.MarshalJSON(), "\"x________x\"");
  CompactBitArray back;
  ASSERT_FALSE(back.UnmarshalJSON("\"x________x\""));
  EXPECT_EQ(back.ExtraBitsStored, 2);
  EXPECT_EQ(back.Elems, (std::vector<uint8_t>{0x80, 0x40}));

  for (std::string_view empty : {"null", "\"\""}) {
    // Starting from a filled array shows that both forms clear the old contents.
    CompactBitArray ba = ten;
    ASSERT_FALSE(ba.UnmarshalJSON(empty)) << empty;
    EXPECT_EQ(ba.ExtraBitsStored, 0);
    EXPECT_TRUE(ba.Elems.empty());
  }
  // The rejected texts include a missing quote, a foreign character, and a space or newline after
  // the closing quote, since the pattern must cover the whole input.
  for (std::string_view bad : {"x__", "\"x_y\"", "\"x_\" ", "\"x_\"\n", "", "\"", "[1]"}) {
    CompactBitArray ba = ten;
    auto err = ba.UnmarshalJSON(bad);
    ASSERT_TRUE(err) << bad;
    // The pattern is printed in quoted form, so its own quotes and backslashes appear escaped, and
    // the C++ literal escapes them once more.
    EXPECT_EQ(err.Text(),
              std::string("bitArray in JSON should be a string of format \"\\\\A\\\"([_x]*)\\\"\\\\z\" but got ") +
                  std::string(bad));
    EXPECT_EQ(ba, ten);
  }
}

TEST(BitArrayTest, CompactMarshal) {
  // 0x0A is the size, 10, as a one-byte uvarint, followed by the two bytes that hold the bits.
  EXPECT_EQ(FromBits("x________x").CompactMarshal(), (std::vector<uint8_t>{0x0A, 0x80, 0x40}));
  EXPECT_EQ(CompactBitArray{}.CompactMarshal(), (std::vector<uint8_t>{'n', 'u', 'l', 'l'}));
  const auto big = FromBits(std::string(200, 'x'));
  const auto cm = big.CompactMarshal();
  // 200 needs two uvarint bytes: its low seven bits, 0x48, with the continuation bit give 0xC8,
  // and the remaining 1 follows. The bits then take 200 / 8 = 25 bytes.
  EXPECT_EQ(cm[0], 0xC8);
  EXPECT_EQ(cm[1], 0x01);
  EXPECT_EQ(cm.size(), 2u + 25u);
}

// Arrays decoded from outside: the size may disagree with the bytes.
TEST(BitArrayTest, ClaimedSizeBeyondTheBytes) {
  CompactBitArray neg{3, {}};
  // No bytes and 3 extra bits give (0 - 1) x 8 + 3 = -5. Loops up to that size do not run, so the
  // bit texts come out empty.
  EXPECT_EQ(neg.Size(), -5);
  EXPECT_FALSE(neg.GetIndex(0));
  EXPECT_EQ(neg.MarshalJSON(), "\"\"");
  EXPECT_EQ(neg.String(), "BA{-5:}");
  EXPECT_EQ(neg.CompactMarshal(), (std::vector<uint8_t>{'n', 'u', 'l', 'l'}));

  CompactBitArray over{200, {0xFF}};  // claims 200 bits, holds 8
  // One byte gives (1 - 1) x 8 + 200 = 200, of which only bits 0 to 7 exist.
  EXPECT_EQ(over.Size(), 200);
  EXPECT_FALSE(over.SizeWithinBytes());
  EXPECT_TRUE(over.GetIndex(7));
  EXPECT_FALSE(over.GetIndex(8));
  EXPECT_FALSE(over.GetIndex(199));
  // Index 150 is below Size but has no byte behind it, so the write is refused and the vector does
  // not grow.
  EXPECT_FALSE(over.SetIndex(150, true));
  EXPECT_EQ(over.NumTrueBitsBefore(200), 8);
  const auto json = over.MarshalJSON();
  // The text still has one character for each claimed bit, with the 192 absent ones shown as
  // clear.
  EXPECT_EQ(json, "\"" + std::string(8, 'x') + std::string(192, '_') + "\"");
  EXPECT_EQ(over.String().size(), std::string("BA{200:}").size() + 200);
}

TEST(BitArrayTest, AminoForms) {
  amino::Codec cdc;
  const auto ba = FromBits("x_x");
  auto bin = cdc.MarshalBinaryBare(ba);
  ASSERT_FALSE(bin.err);
  // Field 1 (0x08) holds the 3 extra bits. Field 2 (0x12) holds one byte, 0xA0, which is 1010 0000
  // in binary, so bits 0 and 2 are set.
  EXPECT_EQ(bin.value, (std::vector<uint8_t>{0x08, 0x03, 0x12, 0x01, 0xA0}));
  CompactBitArray back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bin.value, &back));
  EXPECT_EQ(back, ba);
  auto js = amino::json::MarshalJSON(cdc, ba);
  ASSERT_FALSE(js.err);
  // In JSON the codec gives the array's own string form and not an object with its two fields.
  EXPECT_EQ(js.value, "\"x_x\"");
  CompactBitArray jback;
  ASSERT_FALSE(amino::json::UnmarshalJSON(cdc, js.value, &jback));
  EXPECT_EQ(jback, ba);
}

}  // namespace
}  // namespace zyx::crypto::multisig::bitarray
