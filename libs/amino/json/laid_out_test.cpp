// The one-pass layout (AppendJSONLaidOut) against the two passes it stands
// for: the compact text, then json::AppendIndent of it. Where the one pass
// writes, its bytes are the two passes' bytes; where it declines, `out` is
// left as it was (the caller takes the two passes).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/errors/depth.h"
#include "libs/time/time.h"

namespace zyx::amino::json {
namespace {
namespace laid_out {  // apart from the package's other tests in one unit

class Key {
 public:
  virtual ~Key() = default;
  ZYX_INTERFACE(Key, "lay.Key");
};

struct KeyA : Key {
  std::array<uint8_t, 4> bytes{};
  ZYX_NEWTYPE(KeyA, "lay.KeyA", &KeyA::bytes);
};
ZYX_RECORD_DEFINE(KeyA)

struct KeySet : Key {
  uint64_t k = 0;
  std::vector<std::shared_ptr<Key>> keys;
  ZYX_RECORD(KeySet, "lay.KeySet", F(&KeySet::k, "K", "threshold"), F(&KeySet::keys, "Keys", "keys"));
};
ZYX_RECORD_DEFINE(KeySet)

// An own JSON form: whatever text the test gives it (blanks, nesting,
// faults); in binary, that text.
struct Own {
  std::string text = "null";
  std::string MarshalJSON() const { return text; }
  errors::Error UnmarshalJSON(std::string_view s) {
    text = std::string(s);
    return {};
  }
  errors::Result<std::string> MarshalAmino() const { return text; }
  errors::Error UnmarshalAmino(std::string s) {
    text = std::move(s);
    return {};
  }
};

// Written as its representation.
struct Amount {
  int64_t v = 0;
  errors::Result<std::string> MarshalAmino() const { return std::to_string(v); }
  errors::Error UnmarshalAmino(std::string s) {
    v = std::stoll(s);
    return {};
  }
};

struct Inner {
  int32_t n = 0;
  std::string memo;
  ZYX_RECORD(Inner, "lay.Inner", F(&Inner::n, "N", "n", kOmitEmpty), F(&Inner::memo, "Memo", "memo", kOmitEmpty));
};

struct Doc {
  int64_t height = 0;
  bool flag = false;
  std::vector<uint8_t> hash;
  time::Time at;
  std::string memo;
  Inner inner;
  std::shared_ptr<Inner> parent;
  std::shared_ptr<Key> key;
  std::optional<std::vector<std::string>> tags;
  std::vector<Inner> list;
  std::map<std::string, std::vector<int32_t>> counts;
  std::array<int16_t, 2> pair{};
  Own own;
  Amount amount;
  double ratio = 0;
  ZYX_RECORD(Doc, "lay.Doc", F(&Doc::height, "Height", "height"), F(&Doc::flag, "Flag", "flag"),
             F(&Doc::hash, "Hash", "hash"), F(&Doc::at, "At", "at"), F(&Doc::memo, "Memo", "memo", kOmitEmpty),
             F(&Doc::inner, "Inner", "inner"), F(&Doc::parent, "Parent", "parent"), F(&Doc::key, "Key", "key"),
             F(&Doc::tags, "Tags", "tags"), F(&Doc::list, "List", "list"), F(&Doc::counts, "Counts", "counts"),
             F(&Doc::pair, "Pair", "pair"), F(&Doc::own, "Own", "own"), F(&Doc::amount, "Amount", "amount"),
             F(&Doc::ratio, "Ratio", "ratio", kUnsafe));
};

// Registered itself: at the top it travels in its wrapper (and so has a
// binary form: no map).
struct Wrapped {
  std::vector<Inner> list;
  std::vector<std::shared_ptr<Key>> keys;
  std::string memo;
  time::Time at;
  std::vector<Own> owns;
  ZYX_RECORD(Wrapped, "lay.Wrapped", F(&Wrapped::list, "List", "list"), F(&Wrapped::keys, "Keys", "keys"),
             F(&Wrapped::memo, "Memo", "memo"), F(&Wrapped::at, "At", "at"), F(&Wrapped::owns, "Owns", "owns"));
};

// Nests as deep as it is built: an object and an array a level.
struct Tree {
  std::vector<std::shared_ptr<Tree>> kids;
  ZYX_RECORD(Tree, "lay.Tree", F(&Tree::kids, "Kids", "kids"));
};

// Own texts in a list, two levels under the top.
struct Holder {
  std::vector<Own> owns;
  ZYX_RECORD(Holder, "lay.Holder", F(&Holder::owns, "Owns", "owns"));
};

const Codec& Cdc() {
  static Codec* cdc = [] {
    auto* c = new Codec();
    c->RegisterInterface<Key>();
    c->RegisterConcrete<KeyA>("lay/KeyA");
    c->RegisterConcrete<KeySet>("lay/KeySet");
    c->RegisterConcrete<Wrapped>("lay/Wrapped");
    c->Seal();
    return c;
  }();
  return *cdc;
}

struct Layout {
  std::string prefix, indent;
  bool escape_html;
};
// The amino writer's own callers (""/"  ", no escapes) and the node's
// answers ("  "/"  " with them), layouts of other bytes, and one that
// differs from the one before it in the prefix alone (a thread keeps the
// lines of its last layout).
const Layout kLayouts[] = {
    {"", "  ", false}, {"  ", "  ", true}, {">", "\t", true}, {"    ", " ", false}, {"#", " ", false}};

// The two passes; nullopt where they fail.
template <class T>
std::optional<std::string> TwoPasses(const Codec& cdc, const T& v, const Layout& l) {
  auto compact = MarshalJSON(cdc, v);
  if (compact.err) return std::nullopt;
  std::string out = "kept";
  if (::zyx::json::AppendIndent(out, compact.value, l.prefix, l.indent, l.escape_html)) return std::nullopt;
  return out;
}

// Whether the one pass wrote; when it did, it wrote the two passes' bytes.
template <class T>
bool ExpectSameLayout(const Codec& cdc, const T& v, const std::string& what) {
  bool all = true;
  for (const auto& l : kLayouts) {
    std::string out = "kept";
    const bool wrote = AppendJSONLaidOut(cdc, out, v, l.prefix, l.indent, l.escape_html);
    const auto want = TwoPasses(cdc, v, l);
    if (wrote) {
      EXPECT_TRUE(want.has_value()) << what << ": the two passes fail, the one pass wrote " << out;
      if (want) {
        EXPECT_EQ(out, *want) << what << " (prefix \"" << l.prefix << "\")";
      }
    } else {
      EXPECT_EQ(out, "kept") << what << ": declined but changed the text";
    }
    all = all && wrote;
  }
  return all;
}

std::shared_ptr<Key> KeyOf(uint8_t b) {
  auto k = std::make_shared<KeyA>();
  k->bytes = {b, 0, 0xFF, 7};
  return k;
}

Doc Full() {
  Doc d;
  d.height = -9;
  d.flag = true;
  d.hash = {1, 2, 3, 250};
  d.at = time::FromUnix(1600000000, 500000000);
  d.memo = "a <b> & \"q\" \\ \xE2\x80\xA8 \xFF end";
  d.inner = {7, "x"};
  d.parent = std::make_shared<Inner>(Inner{0, ""});
  auto set = std::make_shared<KeySet>();
  set->k = 2;
  set->keys = {KeyOf(1), nullptr, KeyOf(2)};
  d.key = set;
  d.tags = std::vector<std::string>{"t1", "", "<t3>"};
  d.list = {{1, "a"}, {}, {0, "c"}};
  d.counts = {{"b", {1, 2}}, {"a<", {}}, {"", {-3}}};
  d.pair = {-1, 2};
  d.own.text = " {\"z\" : [ 1 , {\"y\":\"<>\"} , [] ], \"e\":{ }} ";
  d.amount.v = 42;
  d.ratio = 0.25;
  return d;
}

TEST(LaidOut, SameBytesAsTheTwoPasses) {
  const Codec& cdc = Cdc();
  Doc empty_own;
  empty_own.own.text = "\"\"";
  Doc scalar_own;
  scalar_own.own.text = "  \"a<b\xE2\x80\xA9\" ";
  Doc own_number;
  own_number.own.text = "12.5e3";
  Wrapped wrapped;
  wrapped.list = Full().list;
  wrapped.keys = {KeyOf(9), nullptr, Full().key};
  wrapped.memo = "<&>";
  wrapped.owns = {Full().own, Own{"[]"}, Own{" 5 "}};
  std::shared_ptr<Key> in_slot = KeyOf(3);
  std::vector<Inner> none;
  std::map<std::string, Inner> no_members;
  const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
      {"every shape", [&] { return ExpectSameLayout(cdc, Full(), "every shape"); }},
      {"zero values", [&] { return ExpectSameLayout(cdc, Doc{}, "zero values"); }},
      {"own text an empty string", [&] { return ExpectSameLayout(cdc, empty_own, "own empty"); }},
      {"own scalar with blanks", [&] { return ExpectSameLayout(cdc, scalar_own, "own scalar"); }},
      {"own number", [&] { return ExpectSameLayout(cdc, own_number, "own number"); }},
      {"registered at the top", [&] { return ExpectSameLayout(cdc, wrapped, "wrapped"); }},
      {"an interface slot at the top", [&] { return ExpectSameLayout(cdc, in_slot, "slot"); }},
      {"an empty list at the top", [&] { return ExpectSameLayout(cdc, none, "empty list"); }},
      {"an empty map at the top", [&] { return ExpectSameLayout(cdc, no_members, "empty map"); }},
      {"an object with no member written", [&] { return ExpectSameLayout(cdc, Inner{}, "no member"); }},
      {"a scalar at the top", [&] { return ExpectSameLayout(cdc, std::string("<x>"), "scalar"); }},
  };
  for (const auto& [what, check] : cases) EXPECT_TRUE(check()) << what << ": the one pass declined";
}

TEST(LaidOut, DeclinesWhereTheTwoPassesFailAndKeepsTheText) {
  const Codec& cdc = Cdc();
  struct Case {
    std::string what;
    std::string own;
    double ratio;
  };
  const Case cases[] = {
      {"own text of two values", "1,\"x\":2", 0},  // the whole text may even be valid: the pass declines
      {"own text unclosed", "{\"a\":", 0},        {"own text empty", "", 0},
      {"own text a trailing comma", "[1,]", 0},   {"a float without a JSON form", "null", std::nan("")},
  };
  for (const auto& c : cases) {
    Doc d = Full();
    d.own.text = c.own;
    d.ratio = c.ratio;
    EXPECT_FALSE(ExpectSameLayout(cdc, d, c.what)) << c.what;
  }
}

// The reader's nesting limit counts from the top of the whole text: the
// one pass declines past it as the second pass fails there, for nesting of
// its own and for an own text placed deep.
TEST(LaidOut, NestingAtTheReadersLimit) {
  const Codec& cdc = Cdc();
  auto tree = [](int levels) {
    Tree root;
    Tree* at = &root;
    for (int i = 1; i < levels; ++i) {
      at->kids.push_back(std::make_shared<Tree>());
      at = at->kids.back().get();
    }
    return root;
  };
  const int limit = errors::kMaxNestingDepth;
  // A tree of n levels nests 2n - 1 deep ({"kids":[...]} down to {"kids":[]}).
  for (int levels : {limit / 2 - 1, limit / 2, limit / 2 + 1}) {
    const Tree t = tree(levels);
    const bool wrote = ExpectSameLayout(cdc, t, "tree of " + std::to_string(levels));
    EXPECT_EQ(wrote, 2 * levels <= limit) << levels;
  }
  // An own text 2 levels under the top (object, then a list of them).
  for (int own_depth : {limit - 3, limit - 2, limit - 1}) {
    Holder h;
    h.owns.push_back(Own{std::string(own_depth, '[') + std::string(own_depth, ']')});
    const bool wrote = ExpectSameLayout(cdc, h, "own of depth " + std::to_string(own_depth));
    EXPECT_EQ(wrote, 2 + own_depth <= limit) << own_depth;
    // Under a wrapper: one level more.
    Wrapped w;
    w.owns = h.owns;
    const bool wrapped = ExpectSameLayout(cdc, w, "wrapped own of depth " + std::to_string(own_depth));
    EXPECT_EQ(wrapped, 3 + own_depth <= limit) << own_depth;
  }
}

// A compact write from inside a laid-out one (an own form that uses the
// codec) stays compact.
struct UsesCodec {
  const Codec* cdc = nullptr;
  std::string MarshalJSON() const { return errors::Must(::zyx::amino::json::MarshalJSON(*cdc, Full())); }
  errors::Error UnmarshalJSON(std::string_view) { return {}; }
};
struct HoldsUsesCodec {
  UsesCodec u;
  ZYX_RECORD(HoldsUsesCodec, "lay.HoldsUsesCodec", F(&HoldsUsesCodec::u, "U", "u"));
};

TEST(LaidOut, ACompactWriteInsideStaysCompact) {
  const Codec& cdc = Cdc();
  HoldsUsesCodec h;
  h.u.cdc = &cdc;
  EXPECT_TRUE(ExpectSameLayout(cdc, h, "own form through the codec"));
}

// Random documents against the two passes: 600 seeded values in every
// layout, well under a second.
class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string Text() {
    static const char* kPieces[] = {
        "a", "<", ">", "&", "\"", "\\", "\n", "\x01", "\xE2\x80\xA8", "\xC3\xA9", "\xFF", " "};
    std::string s;
    for (int i = Pick(5); i > 0; --i) s += kPieces[Pick(12)];
    return s;
  }
  std::string OwnText(int depth) {
    switch (depth > 3 ? Pick(3) : Pick(6)) {
      case 0: return "null";
      case 1: return std::to_string(Pick(1000) - 500);
      case 2: return ::zyx::json::Quote(Text(), Pick(2) == 0);
      case 3: {
        std::string s = " [";
        for (int i = Pick(3); i > 0; --i) s += OwnText(depth + 1) + (i > 1 ? " ," : "");
        return s + "] ";
      }
      default: {
        std::string s = "{";
        for (int i = Pick(3); i > 0; --i)
          s += ::zyx::json::Quote(Text()) + ":" + OwnText(depth + 1) + (i > 1 ? "," : "");
        return s + "}";
      }
    }
  }
  std::shared_ptr<Key> AKey(int depth) {
    switch (depth > 2 ? Pick(2) : Pick(3)) {
      case 0: return nullptr;
      case 1: return KeyOf(static_cast<uint8_t>(Pick(256)));
      default: {
        auto s = std::make_shared<KeySet>();
        s->k = rng_();
        for (int i = Pick(3); i > 0; --i) s->keys.push_back(AKey(depth + 1));
        return s;
      }
    }
  }
  Inner AnInner() { return Inner{Pick(2) ? Pick(100) - 50 : 0, Pick(2) ? Text() : ""}; }
  Doc ADoc() {
    Doc d;
    d.height = static_cast<int64_t>(rng_()) - (1ll << 31);
    d.flag = Pick(2) == 1;
    for (int i = Pick(5); i > 0; --i) d.hash.push_back(static_cast<uint8_t>(Pick(256)));
    d.at = time::FromUnix(Pick(2) ? 0 : static_cast<int64_t>(rng_() % 4000000000u), Pick(3) ? 0 : Pick(1000000000));
    d.memo = Pick(2) ? Text() : "";
    d.inner = AnInner();
    if (Pick(2)) d.parent = std::make_shared<Inner>(AnInner());
    d.key = AKey(0);
    if (Pick(2)) {
      d.tags.emplace();
      for (int i = Pick(3); i > 0; --i) d.tags->push_back(Text());
    }
    for (int i = Pick(3); i > 0; --i) d.list.push_back(AnInner());
    for (int i = Pick(3); i > 0; --i) {
      auto& v = d.counts[Text()];
      for (int j = Pick(3); j > 0; --j) v.push_back(Pick(1000));
    }
    d.pair = {static_cast<int16_t>(Pick(100)), static_cast<int16_t>(-Pick(100))};
    d.own.text = OwnText(0);
    d.amount.v = Pick(100000);
    d.ratio = Pick(4) / 8.0;
    return d;
  }

