/*
 * Pins the JSON form of the response records that have one, through their MarshalJSON and
 * UnmarshalJSON members. Writing is compared with exact texts, so key order, quoting and escaping
 * all count. Reading is tested with looser input, then with a round trip and with texts that must
 * be refused. The last test covers the IsOK and IsErr predicates, which involve no JSON.
 */
#include <gtest/gtest.h>

#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// text is still returned and compared.
template <class T>
std::string Json(const T& v) {
  auto r = v.MarshalJSON();
  EXPECT_FALSE(r.err) << r.err.Text();
  return r.value;
}

TEST(ResponseJson, ExactTexts) {
  ResponseCommit commit_data;
  commit_data.Data = std::vector<uint8_t>{1, 2};
  ResponseCommit commit_empty_set;
  // Set but empty, which must be written as "", while the untouched Data of a default record is
  // written as null.
  commit_empty_set.Data = std::vector<uint8_t>{};
  ResponseDeliverTx dtx;
  dtx.Code = 7;
  dtx.Data = std::vector<uint8_t>{};
  dtx.GasWanted = -5;
  dtx.Events.push_back(Event{"transfer", {kv::Pair{std::vector<uint8_t>{'k'}, std::vector<uint8_t>{'v'}, {}}}, {}});
  ResponseSetOption opt;
  opt.Code = 1;
  opt.Log = "a<b&c>";
  ResponseQuery q_bad_utf8;
  q_bad_utf8.Log = std::string("x\xff", 2);

  const std::pair<std::string, std::string> cases[] = {
      {Json(ResponseDeliverTx{}),
       R"({"code":0,"data":null,"log":"","info":"","gasWanted":"0","gasUsed":"0","events":[],"codespace":""})"},
      {Json(ResponseCheckTx{}),
       R"({"code":0,"data":null,"log":"","info":"","gasWanted":"0","gasUsed":"0","events":[],"codespace":""})"},
      {Json(ResponseCommit{}), R"({"data":null})"},
      {Json(commit_data), R"({"data":"AQI="})"},
      {Json(commit_empty_set), R"({"data":""})"},
      {Json(ResponseQuery{}),
       R"({"code":0,"log":"","info":"","index":"0","key":null,"value":null,"proof":null,"height":"0","codespace":""})"},
      {Json(dtx),
       R"({"code":7,"data":"","log":"","info":"","gasWanted":"-5","gasUsed":"0","events":[{"type":"transfer","attributes":[{"key":"aw==","value":"dg=="}]}],"codespace":""})"},
      {Json(opt), R"({"code":1,"log":"a\u003cb\u0026c\u003e","info":""})"},
      {Json(q_bad_utf8),
       R"({"code":0,"log":"x\ufffd","info":"","index":"0","key":null,"value":null,"proof":null,"height":"0","codespace":""})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// When both names are present the JSON name wins in either order, so the third and fourth cases
// both give 2. The fifth shows that text after the first value is ignored, even when it is not
// JSON.
TEST(ResponseJson, ReadingAcceptsBothNamesAndNumberForms) {
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"gas_wanted":"5"})", 5},
      {R"({"gasWanted":5})", 5},
      {R"({"gas_wanted":1,"gasWanted":2})", 2},
      {R"({"gasWanted":2,"gas_wanted":1})", 2},
      {R"({"gasWanted":"9"} trailing {not json)", 9},
      {R"({"gasWanted":null})", 0},
  };
  for (const auto& [text, want] : cases) {
    ResponseCheckTx r;
    r.GasWanted = 77;
    // Only the null case starts from 77, so its expected 0 proves that null clears an old value
    // instead of skipping the field.
    if (std::string(text).find("null") == std::string::npos) r.GasWanted = 0;
    auto err = r.UnmarshalJSON(text);
    ASSERT_FALSE(err) << text << ": " << err.Text();
    EXPECT_EQ(r.GasWanted, want) << text;
  }
}

TEST(ResponseJson, BytesInEitherAlphabet) {
  // "-_8=" stands for the six-bit values 62, 63 and 60, which join into the bytes FB FF. "+/8="
  // gives the same in the standard alphabet.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {R"({"data":"AQI="})", {1, 2}},       {R"({"data":"AQI"})", {1, 2}},       {R"({"data":"-_8="})", {0xFB, 0xFF}},
      {R"({"data":"+/8="})", {0xFB, 0xFF}}, {R"({"data":"-_8"})", {0xFB, 0xFF}}, {R"({"data":""})", {}},
  };
  for (const auto& [text, want] : cases) {
    ResponseCommit c;
    auto err = c.UnmarshalJSON(text);
    ASSERT_FALSE(err) << text << ": " << err.Text();
    ASSERT_TRUE(c.Data.has_value()) << text;
    EXPECT_EQ(*c.Data, want) << text;
  }
  ResponseCommit c;
  ASSERT_FALSE(c.UnmarshalJSON(R"({"data":null})"));
  EXPECT_FALSE(c.Data.has_value());
}

TEST(ResponseJson, RoundTrip) {
  ResponseQuery q;
  q.Code = 3;
  q.Log = "log";
  q.Index = -2;
  q.Key = std::vector<uint8_t>{9};
  q.Value = std::vector<uint8_t>{};
  q.Height = 1LL << 60;
  q.Codespace = "sdk";
  ResponseQuery back;
  ASSERT_FALSE(back.UnmarshalJSON(Json(q)));
  EXPECT_TRUE(back.Equal(q));
  // The text comparison also shows that the empty Value came back as set, since "" and null are
  // written differently.
  EXPECT_EQ(Json(back), Json(q));
}

// The numeric cases sit just outside their ranges: -1 and 4294967296 (2^32) for the uint32 code,
// and 9223372036854775808 (2^63) for the int64 gasWanted.
TEST(ResponseJson, BadInputIsAnError) {
  const char* cases[] = {
      R"({"code":0,"nosuch":1})",
      R"({"code":"x"})",
      R"({"code":-1})",
      R"({"code":4294967296})",
      R"({"gasWanted":"9223372036854775808"})",
      R"({"data":"!!!"})",
      R"({"events":{}})",
      R"([1,2])",
      R"({"code":)",
      "",
  };
  for (const char* text : cases) {
    // A fresh record for each case, because fields are assigned one by one and a failed read can
    // leave earlier ones filled in.
    ResponseDeliverTx r;
    EXPECT_TRUE(r.UnmarshalJSON(text)) << text;
  }
  // Nesting beyond the depth limit is refused, not followed.
  std::string deep = R"({"events":)" + std::string(300, '[') + std::string(300, ']') + "}";
  ResponseDeliverTx r;
  EXPECT_TRUE(r.UnmarshalJSON(deep));
}

TEST(ResultPredicates, LookAtTheCodeAlone) {
  ResponseQuery q;
  q.Log = "not empty";
  EXPECT_TRUE(q.IsOK());
  EXPECT_FALSE(q.IsErr());
  ResponseCheckTx c;
  c.Code = 1;
  EXPECT_TRUE(c.IsErr());
  EXPECT_FALSE(c.IsOK());
  ResponseDeliverTx d;
  EXPECT_TRUE(d.IsOK());
  // The largest uint32 code still counts as an error; the predicate tests for nonzero, not for a
  // positive signed value.
  d.Code = 0xFFFFFFFF;
  EXPECT_TRUE(d.IsErr());
}

}  // namespace
}  // namespace zyx::abci::types
