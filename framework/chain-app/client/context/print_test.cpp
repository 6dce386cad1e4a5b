// PrintOutput in both formats, with and without --indent, and the YAML of
// values without a YAML form of their own.
#include <gtest/gtest.h>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/codec/codec.h"

namespace zyx::sdk::client::context {
namespace {

struct Plain {
  std::string Name;
  int64_t Amount = 0;
  std::vector<std::string> Tags;
  ZYX_RECORD(Plain, "test.Plain", ZYX_F(Name, "name"), ZYX_F(Amount, "amount"), ZYX_F(Tags, "tags"))
};

// Bytes have no derived YAML form.
struct WithBytes {
  std::string Name;
  std::vector<uint8_t> Raw;
  int64_t Amount = 0;
  ZYX_RECORD(WithBytes, "test.WithBytes", ZYX_F(Name, "name"), ZYX_F(Raw, "raw"), ZYX_F(Amount, "amount"))
};

std::string Printed(const CLIContext& ctx, const auto& v, errors::Error* err = nullptr) {
  ::testing::internal::CaptureStdout();
  errors::Error e = ctx.PrintOutput(v);
  std::string out = ::testing::internal::GetCapturedStdout();
  if (err) *err = e;
  return out;
}

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec::RegisterCodec();
    std::shared_ptr<amino::Codec> cdc = codec::New();
    types::RegisterCodec(*cdc);  // as the application codec does
    ctx_ = CLIContext{}.WithCodec(cdc);
    tx_.Height = 5;
    tx_.TxHash = "ABCD";
    tx_.Code = 3;
    tx_.RawLog = "out of gas: 2 > 1";
  }
  CLIContext ctx_;
  types::TxResponse tx_;
};

TEST_F(PrintTest, JSONCompactAndIndented) {
  EXPECT_EQ(Printed(ctx_.WithOutputFormat("json"), tx_),
            R"({"height":"5","txhash":"ABCD","code":3,"raw_log":"out of gas: 2 \u003e 1"})"
            "\n");
  EXPECT_EQ(Printed(ctx_.WithOutputFormat("json").WithIndent(true), tx_),
            "{\n  \"height\": \"5\",\n  \"txhash\": \"ABCD\",\n  \"code\": 3,\n  \"raw_log\": \"out of gas: 2 \\u003e "
            "1\"\n}\n");
  errors::Error err;
  EXPECT_EQ(Printed(CLIContext{}.WithOutputFormat("json"), tx_, &err), "");
  EXPECT_TRUE(err);
}

TEST_F(PrintTest, TextIsTheValuesYAML) {
  EXPECT_EQ(Printed(ctx_.WithOutputFormat("text"), tx_), tx_.MarshalYAML() + "\n");
  // Through a pointer, and without any codec.
  auto ptr = std::make_shared<types::TxResponse>(tx_);
  EXPECT_EQ(Printed(CLIContext{}.WithOutputFormat("text"), ptr), tx_.MarshalYAML() + "\n");
  // A record without a YAML form of its own: the record writer, integers
  // plain (not the quoted text of its codec JSON).
  Plain p{"alice: the first", 7, {"a", "true"}};
  EXPECT_EQ(
      Printed(ctx_.WithOutputFormat("text"), p), "name: 'alice: the first'\namount: 7\ntags:\n- a\n- \"true\"\n\n");
  // Only the field without a derived form is its codec JSON (base64), the
  // rest keeps the writer's rules.
  EXPECT_EQ(Printed(ctx_.WithOutputFormat("text"), WithBytes{"x", {1, 2}, 7}), "name: x\nraw: AQI=\namount: 7\n\n");
}

TEST_F(PrintTest, OtherFormatsPrintAnEmptyLine) {
  errors::Error err;
  EXPECT_EQ(Printed(ctx_.WithOutputFormat("xml"), tx_, &err), "\n");
  EXPECT_FALSE(err);
  EXPECT_EQ(Printed(ctx_, tx_, &err), "\n");
  EXPECT_FALSE(err);
}

TEST(JSONToYAML, Layout) {
  struct Case {
    std::string json, yaml;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":{"c":"x","d":[]},"e":[{"f":null,"g":true},{}],"h":{}})",
       "a: 1\nb:\n  c: x\n  d: []\ne:\n- f: null\n  g: true\n- {}\nh: {}\n"},
      {R"([[1,2],"", "null"])", "- - 1\n  - 2\n- \"\"\n- \"null\"\n"},
      {R"("plain")", "plain\n"},
      {R"({})", "{}\n"},
      {R"({"k":{"deep":{"deeper":["x"]}}})", "k:\n  deep:\n    deeper:\n    - x\n"},
  };
  for (const auto& c : cases) {
    auto got = print::JSONToYAML(c.json);
    ASSERT_FALSE(got.err) << c.json << ": " << got.err;
    EXPECT_EQ(got.value, c.yaml) << c.json;
  }
  EXPECT_TRUE(print::JSONToYAML("{").err);
  EXPECT_TRUE(print::JSONToYAML(std::string(100000, '[')).err);
}

}  // namespace
}  // namespace zyx::sdk::client::context
