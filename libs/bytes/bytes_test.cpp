/*
 * Pins how HexBytes looks in formatted text, in JSON and in binary form. The JSON cases run from a
 * table that also checks what the value holds after a failed read, and round trips confirm that
 * written bytes come back unchanged.
 */
#include "libs/bytes/bytes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace zyx::bytes {
namespace {

TEST(HexBytesTest, PrintsUpperCaseForEveryVerbButP) {
  const HexBytes h{0x01, 0xAB};
  EXPECT_EQ(h.String(), "01AB");
  for (const char* f : {"%x", "%X", "%s", "%v", "%d", "%+v", "%#v", "%q", "%10x", "%-8s"}) {
    EXPECT_EQ(format::Sprintf(f, h), "01AB") << f;
  }
  EXPECT_EQ(format::Sprintf("%v", HexBytes{}), "");
  EXPECT_EQ(format::Sprintf("%T", h), "bytes.HexBytes");

  char want[32];
  // The expected text comes from the C library, so the %p output is checked against the real
  // address of the first byte.
  std::snprintf(want, sizeof(want), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h.data())));
  EXPECT_EQ(format::Sprintf("%p", h), want);
}

TEST(HexBytesTest, JSON) {
  const HexBytes start{0xDE, 0xAD};
  struct Case {
    std::string json;
    bool ok;
    std::vector<uint8_t> want;  // the value after the call
    std::string err;            // exact text, where pinned
  };
  const Case cases[] = {
      {R"("01AB")", true, {0x01, 0xAB}, ""},
      {R"("01ab")", true, {0x01, 0xAB}, ""},
      {R"("")", true, {}, ""},
      {"null", false, {0xDE, 0xAD}, "invalid hex string: null"},
      {"5", false, {0xDE, 0xAD}, "invalid hex string: 5"},
      {R"(")", false, {0xDE, 0xAD}, "invalid hex string: \""},
      {"", false, {0xDE, 0xAD}, "invalid hex string: "},
      {R"("01AB)", false, {0xDE, 0xAD}, "invalid hex string: \"01AB"},
      {R"( "01")", false, {0xDE, 0xAD}, "invalid hex string:  \"01\""},
      // three digits, a non-hex digit, an escape: the hex decoder's error
      {R"("ABC")", false, {0xDE, 0xAD}, ""},
      {R"("0G")", false, {0xDE, 0xAD}, ""},
      {R"("\u0041")", false, {0xDE, 0xAD}, ""},
      {R"("01\"")", false, {0xDE, 0xAD}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Starting each case from DE AD shows that a failed read leaves the old value and that a good
    // one replaces it, even with no bytes at all.
    HexBytes h = start;
    const auto err = h.UnmarshalJSON(c.json);
    EXPECT_EQ(!err, c.ok) << err.Text();
    if (!c.err.empty()) {
      EXPECT_EQ(err.Text(), c.err);
    }
    if (!c.ok) {
      // The "invalid hex string" prefix belongs to input that is not a quoted string. A failing
      // case without a pinned text must carry the decoder's error, which may not start that way.
      EXPECT_EQ(err.Text().rfind("invalid hex string", 0) == 0, !c.err.empty()) << err.Text();
    }
    EXPECT_EQ(h.Bytes(), c.want);
  }

  EXPECT_EQ((HexBytes{0x01, 0xAB}).MarshalJSON(), R"("01AB")");
  EXPECT_EQ(HexBytes{}.MarshalJSON(), R"("")");
  HexBytes back;
  // The values sit at the edges of the byte range, where a dropped leading zero or a sign
  // extension would show.
  const HexBytes all = std::vector<uint8_t>{0x00, 0x7f, 0x80, 0xff};
  ASSERT_FALSE(back.UnmarshalJSON(all.MarshalJSON()));
  EXPECT_EQ(back, all);
}

TEST(HexBytesTest, BinaryFormIsTheBytes) {
  const HexBytes h{0x00, 0x10};
  auto m = h.Marshal();
  ASSERT_FALSE(m.err);
  EXPECT_EQ(m.value, h.Bytes());
  HexBytes u{0x55};
  const std::vector<uint8_t> in{9, 8, 7};
  // Unmarshal replaces rather than appends: the 0x55 is gone afterwards, and an empty input below
  // clears the value.
  EXPECT_FALSE(u.Unmarshal(in));
  EXPECT_EQ(u.Bytes(), in);
  EXPECT_FALSE(u.Unmarshal({}));
  EXPECT_TRUE(u.empty());
}

}  // namespace
}  // namespace zyx::bytes
