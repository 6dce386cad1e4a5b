#include "framework/chain-app/types/sort_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "framework/chain-app/types/random_json_test.h"
#include "libs/json/json.h"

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

TEST(SortJSON, SortedCheckTable) {
  struct Case {
    std::string text;
    bool sorted;
  } cases[] = {
      {R"({"a":2,"b":1})", true},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},  // a repeated key is merged
      {R"({"a":[1,{"c":null,"d":true}],"b":"x"})", true},
      {R"({"a":[1,{"d":true,"c":null}]})", false},
      {R"({"a": 1})", false},
      {" {}", false},
      {"{} ", false},
      {"{}", true},
      {"[]", true},
      {"", false},
      {"[1,]", false},
      {"{\"a\":1}x", false},
      {"nul", false},
      // Numbers: only the shortest form.
      {"[1.5,1e+21,1e-7,0.000001,100,-0,0.1]", true},
      {"[1.50]", false},
      {"[1e21]", false},
      {"[1E+21]", false},
      {"[+1]", false},
      {"[01]", false},
      {"[1e-400]", false},
      {"[9007199254740993]", false},
      // Strings: exactly the canonical escapes.
      {R"(["\u003cx\u003e \u0026 y","A/\"\\","a\u2028b\u2029","\u0008\u000c\u0001\n\r\t\u001f"])", true},
      {R"(["<"])", false},
      {R"(["\u003C"])", false},
      {R"(["\u0041"])", false},
      {R"(["\/"])", false},
      {R"(["\b"])", false},
      {R"(["\u000a"])", false},
      {R"(["\ufffd"])", false},
      {"[\"\xef\xbf\xbd\xc3\xa9\x7f\"]", true},
      {"[\"\xe2\x80\xa8\"]", false},
      {"[\"\xff\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\x01\"]", false},
      {R"(["abc)", false},
      {R"(["\u00)", false},
      // Keys are compared by their bytes; a key with an escape is not judged.
      {"{\"Z\":1,\"a\":2,\"\xc3\xa9\":3}", true},
      {R"({"\u003c":1})", false},
      {std::string(kSortedCheckDepth, '[') + std::string(kSortedCheckDepth, ']'), true},
      {std::string(kSortedCheckDepth + 1, '[') + std::string(kSortedCheckDepth + 1, ']'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSortedJSON(c.text), c.sorted) << c.text;
    auto r = SortJSON(c.text);
    if (c.sorted) {
      EXPECT_EQ(r.value, c.text);
    }
    if (!r.err) {
      std::string out = "<";
      AppendMustSortJSON(out, c.text);
      EXPECT_EQ(out, "<" + r.value) << c.text;
    }
  }
  std::string out;
  EXPECT_THROW(AppendMustSortJSON(out, "{"), errors::Panic);
}

// Against SortJSON itself on seeded random documents: every text the check
// accepts comes back unchanged from SortJSON, canonical texts are accepted
// (unless a key holds an escape), and so are no one-byte changes of them
// that SortJSON would alter. Strings are compared with the quoted text
// SortJSON gives. About half a second of rounds; the seed is printed.
TEST(SortJSON, SortedCheckAgreesWithSortJSON) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  namespace ts = testing_support;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  size_t accepted = 0;
  while (std::chrono::steady_clock::now() < deadline && !::testing::Test::HasFailure()) {
    const std::string text = ts::RandomJSON(rng, 4, ts::Below(rng, 2) == 0);
    auto sorted = SortJSON(text);
    ASSERT_FALSE(sorted.err) << text << ": " << sorted.err.Text();
    if (IsSortedJSON(text)) {
      EXPECT_EQ(sorted.value, text);
    }
    std::string out;
    AppendMustSortJSON(out, text);
    EXPECT_EQ(out, sorted.value) << text;

    const std::string& canon = sorted.value;
    if (canon.find('\\') == std::string::npos) {
      EXPECT_TRUE(IsSortedJSON(canon)) << canon;
    }
    accepted += IsSortedJSON(canon) ? 1 : 0;
    std::string changed = canon;
    changed[ts::Below(rng, changed.size())] = static_cast<char>(ts::Below(rng, 256));
    if (IsSortedJSON(changed)) {
      auto again = SortJSON(changed);
      EXPECT_FALSE(again.err) << changed;
      EXPECT_EQ(again.value, changed);
    }

    const std::string s = ts::RandomText(rng);
    std::string quoted;
    AppendSortedString(quoted, s);
    EXPECT_EQ(quoted, MustSortJSON(json::Quote(s))) << s;
  }
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace zyx::sdk::types
