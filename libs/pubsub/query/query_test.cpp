/*
 * Checks the query language from outside, through New, MustParse, Conditions and Matches. The
 * tests follow a query's life: which texts parse, the exact error text for those that do not, the
 * conditions a parsed query yields, and the outcome of matching it against event attributes.
 * Operand errors are expected after parsing, from Conditions and Matches, and not from New. Most
 * checks are table rows, so a new case is usually one more row.
 */
#include "libs/pubsub/query/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyx::pubsub::query {
namespace {

// Builds the expected error for a token on the first line. Symbols count from 1 in the text
// wrapped in double quotes, and e is exclusive. In "tx.height > 5 " the 5 is the 13th character of
// the query, but the opening quote shifts it to 14, so the row says 14 to 15.
std::string ParseError(const std::string& rule, int b, int e, const std::string& quoted) {
  return "\nparse error near " + rule + " (line 1 symbol " + std::to_string(b) + " - line 1 symbol " +
         std::to_string(e) + "):\n" + quoted + "\n";
}

// Covers spacing, keywords in any case, an empty text operand, a line feed inside a text and
// non-ASCII letters in keys and values.
TEST(Parse, AcceptsTheLanguage) {
  const char* valid[] = {
      "tx.height>5",
      "tx.height > 5",
      "tx.height   >   5",
      "tx.height = 1.",
      "tx.height = 0",
      "a = 'x' and b EXISTS",
      "a = 'x' AnD b EXISTS",
      "a = tImE 2013-05-03T14:45:00Z",
      "a = date 2013-05-03",
      "a <= TIME 2013-05-03T14:45:00+02:00",
      "a >= DATE 2013-05-03",
      "a < 10.25",
      "a CONTAINS ''",
      "a CONTAINS 'multi word\nline'",
      "a = TIME 2013-19-39T99:99:99Z",  // digit shapes only; conversion fails later
      "héllo.wörld = 'ü'",
      "a EXISTS AND b EXISTS AND c = 1",
  };
  for (const char* text : valid) {
    auto q = New(text);
    EXPECT_TRUE(q.ok()) << text << ": " << q.err.Text();
    // The result may be dereferenced only on success. String() must return the text exactly as
    // given, with its spacing and letter case.
    if (q.ok()) {
      EXPECT_EQ((*q)->String(), text);
    }
  }
}

// The reported token is the furthest one recorded, which often lies before the place where parsing
// stopped. For "a EXISTS AND" it is the AND itself, at symbols 11 to 14, because nothing after it
// could be recorded.
TEST(Parse, ReportsTheFurthestToken) {
  struct Case {
    const char* text;
    std::string want;
  };
  // The Unknown rows are texts where no token was recorded at all, so the position stays at 1 to 1
  // with an empty quote. The rows for 0.5 and 007 show that a number starting with 0 ends right
  // there: the 0 is the last token, and the character after it is what fails.
  const Case cases[] = {
      {" tx.height > 5", ParseError("Unknown", 1, 1, "\"\"")},
      {"tx.height > 5 ", ParseError("PegText", 14, 15, "\"5\"")},
      {"", ParseError("Unknown", 1, 1, "\"\"")},
      {"tx.height = 0.5", ParseError("PegText", 14, 15, "\"0\"")},
      {"tx.height = 123x", ParseError("digit", 16, 17, "\"3\"")},
      {"a = 007", ParseError("PegText", 6, 7, "\"0\"")},
      {"a = 'x'AND b = 1", ParseError("PegText", 6, 9, "\"'x'\"")},
      {"a EXISTS AND", ParseError("and", 11, 14, "\"AND\"")},
      {"a CONTAINS x", ParseError("contains", 4, 12, "\"CONTAINS\"")},
      {"a > 'x'", ParseError("g", 4, 5, "\">\"")},
      {"a = TIME  2013-05-03T14:45:00Z", ParseError("equal", 4, 5, "\"=\"")},
      {"a = TIME 2013-05-03t14:45:00Z", ParseError("digit", 20, 21, "\"3\"")},
      {"a = TIME 2013-05-03T14:45:00z", ParseError("digit", 29, 30, "\"0\"")},
      {"a = \"x\"", ParseError("equal", 4, 5, "\"=\"")},
      {"a = -5", ParseError("equal", 4, 5, "\"=\"")},
      {"a\t= 5", ParseError("PegText", 2, 3, "\"a\"")},
      {"a = 'x\ty", ParseError("equal", 4, 5, "\"=\"")},
      {"a = 5 AND", ParseError("and", 8, 11, "\"AND\"")},
      {"a =5 and  b=ü", ParseError("equal", 13, 14, "\"=\"")},
  };
  for (const Case& c : cases) {
    auto q = New(c.text);
    ASSERT_FALSE(q.ok()) << c.text;
    EXPECT_EQ(q.err.Text(), c.want) << c.text;
  }
}

TEST(Parse, PositionsCountLinesAndCodePoints) {
  // A line feed inside a value moves the position to the next line; a
  // multi-byte character counts as one symbol; the token text is quoted
  // with escapes.
  auto q = New("a = 'x\ny'AND");
  ASSERT_FALSE(q.ok());
  // The line feed appears in the quoted token as a backslash and an n, not as a real line break.
  EXPECT_EQ(q.err.Text(), "\nparse error near PegText (line 1 symbol 6 - line 2 symbol 3):\n\"'x\\ny'\"\n");

  q = New("ü = 'é'x");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.err.Text(), ParseError("PegText", 6, 9, "\"'é'\""));
}

