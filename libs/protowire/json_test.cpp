// The laid-out JSON writing against the two passes it stands for: the
// compact text, then json::AppendIndent of it at the value's level, on
// seeded random records of every member kind the mapping writes.
#include "libs/protowire/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/json/json.h"

namespace zyx::protowire::jsontest {

enum class Mood : int32_t { Calm = 0, Loud = 1 };

struct None {
  ZYX_RECORD(None, "zyx.jsontest.None")
};

struct Op {
  std::string Type{};
  Bytes Key{};
  std::vector<uint8_t> Data{};
  ZYX_RECORD(Op, "zyx.jsontest.Op", ZYX_F(Type, "type"), ZYX_F(Key, "key"), ZYX_F(Data, "data"))
};

struct Doc {
  uint32_t Code = 0;
  int32_t Delta = 0;
  int64_t GasWanted = 0;
  uint64_t Total = 0;
  bool Flag = false;
  Mood Tone = Mood::Calm;
  std::string Log{};
  std::optional<Op> Held{};
  std::vector<Op> Ops{};
  std::vector<std::string> Tags{};
  std::vector<int64_t> Heights{};
  std::vector<std::vector<uint8_t>> Blobs{};
  None Nothing{};
  std::vector<None> Nones{};
  ZYX_RECORD(Doc, "zyx.jsontest.Doc", ZYX_F(Code, "code"), ZYX_F(Delta, "delta"), ZYX_F(GasWanted, "gas_wanted"),
             ZYX_F(Total, "total"), ZYX_F(Flag, "flag"), ZYX_F(Tone, "tone"), ZYX_F(Log, "log"), ZYX_F(Held, "held"),
             ZYX_F(Ops, "ops"), ZYX_F(Tags, "tags"), ZYX_F(Heights, "heights"), ZYX_F(Blobs, "blobs"),
             ZYX_F(Nothing, "nothing"), ZYX_F(Nones, "nones"))
};

namespace {

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  uint64_t Word() { return (static_cast<uint64_t>(rng_()) << 32) | rng_(); }

  std::string Text() {
    // Escapes of every kind, HTML bytes, multi-byte and invalid UTF-8.
    static const char* kPieces[] = {
        "a", "<", ">", "&", "\"", "\\", "\n", "\x01", "\xE2\x80\xA8", "\xC3\xA9", "\xFF", " "};
    std::string s;
    for (size_t i = Pick(5); i > 0; --i) s += kPieces[Pick(std::size(kPieces))];
    return s;
  }
  std::vector<uint8_t> Blob() {
    std::vector<uint8_t> b(Pick(5));
    for (auto& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }
  Op NewOp() {
    Op o;
    o.Type = Text();
    if (Pick(3) != 0) o.Key = Blob();
    o.Data = Blob();
    return o;
  }
  Doc NewDoc() {
    Doc d;
    d.Code = static_cast<uint32_t>(Word());
    d.Delta = static_cast<int32_t>(Word());
    d.GasWanted = Pick(3) == 0 ? 0 : static_cast<int64_t>(Word());
    d.Total = Word();
    d.Flag = Pick(2) == 1;
    d.Tone = static_cast<Mood>(Pick(3));
    d.Log = Text();
    if (Pick(2) == 1) d.Held = NewOp();
    for (size_t i = Pick(3); i > 0; --i) d.Ops.push_back(NewOp());
    for (size_t i = Pick(3); i > 0; --i) d.Tags.push_back(Text());
    for (size_t i = Pick(3); i > 0; --i) d.Heights.push_back(static_cast<int64_t>(Word()));
    for (size_t i = Pick(3); i > 0; --i) d.Blobs.push_back(Blob());
    d.Nones.resize(Pick(3));
    return d;
  }

 private:
  std::mt19937 rng_;
};

struct Layout {
  std::string_view prefix;
  std::string_view indent;
  std::string lines;  // what the caller keeps: none, some levels, or many
};

std::string Lines(std::string_view prefix, std::string_view indent, int levels) {
  std::string s = "\n" + std::string(prefix);
  for (int i = 0; i < levels; ++i) s += indent;
  return s;
}

// The two passes at `level`: the compact text laid out with the prefix of
// its level; nullopt where the whole text (the value `level` containers
// deep) would not read back, as the reader limits its nesting.
std::optional<std::string> TwoPasses(const Doc& d, const Layout& l, int level, bool escape_html) {
  const std::string compact = MarshalJSON(d);
  const std::string whole = std::string(static_cast<size_t>(level), '[') + compact + std::string(level, ']');
  if (json::Validate(whole)) return std::nullopt;
  std::string prefix(l.prefix);
  for (int i = 0; i < level; ++i) prefix += l.indent;
  std::string out = "kept";
  EXPECT_FALSE(json::AppendIndent(out, compact, prefix, l.indent, escape_html));
  return out;
}

TEST(JsonLaidOut, RandomRecordsAsTheTwoPasses) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random r(seed);
  const Layout layouts[] = {
      {"", "  ", ""},
      {"", "  ", Lines("", "  ", 40)},
      {"  ", "  ", Lines("  ", "  ", 2)},
      {">", "\t", Lines(">", "\t", 9)}};
  for (int i = 0; i < 300; ++i) {
    const Doc d = i == 0 ? Doc{} : r.NewDoc();
    const Layout& l = layouts[r.Pick(std::size(layouts))];
    const int level = static_cast<int>(r.Pick(5));
    for (const bool escape_html : {false, true}) {
      const auto want = TwoPasses(d, l, level, escape_html);
      ASSERT_TRUE(want.has_value());
      std::string got = "kept";
      ASSERT_TRUE(AppendJSONLaidOut(got, d, l.prefix, l.indent, l.lines, level));
      ASSERT_EQ(got, *want) << "record " << i << " level " << level << " prefix \"" << l.prefix << "\"";
    }
  }
}

// Deep in a whole text the writing declines exactly where the reader's
// limit would refuse the text, and leaves `out` as it was.
TEST(JsonLaidOut, DeclinesPastTheNestingLimit) {
  Doc d;
  d.Ops.emplace_back();    // the record, ops, an op: 3 levels
  d.Nones.emplace_back();  // the record, nones, a none: 3 levels
  const int own = 3;
  const Layout l{"", " ", ""};
  const int limit = errors::kMaxNestingDepth;
  for (const int level : {limit - own - 1, limit - own, limit - own + 1, limit}) {
    const auto want = TwoPasses(d, l, level, true);
    std::string got = "kept";
    const bool wrote = AppendJSONLaidOut(got, d, l.prefix, l.indent, l.lines, level);
    EXPECT_EQ(wrote, level + own <= limit) << level;
    EXPECT_EQ(wrote, want.has_value()) << level;
    EXPECT_EQ(got, want.value_or("kept")) << level;
  }
}

}  // namespace
}  // namespace zyx::protowire::jsontest
