#include "framework/chain-app/types/sort_json.h"

#include <gtest/gtest.h>

namespace zyx::sdk::types {
namespace {

TEST(SortJSON, CanonicalForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"z":{"b":true,"a":null},"y":[{"d":1,"c":2}]})", R"({"y":[{"c":2,"d":1}],"z":{"a":null,"b":true}})"},
      {" {\n \"a\" :\t[ 1 , 2 ] }\n", R"({"a":[1,2]})"},
      // Numbers become doubles, written the shortest way that reads back.
      {"[1.50, 1e21, 1e-7, 1e-6, 100, -0, 0.1, 123e-2]", "[1.5,1e+21,1e-7,0.000001,100,-0,0.1,1.23]"},
      {"[9007199254740993, 123456789012345678901234]", "[9007199254740992,1.2345678901234569e+23]"},
      {"[1e-400]", "[0]"},
      // Strings: escapes resolved, then written with the canonical escapes.
      {R"(["<x> & y", "\u0041\/\"\\", "a\u2028b\u2029", "\b\f\u0001\n\r\t"])",
       R"(["\u003cx\u003e \u0026 y","A/\"\\","a\u2028b\u2029","\u0008\u000c\u0001\n\r\t"])"},
      // Invalid UTF-8 and lone surrogates become U+FFFD, written raw.
      {"[\"a\xff"
       "b\", \"\\ud800\"]",
       "[\"a\xef\xbf\xbd"
       "b\",\"\xef\xbf\xbd\"]"},
      // A repeated key keeps its last value.
      {R"({"a":1,"b":0,"a":3})", R"({"a":3,"b":0})"},
      {R"("text")", R"("text")"},
      {"null", "null"},
      {R"({"amount":[],"gas":"200000"})", R"({"amount":[],"gas":"200000"})"},
  };
  for (const auto& c : cases) {
    auto r = SortJSON(c.in);
    ASSERT_FALSE(r.err) << c.in << ": " << r.err.Text();
    EXPECT_EQ(r.value, c.out) << c.in;
  }
}

TEST(SortJSON, Errors) {
  auto big = SortJSON("[1e400]");
  ASSERT_TRUE(big.err);
  EXPECT_EQ(big.err.Text(), "json: cannot unmarshal number 1e400 into Go value of type float64");
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "'a'"}) {
    auto r = SortJSON(bad);
    EXPECT_TRUE(r.err) << bad;
    EXPECT_TRUE(r.value.empty()) << bad;
  }
  EXPECT_THROW(MustSortJSON("{"), errors::Panic);
}

}  // namespace
}  // namespace zyx::sdk::types