// Checks both outcomes: a good text returns the query, and a bad one throws with the query text
// placed ahead of the parse error.
TEST(MustParse, PanicsWithTheParseError) {
  EXPECT_EQ(MustParse("a = 1")->String(), "a = 1");
  try {
    MustParse("a = ");
    // Reached only if MustParse returns; FAIL records the failure and leaves the test.
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "failed to parse a = : " + ParseError("equal", 4, 5, "\"=\""));
  }
}

// Compares whole conditions. Variant equality also compares which alternative is held, so
// int64_t{5} and 5.0 would differ here, and the rows therefore check the operand's type as well as
// its value.
TEST(Conditions, InWrittenOrderWithConvertedOperands) {
  struct Case {
    const char* text;
    std::vector<Condition> want;
  };
  // "1." must give a double and "0" an int64_t. The last row uses the largest int64_t and also
  // shows that the operator needs no spaces around it.
  const Case cases[] = {
      {"cv.event = 'Tx' AND tx.height > 5",
       {{"cv.event", OpEqual, std::string("Tx")}, {"tx.height", OpGreater, int64_t{5}}}},
      {"a EXISTS", {{"a", OpExists, std::monostate{}}}},
      {"a <= 1. AND b >= 2.5 AND c < 0 AND d CONTAINS ''",
       {{"a", OpLessEqual, 1.0},
        {"b", OpGreaterEqual, 2.5},
        {"c", OpLess, int64_t{0}},
        {"d", OpContains, std::string()}}},
      {"t = TIME 2013-05-03T16:45:00+02:00", {{"t", OpEqual, time::FromCivil(2013, 5, 3, 16, 45, 0, 0, 7200)}}},
      {"d = DATE 2013-05-03", {{"d", OpEqual, time::FromCivil(2013, 5, 3)}}},
      {"a=9223372036854775807", {{"a", OpEqual, int64_t{9223372036854775807}}}},
  };
  for (const Case& c : cases) {
    auto q = MustParse(c.text);
    auto got = q->Conditions();
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.err.Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // TIME keeps the offset it was written with; DATE is midnight UTC.
  auto t = std::get<time::Time>(MustParse("t = TIME 2013-05-03T16:45:00+02:00")->Conditions()->at(0).Operand);
  EXPECT_EQ(t.Offset(), 7200);
  // The hour is read at the written offset: 16, although the same instant is 14:45 in UTC.
  EXPECT_EQ(t.Hour(), 16);
  auto d = std::get<time::Time>(MustParse("d = DATE 2013-05-03")->Conditions()->at(0).Operand);
  EXPECT_EQ(d.Offset(), 0);
  EXPECT_EQ(d.Unix(), time::FromCivil(2013, 5, 3).Unix());
}

// These texts fit the grammar, so MustParse must not throw; the failure appears when the
// conditions are asked for. Prefix and suffix are compared apart because the wording between them
// belongs to the number or time reader.
TEST(Conditions, OperandsThatDoNotConvert) {
  struct Case {
    std::string text;
    std::string prefix;
    std::string suffix;
  };
  const std::string never = " (should never happen if the grammar is correct)";
  // The integer is one above the int64_t maximum. The float is a 1 with 400 zeros, beyond the
  // largest double of about 1.8e308. The last two rows have digits in the right places but a month
  // of 19 or 13.
  const Case cases[] = {
      {"a = 9223372036854775808", "got ", " while trying to parse 9223372036854775808 as int64" + never},
      {"a = 1" + std::string(400, '0') + ".", "got ", " as float64" + never},
      {"a = TIME 2013-19-39T99:99:99Z", "got ",
       " while trying to parse 2013-19-39T99:99:99Z as time.Time / RFC3339" + never},
      {"a = DATE 2013-13-01", "got ", " while trying to parse 2013-13-01 as time.Time / '2006-01-02'" + never},
  };
  for (const Case& c : cases) {
    auto q = MustParse(c.text);
    auto conds = q->Conditions();
    ASSERT_FALSE(conds.ok()) << c.text;
    const std::string& text = conds.err.Text();
    EXPECT_TRUE(text.starts_with(c.prefix) && text.ends_with(c.suffix)) << text;
    EXPECT_TRUE(conds.err.Cause()) << "keeps the reader's error";
    // Matching reaches the operand and fails the same way.
    auto m = q->Matches({{"a", {"1"}}});
    EXPECT_FALSE(m.value);
    EXPECT_EQ(m.err.Text(), text);
  }
}

// Each row must decide without an error. Key rules: EXISTS with a key that has no dot also accepts
// a longer key beginning with it, so "t" finds tx.height, and a key listed with no values still
// exists. A comparison needs a value, so "tx.height = 5" against an empty list is false.
TEST(Matches, Table) {
  struct Case {
    const char* query;
    Events events;
    bool want;
  };
  const Events height5 = {{"tx.height", {"5"}}};
  // An integer operand compares with the number cut toward zero: "5.9" counts as 5 and "-5.9" as
  // -5. A minus sign directly before the digits belongs to the number, so "abc-5" is -5. With
  // several values one match is enough, and it ends the search: {"5", "abc"} matches before "abc"
  // could fail. In the time rows a bare date means midnight, so "2013-05-03" is earlier than 14:45
  // that day.
  const Case cases[] = {
      // No attributes at all match nothing, EXISTS included.
      {"x EXISTS", {}, false},
      {"tx.height = 5", {}, false},
      {"tx.height = 5", height5, true},
      {"tx.height > 4", height5, true},
      {"tx.height < 5", height5, false},
      {"tx.height <= 5", height5, true},
      {"tx.height >= 6", height5, false},
      {"tx.height = 5.0", height5, true},
      {"tx.height < 5.5", height5, true},
      {"tx.hash EXISTS", height5, false},
      {"tx.height EXISTS", height5, true},
      {"tx EXISTS", height5, true},
      {"t EXISTS", height5, true},
      {"u EXISTS", height5, false},
      {"tx.heigh EXISTS", height5, false},  // with a dot the key must be exact
      {"tx.height EXISTS", {{"tx.height", {}}}, true},
      {"tx.height = 5", {{"tx.height", {}}}, false},
      {"other = 5", height5, false},
      // Reduction of event values to their leftmost number.
      {"transfer.amount > 50", {{"transfer.amount", {"100uzent"}}}, true},
      {"x = 5", {{"x", {"5.9"}}}, true},
      {"x = 5", {{"x", {"-5"}}}, false},
      {"x < 0", {{"x", {"-5"}}}, true},
      {"x = 5", {{"x", {"abc-5"}}}, false},
      {"x < 0", {{"x", {"abc-5"}}}, true},
      {"x = 0", {{"x", {"-5.9"}}}, false},
      {"x = 2021", {{"x", {"2021-03-04"}}}, true},
      {"x > 4.5", {{"x", {"v5.25 units"}}}, true},
      {"x = 5", {{"x", {"4", "5"}}}, true},
      {"x = 5", {{"x", {"5", "abc"}}}, true},
      // Texts.
      {"a = 'x'", {{"a", {"x"}}}, true},
      {"a = 'x'", {{"a", {"xy"}}}, false},
      {"a CONTAINS 'y'", {{"a", {"xyz"}}}, true},
      {"a CONTAINS 'q'", {{"a", {"xyz"}}}, false},
      {"a CONTAINS ''", {{"a", {"anything", ""}}}, true},
      // Times: event values as date-times or dates.
      {"t > TIME 2013-05-03T14:45:00Z", {{"t", {"2013-05-03T14:45:01Z"}}}, true},
      {"t > TIME 2013-05-03T14:45:00Z", {{"t", {"2013-05-04"}}}, true},
      {"t > TIME 2013-05-03T14:45:00Z", {{"t", {"2013-05-03"}}}, false},
      {"t = TIME 2013-05-03T16:45:00+02:00", {{"t", {"2013-05-03T14:45:00Z"}}}, true},
      {"t <= DATE 2013-05-03", {{"t", {"2013-05-03T00:00:00.5Z"}}}, false},
      {"t >= DATE 2013-05-03", {{"t", {"2013-05-03"}}}, true},
      // A false condition hides the errors of later ones.
      {"a = 2 AND b = 3", {{"a", {"1"}}, {"b", {"abc"}}}, false},
      {"b = 1 AND a = 9223372036854775808", {{"a", {"1"}}}, false},
      {"a = 1 AND b EXISTS", {{"a", {"1"}}}, false},
      {"a = 1 AND b EXISTS", {{"a", {"1"}}, {"b.c", {}}}, true},
  };
  for (const Case& c : cases) {
    auto m = MustParse(c.query)->Matches(c.events);
    EXPECT_TRUE(m.ok()) << c.query << ": " << m.err.Text();
    EXPECT_EQ(m.value, c.want) << c.query;
  }
}

// Here the error must come out of Matches, with the value false.
TEST(Matches, ValuesThatDoNotConvert) {
  struct Case {
    const char* query;
    Events events;
    std::string prefix;  // the rest is the reader's own wording
  };
  // The message shows the reduced number and not the raw value: "abc" reduces to nothing, which
  // leaves two spaces in the text. In the first row "abc" comes before "5" and fails before the
  // match is reached. The time rows show the raw value, since no reduction applies to them.
  const Case cases[] = {
      {"tx.height = 5", {{"tx.height", {"abc", "5"}}}, "failed to convert value  from event attribute to int64: "},
      {"a = 1 AND b = 3", {{"a", {"1"}}, {"b", {"abc"}}}, "failed to convert value  from event attribute to int64: "},
      {"x = 1", {{"x", {"1.2.3"}}}, "failed to convert value 1.2.3 from event attribute to float64: "},
      {"x = 1.5", {{"x", {"1.2.3"}}}, "failed to convert value 1.2.3 from event attribute to float64: "},
      {"x = 1.5", {{"x", {"none"}}}, "failed to convert value  from event attribute to float64: "},
      {"x = 1",
       {{"x", {"99999999999999999999"}}},
       "failed to convert value 99999999999999999999 from event attribute to int64: "},
      {"t = DATE 2013-05-03", {{"t", {"May 3"}}}, "failed to convert value May 3 from event attribute to time.Time: "},
      {"t = DATE 2013-05-03",
       {{"t", {"2013-05-03Tnoon"}}},
       "failed to convert value 2013-05-03Tnoon from event attribute to time.Time: "},
  };
  for (const Case& c : cases) {
    auto m = MustParse(c.query)->Matches(c.events);
    ASSERT_TRUE(m.err) << c.query;
    EXPECT_FALSE(m.value);
    EXPECT_TRUE(m.err.Text().starts_with(c.prefix)) << m.err.Text();
    // The reader's own text must follow the prefix, so a message that stops at the colon fails.
    EXPECT_GT(m.err.Text().size(), c.prefix.size());
  }
}

TEST(Matches, FloatBeyondIntegerRangeSaturates) {
  // Truncating a float outside the int64 range must not be undefined.
  auto q = MustParse("x = 9223372036854775807");
  // The value is about 10^30, while int64_t ends near 9.2 * 10^18. It must clamp to the maximum,
  // which is exactly the operand.
  auto m = q->Matches({{"x", {"1" + std::string(30, '0') + ".5"}}});
  ASSERT_TRUE(m.ok()) << m.err.Text();
  EXPECT_TRUE(m.value);
  // The same on the negative side; the check needs only the sign to survive.
  m = MustParse("x < 0")->Matches({{"x", {"-1" + std::string(30, '0') + ".5"}}});
  EXPECT_TRUE(m.value);
}

}  // namespace
}  // namespace zyx::pubsub::query
