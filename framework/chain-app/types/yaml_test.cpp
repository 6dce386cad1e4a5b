// The text scalar rule, the layout of YAML nodes, and the record-driven
// writer: keys and order from the descriptor, omitted empty fields, the
// scalar forms of the framework's values, hooks and hand-written documents.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml_record.h"

namespace zyx::sdk::types {
namespace {

TEST(YAMLScalar, QuotesWhatAReaderWouldTakeForSomethingElse) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"100", "\"100\""},
      {"1.5e3", "\"1.5e3\""},
      {"0x1F", "\"0x1F\""},
      {"true", "\"true\""},
      {"No", "\"No\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"a\tb", "\"a\\tb\""},
      {"1: two", "'1: two'"},
      {"it's: x", "'it''s: x'"},
      {"-lead", "'-lead'"},
      {"trail ", "'trail '"},
      {"a #b", "'a #b'"},
      {"https://node.example", "https://node.example"},
      {"2021-03-04T05:06:07Z", "2021-03-04T05:06:07Z"},
      // YAML 1.1 integers in other bases, signed, and base 60.
      {"0b101", "\"0b101\""},
      {"-0x1f", "\"-0x1f\""},
      {"+017", "\"+017\""},
      {"1:30", "\"1:30\""},
      {"-12:30:45.5", "\"-12:30:45.5\""},
      {"1.2.3", "1.2.3"},
      {"0b102", "0b102"},
      {"v1:30", "v1:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(YAMLScalar(c.in), c.out) << c.in;
}

TEST(RenderYAML, Layout) {
  YAMLNode inner = YAMLNode::Mapping();
  inner.Add("c", YAMLNode::Text("x")).Add("d", YAMLNode::Sequence());
  YAMLNode item = YAMLNode::Mapping();
  item.Add("f", YAMLNode::Plain("null")).Add("g", YAMLNode::Plain("true"));
  YAMLNode list = YAMLNode::Sequence();
  list.Push(item).Push(YAMLNode::Mapping());
  YAMLNode nested = YAMLNode::Sequence();
  nested.Push(YAMLNode::Plain("1")).Push(YAMLNode::Plain("2"));
  YAMLNode lists = YAMLNode::Sequence();
  lists.Push(nested);
  YAMLNode doc = YAMLNode::Mapping();
  doc.Add("a", YAMLNode::Plain("1"))
      .Add("b", inner)
      .Add("e", list)
      .Add("h", YAMLNode::Mapping())
      .Add("l", lists)
      .Add("block", YAMLNode::Block("k: v\nseq:\n- 1\n"))
      .Add("flow", YAMLNode::Block("{}\n"))
      .Add("blocklist", YAMLNode::Block("- x\n- y\n"));
  EXPECT_EQ(RenderYAML(doc),
            "a: 1\nb:\n  c: x\n  d: []\ne:\n- f: null\n  g: true\n- {}\nh: {}\nl:\n- - 1\n  - 2\n"
            "block:\n  k: v\n  seq:\n  - 1\nflow: {}\nblocklist:\n- x\n- y\n");
  EXPECT_EQ(RenderYAML(YAMLNode::Text("plain")), "plain\n");
  EXPECT_EQ(RenderYAML(YAMLNode::Mapping()), "{}\n");
}

// A literal text: "|" and its lines two blanks in, alone, under a key and as
// a list item; the header tells how the text ends and where it starts.
TEST(RenderYAML, LiteralText) {
  EXPECT_EQ(RenderYAML(YAMLNode::Literal("a: 1\nb:\n- 2\n")), "|\n  a: 1\n  b:\n  - 2\n");
  YAMLNode list = YAMLNode::Sequence();
  list.Push(YAMLNode::Literal("k: v\n")).Push(YAMLNode::Literal("x\n\ny\n"));
  YAMLNode inner = YAMLNode::Mapping();
  inner.Add("doc", YAMLNode::Literal("k: v\n"));
  YAMLNode doc = YAMLNode::Mapping();
  doc.Add("list", list).Add("inner", inner).Add("last", YAMLNode::Plain("1"));
  EXPECT_EQ(RenderYAML(doc), "list:\n- |\n  k: v\n- |\n  x\n\n  y\ninner:\n  doc: |\n    k: v\nlast: 1\n");
  struct Case {
    std::string text, yaml;
  };
  const std::vector<Case> cases = {
      {"no line feed", "|-\n  no line feed\n"},
      {"kept\n\n", "|+\n  kept\n\n"},
      {" lead\n", "|2\n   lead\n"},
      {"", "|-\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderYAML(YAMLNode::Literal(c.text)), c.yaml) << c.text;
}

struct Entry {
  int64_t Height = 0;
  time::Time When;
  Int Amount;
  ZYX_RECORD(Entry, "test.Entry", ZYX_F(Height, "height"), ZYX_F(When, "when"), ZYX_F(Amount, "amount"))
};

struct Holder {
  std::string Name;
  bool Jailed = false;
  uint8_t Status = 0;
  Dec Rate;
  std::optional<Int> Limit;
  time::Duration Period;
  std::vector<Entry> Entries;
  Coins Balance;
  std::string Note;  // left out when empty
  ZYX_RECORD(Holder, "test.Holder", ZYX_F(Name, "name"), ZYX_F(Jailed, "jailed"), ZYX_F(Status, "status"),
             ZYX_F(Rate, "rate"), ZYX_F(Limit, "limit"), ZYX_F(Period, "period"), ZYX_F(Entries, "entries"),
             ZYX_F(Balance, "balance"), ZYX_F(Note, "note", kOmitEmpty))
};

// No YAML keys of its own: the field names in lower case, never omitted.
struct Untagged {
  std::string OperatorAddress;
  int64_t UnbondingHeight = 0;
  static constexpr auto kYAMLKeys = YAMLKeys::kFieldNames;
  ZYX_RECORD(Untagged, "test.Untagged", ZYX_F(OperatorAddress, "operator_address"),
             ZYX_F(UnbondingHeight, "unbonding_height", kOmitEmpty))
};

// One key renamed in YAML only.
struct Renamed {
  Untagged Inner;
  static constexpr std::string_view YAMLKey(std::string_view json) { return json == "inner" ? "innr" : json; }
  ZYX_RECORD(Renamed, "test.Renamed", ZYX_F(Inner, "inner"))
};

// A form the writer cannot derive, and a document written by hand.
struct Hooked {
  YAMLNode ToYAML() const { return YAMLNode::Text("hooked"); }
};
struct HandWritten {
  std::string MarshalYAML() const { return "k: v\n"; }
};
struct WithHooks {
  Hooked A;
  HandWritten B;
  ZYX_RECORD(WithHooks, "test.WithHooks", ZYX_F(A, "a"), ZYX_F(B, "b"))
};

// Interface values and maps have no derived form.
struct Shape {
  virtual ~Shape() = default;
  ZYX_INTERFACE(Shape, "test.Shape");
};
struct HoldsShape {
  std::shared_ptr<const Shape> S;
  ZYX_RECORD(HoldsShape, "test.HoldsShape", ZYX_F(S, "s"))
};
static_assert(!kYAMLWritable<HoldsShape>);
static_assert(kYAMLWritable<Holder>);

// Fields of no derivable form, given by the record's own field hook; the
// other fields keep the writer's rules.
struct WithFieldHook {
  std::string Name;
  std::vector<uint8_t> Hash;
  std::shared_ptr<const Shape> S;
  YAMLNode YAMLField(std::string_view name, errors::Error& err) const {
    if (name == "S") {
      if (!S) err = errors::Error::New("no shape");
      return YAMLNode::Text("shape");
    }
    return YAMLNode::Text(std::to_string(Hash.size()) + " bytes");
  }
  ZYX_RECORD(WithFieldHook, "test.WithFieldHook", ZYX_F(Name, "name"), ZYX_F(Hash, "hash"), ZYX_F(S, "s"))
};
static_assert(kYAMLWritable<WithFieldHook>);

struct Circle : Shape {};

// Every field in text, those JSON omits too; one text field shown as it
// stands where the scalar rule would quote it.
struct EveryField {
  std::string Address;
  std::string Memo;
  uint64_t Threshold = 0;
  static constexpr bool kYAMLEveryField = true;
  static constexpr bool YAMLOwnField(std::string_view name) { return name == "Address"; }
  YAMLNode YAMLField(std::string_view, errors::Error&) const { return YAMLNode::Plain(Address); }
  ZYX_RECORD(EveryField, "test.EveryField", ZYX_F(Address, "address"), ZYX_F(Memo, "memo", kOmitEmpty),
             ZYX_F(Threshold, "threshold", kOmitEmpty))
};

TEST(RecordYAML, FieldsInOrderUnderTheirKeys) {
  Holder h;
  h.Name = "true";
  h.Jailed = true;
  h.Status = 2;
  h.Rate = NewDecWithPrec(1, 1);
  h.Period = 48 * time::kHour;
  h.Entries = {{10, time::FromUnix(1614834367, 250000000), NewInt(100)}};
  h.Balance = NewCoins({NewInt64Coin("zyx", 5)});
  auto got = MarshalRecordYAML(h);
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value,
            "name: \"true\"\njailed: true\nstatus: 2\nrate: \"0.100000000000000000\"\nlimit: null\n"
            "period: 48h0m0s\nentries:\n- height: 10\n  when: 2021-03-04T05:06:07.25Z\n  amount: \"100\"\n"
            "balance:\n- denom: zyx\n  amount: \"5\"\n");
  h.Note = "memo";
  h.Limit = NewInt(7);
  h.Entries.clear();
  h.Balance = Coins{};
  EXPECT_EQ(MarshalRecordYAML(h).value,
            "name: \"true\"\njailed: true\nstatus: 2\nrate: \"0.100000000000000000\"\nlimit: \"7\"\n"
            "period: 48h0m0s\nentries: []\nbalance: []\nnote: memo\n");
}

TEST(RecordYAML, KeyRulesAndHooks) {
  EXPECT_EQ(
      MarshalRecordYAML(Untagged{"zyxvaloper1x", 0}).value, "operatoraddress: zyxvaloper1x\nunbondingheight: 0\n");
  EXPECT_EQ(MarshalRecordYAML(Renamed{{"a", 3}}).value, "innr:\n  operatoraddress: a\n  unbondingheight: 3\n");
  EXPECT_EQ(MarshalRecordYAML(WithHooks{}).value, "a: hooked\nb:\n  k: v\n");
  EXPECT_EQ(MarshalRecordYAML(std::vector<Untagged>{}).value, "[]\n");
}

TEST(RecordYAML, EveryFieldAndOwnFields) {
  EXPECT_EQ(MarshalRecordYAML(EveryField{"0x1F", "", 0}).value, "address: 0x1F\nmemo: \"\"\nthreshold: 0\n");
  EXPECT_EQ(MarshalRecordYAML(EveryField{"a", "true", 2}).value, "address: a\nmemo: \"true\"\nthreshold: 2\n");
}

TEST(RecordYAML, FieldHooksAndTheirErrors) {
  WithFieldHook v{"true", {1, 2, 3}, std::make_shared<Circle>()};
  EXPECT_EQ(MarshalRecordYAML(v).value, "name: \"true\"\nhash: 3 bytes\ns: shape\n");
  EXPECT_EQ(RecordYAML(v).value, "name: \"true\"\nhash: 3 bytes\ns: shape\n");
  v.S = nullptr;
  auto got = MarshalRecordYAML(v);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Text(), "no shape");
}

// With a fallback, what derives keeps the writer's rules and only the values
// that do not are the fallback's; a record that does not derive as a whole
// still derives field by field.
struct Outer {
  int64_t Height = 0;
  HoldsShape Held;
  std::vector<std::shared_ptr<const Shape>> Shapes;
  ZYX_RECORD(Outer, "test.Outer", ZYX_F(Height, "height"), ZYX_F(Held, "held"), ZYX_F(Shapes, "shapes"))
};

TEST(RecordYAML, FallbackForWhatDoesNotDerive) {
  int calls = 0;
  auto fallback = [&calls](const auto&, errors::Error& err) {
    if (++calls == 2) err = errors::Error::New("second call");
    return YAMLNode::Text("fb" + std::to_string(calls));
  };
  Outer o{5, {std::make_shared<Circle>()}, {}};
  auto got = MarshalRecordYAML(o, fallback);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Text(), "second call");
  calls = 2;
  got = MarshalRecordYAML(o, fallback);
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value, "height: 5\nheld:\n  s: fb3\nshapes: fb4\n");
  // A value that derives never reaches the fallback.
  EXPECT_EQ(MarshalRecordYAML(Untagged{"a", 1}, fallback).value, "operatoraddress: a\nunbondingheight: 1\n");
  EXPECT_EQ(calls, 4);
}

TEST(RecordYAML, DocumentAsOneText) {
  EXPECT_EQ(MarshalRecordYAMLText(Untagged{"a", 1}).value, "|\n  operatoraddress: a\n  unbondingheight: 1\n");
}

}  // namespace
}  // namespace zyx::sdk::types
