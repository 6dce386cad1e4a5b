// Random query texts give a query or a parse error, never a crash; the
// queries that parse can be listed and matched.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libs/pubsub/query/query.h"

namespace zyx::pubsub::query {
namespace {

TEST(Fuzz, RandomTextsParseOrFail) {
  // Pieces of the language mixed with bytes it rejects, so that many texts
  // get deep into the grammar before failing.
  const std::vector<std::string> pieces = {
      "tx.height",
      "a",
      " ",
      "  ",
      "=",
      "<",
      ">",
      "<=",
      ">=",
      "AND",
      "and",
      "EXISTS",
      "CONTAINS",
      "'x'",
      "''",
      "'",
      "0",
      "5",
      "123",
      "1.",
      "0.5",
      ".",
      "TIME ",
      "DATE ",
      "2013-05-03",
      "T14:45:00",
      "Z",
      "+02:00",
      "-",
      "\"",
      "\n",
      "\t",
      "\\",
      "(",
      "ü",
      "\xff",
      "\xe2\x82",
      std::string("\0", 1),
      "9999999999999999999999",
  };
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> len(0, 12);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    auto q = New(text);
    if (!q.ok()) {
      ASSERT_TRUE(q.err.Text().starts_with("\nparse error near ")) << text;
      continue;
    }
    ++parsed;
    ASSERT_EQ((*q)->String(), text);
    (void)(*q)->Conditions();
    (void)(*q)->Matches({{"tx.height", {"5", "abc", "-1.5"}}, {"a", {"2013-05-03", "x", ""}}});
  }
  EXPECT_GT(parsed, 0);
}

TEST(Fuzz, LongTextsDoNotExhaustTheStack) {
  std::string text = "a = 1";
  for (int i = 0; i < 20000; ++i) text += " AND a = 1";
  auto q = New(text);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)->Conditions()->size(), 20001u);
  EXPECT_FALSE(New(text + " AND").ok());
  EXPECT_FALSE(New(std::string(100000, 'a')).ok());
}

}  // namespace
}  // namespace zyx::pubsub::query
