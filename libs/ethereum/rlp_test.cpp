#include "libs/ethereum/rlp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "libs/encoding/hex.h"
#include "libs/errors/depth.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::ethereum::rlp {
namespace {

nlohmann::json Load(const std::string& name) {
  std::ifstream in(std::string(testsupport::SourceDir()) + "/libs/ethereum/testdata/" + name);
  return nlohmann::json::parse(in);
}

Bytes Unhex(std::string s) {
  if (s.rfind("0x", 0) == 0) s = s.substr(2);
  auto r = encoding::HexDecode(s);
  EXPECT_FALSE(r.err) << s;
  return r.value;
}

// A decimal text as a big-endian magnitude.
Bytes DecimalToBigEndian(const std::string& dec) {
  Bytes out;  // little-endian while building
  for (char c : dec) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (auto& b : out) {
      const unsigned v = b * 10u + carry;
      b = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    while (carry != 0) {
      out.push_back(static_cast<uint8_t>(carry));
      carry >>= 8;
    }
  }
  return Bytes(out.rbegin(), out.rend());
}

Bytes EncodeJSON(const nlohmann::json& in) {
  if (in.is_array()) {
    std::vector<Bytes> items;
    for (const auto& e : in) items.push_back(EncodeJSON(e));
    return EncodeList(items);
  }
  if (in.is_number_unsigned() || in.is_number_integer()) return EncodeUint(in.get<uint64_t>());
  const std::string s = in.get<std::string>();
  if (!s.empty() && s[0] == '#') return EncodeBigEndian(DecimalToBigEndian(s.substr(1)));
  return EncodeString(s);
}

TEST(RlpTest, PublicVectorsRoundTrip) {
  const auto cases = Load("rlptest.json");
  ASSERT_GT(cases.size(), 20u);
  for (const auto& [name, c] : cases.items()) {
    const Bytes want = Unhex(c["out"].get<std::string>());
    EXPECT_EQ(encoding::HexEncode(EncodeJSON(c["in"])), encoding::HexEncode(want)) << name;
    auto decoded = Decode(want);
    ASSERT_FALSE(decoded.err) << name << ": " << decoded.err.what();
    EXPECT_EQ(decoded.value.Encode(), want) << name;
  }
}

TEST(RlpTest, PublicInvalidVectorsAreRefused) {
  const auto cases = Load("invalidRLPTest.json");
  ASSERT_GT(cases.size(), 5u);
  for (const auto& [name, c] : cases.items()) {
    EXPECT_TRUE(Decode(Unhex(c["out"].get<std::string>())).err) << name;
  }
}

TEST(RlpTest, CanonicalFormRules) {
  struct Case {
    const char* hex;
    const errors::Error& want;
  };
  const Case cases[] = {
      {"8100", ErrCanonSize()},  // one byte below 0x80 wrapped
      {"817f", ErrCanonSize()},
      {"b800", ErrCanonSize()},    // long form for a short string
      {"b90000", ErrCanonSize()},  // length with a leading zero
      {"f800", ErrCanonSize()},
      {"83646f", ErrValueTooLarge()},              // shorter than announced
      {"bfffffffffffffffff", ErrValueTooLarge()},  // a length far past the input
      {"c2830102", ErrElemTooLarge()},             // element runs past its list
      {"0102", ErrMoreThanOneValue()},             // trailing bytes
      {"c0c0", ErrMoreThanOneValue()},
  };
  for (const auto& c : cases) {
    auto r = Decode(Unhex(c.hex));
    EXPECT_TRUE(r.err.Is(c.want)) << c.hex << ": " << r.err.what();
  }
  EXPECT_TRUE(Decode({}).err.Is(errors::ErrUnexpectedEOF()));

  // Integers: leading zeros and more than 8 bytes are refused.
  EXPECT_TRUE(Decode(Unhex("820001")).value.Uint64().err.Is(ErrCanonInt()));
  EXPECT_TRUE(Decode(Unhex("89010000000000000000")).value.Uint64().err.Is(ErrUint64Range()));
  EXPECT_EQ(Decode(Unhex("80")).value.Uint64().value, 0u);
  EXPECT_EQ(Decode(Unhex("820400")).value.Uint64().value, 1024u);
  EXPECT_TRUE(Decode(Unhex("c0")).value.Uint64().err.Is(ErrExpectedString()));
}

TEST(RlpTest, DeepNestingIsRefused) {
  Bytes deep(100000, 0xc1);
  deep.back() = 0xc0;
  // Each 0xc1 announces one byte, so only the innermost fits: the length
  // check or the depth limit stops it, never the stack.
  EXPECT_TRUE(Decode(deep).err);
  Bytes nested = EncodeList({});
  for (int i = 0; i < 300; ++i) nested = EncodeList({nested});
  auto r = Decode(nested);
  EXPECT_TRUE(r.err.Is(errors::ErrMaxDepth())) << r.err.what();
}

TEST(RlpTest, RandomInputGivesErrorsOnly) {
  std::mt19937 rng(43);
  for (int i = 0; i < 20000; ++i) {
    Bytes in(rng() % 64);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    auto r = Decode(in);
    if (!r.err) {
      EXPECT_EQ(r.value.Encode(), in);  // whatever decodes is canonical
    }
  }
}

}  // namespace
}  // namespace zyx::ethereum::rlp