 private:
  std::mt19937 rng_;
};

TEST(LaidOut, RandomDocumentsAsTheTwoPasses) {
  const Codec& cdc = Cdc();
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random r(seed);
  for (int i = 0; i < 600; ++i) {
    const Doc d = r.ADoc();
    ASSERT_TRUE(ExpectSameLayout(cdc, d, "random document " + std::to_string(i))) << "declined " << i;
    Wrapped w;
    w.list = d.list;
    w.memo = d.memo;
    w.at = d.at;
    w.owns = {d.own, r.Pick(2) ? d.own : Own{}};
    for (int k = r.Pick(3); k > 0; --k) w.keys.push_back(r.AKey(0));
    ASSERT_TRUE(ExpectSameLayout(cdc, w, "random wrapped " + std::to_string(i))) << "declined " << i;
    if (::testing::Test::HasFailure()) break;
  }
}

// MarshalJSONIndent lays out in one pass and gives the text it gave.
TEST(LaidOut, MarshalJSONIndentAsBefore) {
  const Codec& cdc = Cdc();
  Wrapped w;
  w.list = Full().list;
  w.keys = {Full().key};
  auto got = MarshalJSONIndent(cdc, w, "", "  ");
  ASSERT_FALSE(got.err) << got.err;
  auto compact = MarshalJSON(cdc, w);
  ASSERT_FALSE(compact.err);
  EXPECT_EQ(got.value, errors::Must(::zyx::json::Indent(compact.value, "", "  ")));
  // Declined (an own text that is no value): the two passes' failure.
  Doc d = Full();
  d.own.text = "{";
  EXPECT_TRUE(MarshalJSONIndent(cdc, d, "", "  ").err);
}

}  // namespace laid_out
}  // namespace
}  // namespace zyx::amino::json
