// The generic message runtime on a small schema of its own: the bytes,
// merge and clone against libprotobuf's dynamic messages (which define the
// answer), getters of absent records, unknown-field removal and the compact
// text form.
#include "libs/protowire/message.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/protowire/descriptor_test.h"
#include "libs/time/time.h"

// The schema's records live outside an anonymous namespace: their member
// operations are defined here, and not every one is called.
namespace zyx::protowire::testschema {

enum class Colour : int32_t { Red = 0, Blue = 1 };
// Text form finds this by argument lookup. A value without a name gives nullopt and is then
// printed as its number, so 7 comes out as hue:7.
std::optional<std::string_view> ProtoEnumName(Colour c) {
  if (c == Colour::Red) return "Red";
  if (c == Colour::Blue) return "Blue";
  return std::nullopt;
}

struct Leaf {
  int64_t N = 0;
  std::string S{};
  std::vector<uint8_t> XXX_unrecognized{};
  // Fields without Number() count up in member order, so n is 1 and s is 2. Moving a field changes
  // its wire number, which must stay equal to the one given in Oracle.
  ZYX_RECORD(Leaf, "zyx.test.Leaf", ZYX_F(N, "n"), ZYX_F(S, "s"))
  ZYX_PROTO_METHODS(Leaf)
  ZYX_PROTO_GET(N)
  ZYX_PROTO_GET(S)
};

// One variant of the oneof: a wrapper around a single optional. Its number is explicit because it
// belongs to Tree's numbering, where a first member would otherwise count as 1.
struct Tree_Twig {
  std::optional<Leaf> Twig{};
  ZYX_RECORD(Tree_Twig, "zyx.test.Tree_Twig", ZYX_F(Twig, "twig").Number(6))
  ZYX_PROTO_METHODS(Tree_Twig)
};
struct Tree_Bud {
  std::optional<Leaf> Bud{};
  ZYX_RECORD(Tree_Bud, "zyx.test.Tree_Bud", ZYX_F(Bud, "bud").Number(7))
  ZYX_PROTO_METHODS(Tree_Bud)
};
using TreePick = Oneof<Tree_Twig, Tree_Bud>;

struct Tree {
  Bytes Blob{};
  std::vector<Leaf> Leaves{};
  std::optional<Leaf> Held{};
  Time When{};
  time::Duration Wait{};
  // Holds no variant by default. The oneof has no wire number of its own; the chosen wrapper
  // supplies 6 or 7.
  TreePick Pick{};
  uint32_t Gap = 0;
  bool Flag = false;
  std::vector<std::string> Tags{};
  Colour Hue = Colour::Red;
  std::vector<uint8_t> XXX_unrecognized{};
  // XXX_unrecognized is left out of the field list since it holds raw bytes, not a schema field.
  // Counting resumes after an explicit number: gap is 10, so flag is 11, tags 12 and hue 13.
  ZYX_RECORD(Tree, "zyx.test.Tree", ZYX_F(Blob, "blob"), ZYX_F(Leaves, "leaves"), ZYX_F(Held, "held"),
             ZYX_F(When, "when"), ZYX_F(Wait, "wait"), ZYX_F(Pick, "pick"), ZYX_F(Gap, "gap").Number(10),
             ZYX_F(Flag, "flag"), ZYX_F(Tags, "tags"), ZYX_F(Hue, "hue"))
  ZYX_PROTO_METHODS(Tree)
  ZYX_PROTO_GET(Blob)
  ZYX_PROTO_GET(Leaves)
  ZYX_PROTO_GET(Held)
  ZYX_PROTO_GET(When)
  ZYX_PROTO_GET(Wait)
};

ZYX_PROTO_DEFINE(Leaf)
ZYX_PROTO_DEFINE(Tree_Twig)
ZYX_PROTO_DEFINE(Tree_Bud)
ZYX_PROTO_DEFINE(Tree)

}  // namespace zyx::protowire::testschema

namespace zyx::protowire {
namespace {

namespace gp = google::protobuf;
using testschema::Colour;
using testschema::Leaf;
using testschema::Tree;
using testschema::Tree_Bud;
using testschema::Tree_Twig;

// The same schema for libprotobuf.
class Oracle {
 public:
  // Builds by hand the descriptor a .proto file would give. Names, numbers and types must be kept
  // in step with the ZYX_RECORD lists above, or the byte comparisons fail.
  Oracle() {
    gp::FileDescriptorProto f;
    f.set_name("zyx/test.proto");
    f.set_package("zyx.test");
    f.set_syntax("proto3");
    f.add_dependency("google/protobuf/timestamp.proto");
    f.add_dependency("google/protobuf/duration.proto");
    auto* colour = f.add_enum_type();
    colour->set_name("Colour");
    colour->add_value()->set_name("Red");
    colour->add_value()->set_name("Blue");
    // Red keeps the default number 0, which proto3 demands of the first enum value; only Blue
    // needs setting.
    colour->mutable_value(1)->set_number(1);
    using FD = gp::FieldDescriptorProto;
    // Hands back the new field so that a caller can also place it in a oneof. Message and enum
    // fields need type_name, whose leading dot marks a fully qualified name.
    auto add = [](gp::DescriptorProto* m, const char* name, int number, FD::Type type, const char* type_name = "",
                  bool repeated = false) {
      auto* fd = m->add_field();
      fd->set_name(name);
      fd->set_number(number);
      fd->set_type(type);
      fd->set_label(repeated ? FD::LABEL_REPEATED : FD::LABEL_OPTIONAL);
      if (*type_name != '\0') fd->set_type_name(type_name);
      return fd;
    };
    auto* leaf = f.add_message_type();
    leaf->set_name("Leaf");
    add(leaf, "n", 1, FD::TYPE_INT64);
    add(leaf, "s", 2, FD::TYPE_STRING);
    auto* tree = f.add_message_type();
    tree->set_name("Tree");
    add(tree, "blob", 1, FD::TYPE_BYTES);
    add(tree, "leaves", 2, FD::TYPE_MESSAGE, ".zyx.test.Leaf", true);
    add(tree, "held", 3, FD::TYPE_MESSAGE, ".zyx.test.Leaf");
    add(tree, "when", 4, FD::TYPE_MESSAGE, ".google.protobuf.Timestamp");
    add(tree, "wait", 5, FD::TYPE_MESSAGE, ".google.protobuf.Duration");
    // Declared before twig and bud, which refer to it by index 0. Both are plain Leaf fields of
    // Tree here, so the wrapper records have no counterpart in this schema.
    tree->add_oneof_decl()->set_name("pick");
    add(tree, "twig", 6, FD::TYPE_MESSAGE, ".zyx.test.Leaf")->set_oneof_index(0);
    add(tree, "bud", 7, FD::TYPE_MESSAGE, ".zyx.test.Leaf")->set_oneof_index(0);
    add(tree, "gap", 10, FD::TYPE_UINT32);
    add(tree, "flag", 11, FD::TYPE_BOOL);
    add(tree, "tags", 12, FD::TYPE_STRING, "", true);
    add(tree, "hue", 13, FD::TYPE_ENUM, ".zyx.test.Colour");
    // Kept for ok(), which the oracle tests assert before they parse anything.
    ok_ = schema_.Add(f);
  }
  bool ok() const { return ok_; }

  // libprotobuf's message parsed from our bytes of v.
  std::unique_ptr<gp::Message> Parse(const Tree& v) {
    auto msg = schema_.New("zyx.test.Tree");
    const auto bytes = v.Marshal().value;
    EXPECT_TRUE(msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return msg;
  }

 private:
  testing_support::DynamicSchema schema_;
  bool ok_ = false;
};

Oracle& TheOracle() {
  // Built on the first call, shared by the tests and never deleted, so the schema outlives the
  // messages made from it.
  static Oracle* o = new Oracle();
  return *o;
}

std::string Serialized(const gp::Message& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return out;
}
std::string Bytes(const Tree& v) {
  const auto b = v.Marshal().value;
  return std::string(b.begin(), b.end());
}

Leaf L(int64_t n, std::string s = {}) {
  Leaf l;
  l.N = n;
  l.S = std::move(s);
  return l;
}

// A tree with something in every field, numbered by `k` so two differ.
Tree Full(int k) {
  Tree t;
  // The second byte is zero, so a blob cut at a NUL would show up.
  t.Blob = std::vector<uint8_t>{static_cast<uint8_t>(k), 0x00};
  // The second leaf has a zero n, which is left out of its text: leaves:<s:"b" >.
  t.Leaves = {L(k, "a"), L(0, "b")};
  t.Held = L(k * 10);
  t.When = time::FromUnix(1700000000 + k, 500);
  // 1.5 s times k: k = 1 has both seconds and nanos, k = 2 is exactly 3 s with no nanos. The merge
  // test depends on this difference.
  t.Wait = time::Duration(1500000000LL * k);
  t.Gap = static_cast<uint32_t>(k);
  t.Flag = true;
  t.Tags = {"x" + std::to_string(k)};
  t.Hue = Colour::Blue;
  return t;
}

Tree WithTwig(Tree t, Leaf l) {
  Tree_Twig w;
  w.Twig = std::move(l);
  // Assigning the wrapper replaces whatever variant was set. Its optional is engaged even for an
  // empty Leaf, so the variant counts as present.
  t.Pick = w;
  return t;
}
Tree WithBud(Tree t, Leaf l) {
  Tree_Bud w;
  w.Bud = std::move(l);
  t.Pick = w;
  return t;
}

TEST(Oracle, BytesAreLibprotobufs) {
  ASSERT_TRUE(TheOracle().ok());
  Tree unknown;
  // The key bytes 0xA0 0x01 give 0x20 + (1 << 7) = 160; 160 >> 3 is field 20 and 160 & 7 is wire
  // type 0.
  unknown.XXX_unrecognized = {0xA0, 0x01, 0x05};  // field 20, varint 5
  // The empty bud matters: a chosen variant must survive the round trip even when its record has
  // nothing in it.
  for (const Tree& v : {Tree{}, Full(1), WithTwig(Full(2), L(3, "t")), WithBud(Tree{}, Leaf{}), unknown}) {
    auto msg = TheOracle().Parse(v);
    EXPECT_EQ(Serialized(*msg), Bytes(v)) << CompactText(v);
    Tree back;
    const std::string theirs = Serialized(*msg);
    // A false result means no error. The test stops on failure, as comparing a half-read tree
    // would say nothing.
    ASSERT_FALSE(
        back.Unmarshal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size())));
    EXPECT_TRUE(back.Equal(v)) << CompactText(v);
  }
}

// Instants and durations are values here, not held records: libprotobuf
// merges their seconds and nanos apart, this runtime replaces a non-zero one
// whole (the rule for scalars). The oracle cases keep both at zero; the rule
// itself is checked below.
Tree Untimed(Tree t) {
  // Destination and source then hold the same instant and duration, so merging by parts and
  // replacing whole give equal results.
  t.When = Time{};
  t.Wait = time::Duration();
  return t;
}

TEST(Oracle, MergeFromAndCloneAreLibprotobufs) {
  ASSERT_TRUE(TheOracle().ok());
  Tree unknown = Untimed(Full(4));
  unknown.XXX_unrecognized = {0xA0, 0x01, 0x05};
  struct Case {
    std::string name;
    Tree dst, src;
  };
  // For the second case gap goes from 1 to 2, tags become x1, x2 and held.n goes from 10 to 20. In
  // the same-variant case n becomes 2 while "keep" stays, because the source's s is empty.
  const std::vector<Case> cases = {
      {"into empty", Tree{}, Untimed(Full(1))},
      {"scalars overwrite, lists append, held records merge", Untimed(Full(1)), Untimed(Full(2))},
      {"zero values leave the destination alone", Untimed(Full(1)), Tree{}},
      {"same variant merges field by field", WithTwig(Tree{}, L(1, "keep")), WithTwig(Tree{}, L(2))},
      {"another variant replaces", WithTwig(Tree{}, L(1, "gone")), WithBud(Tree{}, L(0, "new"))},
      {"unknown bytes are appended", unknown, unknown},
  };
  for (const auto& c : cases) {
    Tree ours = c.dst;
    // Both runtimes merge the same pair, each from its own copy of the destination, and the
    // serialized results must agree byte for byte.
    MergeFrom(ours, c.src);
    auto theirs = TheOracle().Parse(c.dst);
    theirs->MergeFrom(*TheOracle().Parse(c.src));
    EXPECT_EQ(Bytes(ours), Serialized(*theirs)) << c.name;

    EXPECT_TRUE(Clone(c.src).Equal(c.src)) << c.name;
  }
}

TEST(Merge, InstantsAndDurationsAreReplacedWhole) {
  Tree dst = Full(1);  // 1.5 s, 1700000001 s + 500 ns
  MergeFrom(dst, Full(2));
  // Merging by parts would take seconds 3 from the source but keep nanos 500000000 from the
  // destination, because the source's nanos are zero.
  EXPECT_EQ(dst.Wait, time::Duration(3000000000));  // not 3.5 s
  EXPECT_TRUE(dst.When.Equal(time::FromUnix(1700000002, 500)));
  MergeFrom(dst, Tree{});  // zero values: nothing changes
  EXPECT_EQ(dst.Wait, time::Duration(3000000000));
  EXPECT_TRUE(dst.When.Equal(time::FromUnix(1700000002, 500)));
}

TEST(Clone, CopiesDeeply) {
  Tree t = WithTwig(Full(1), L(7));
  Tree copy = Clone(t);
  copy.Leaves[0].S = "changed";
  // std::get throws if the copy lost its variant, so this also checks that Clone kept the choice.
  std::get<Tree_Twig>(copy.Pick).Twig->N = 8;
  EXPECT_EQ(t.Leaves[0].S, "a");
  EXPECT_EQ(std::get<Tree_Twig>(t.Pick).Twig->N, 7);
}

TEST(DiscardUnknown, ReachesEveryHeldRecord) {
  const std::vector<uint8_t> junk = {0xA0, 0x01, 0x05};
  Tree t = WithTwig(Full(1), L(1));
  t.XXX_unrecognized = junk;
  // Marks the second leaf, so a walk that handled just the first list element would fail.
  t.Leaves[1].XXX_unrecognized = junk;
  t.Held->XXX_unrecognized = junk;
  std::get<Tree_Twig>(t.Pick).Twig->XXX_unrecognized = junk;
  DiscardUnknown(t);
  EXPECT_TRUE(t.XXX_unrecognized.empty());
  EXPECT_TRUE(t.Leaves[1].XXX_unrecognized.empty());
  EXPECT_TRUE(t.Held->XXX_unrecognized.empty());
  EXPECT_TRUE(std::get<Tree_Twig>(t.Pick).Twig->XXX_unrecognized.empty());
}

TEST(Getters, MembersAndAbsentRecords) {
  const Tree t = Full(1);
  // The getter points at the record inside the optional, not at a copy, so the result is valid
  // only as long as t is.
  EXPECT_EQ(t.GetHeld(), &*t.Held);
  EXPECT_EQ(&t.GetLeaves(), &t.Leaves);
  // The free getters take a pointer and give the field's zero value for null, so a caller can read
  // through an absent record.
  const Tree* none = nullptr;
  EXPECT_EQ(GetHeld(none), nullptr);
  EXPECT_TRUE(GetLeaves(none).empty());
  EXPECT_FALSE(GetBlob(none).has_value());
  EXPECT_TRUE(GetWhen(none).Equal(time::ZeroTime()));
  EXPECT_EQ(GetWait(none), time::Duration());
  EXPECT_EQ(GetN(static_cast<const Leaf*>(nullptr)), 0);
  EXPECT_EQ(GetS(static_cast<const Leaf*>(nullptr)), "");
}

TEST(Text, CompactForm) {
  struct Case {
    std::string name, got, want;
  };
  Tree odd;
  // Colour has a fixed underlying type, so holding a value with no enumerator is well defined.
  odd.Hue = static_cast<Colour>(7);
  // Covers three kinds of output: a stands as it is, byte 1 becomes the octal \001, and the quote
  // and newline take two-character escapes.
  odd.Tags = {std::string("a\x01\"\n", 4)};
  // Fields come in member order, so bud appears where pick stands, before gap. Wait of 1.5 s is
  // split into seconds:1 and nanos:500000000.
  const std::vector<Case> cases = {
      {"absent", CompactText(static_cast<const Tree*>(nullptr)), "<nil>"},
      {"empty: instants and durations are values, always written", CompactText(Tree{}),
       "when:<seconds:-62135596800 > wait:<> "},
      {"every field", CompactText(WithBud(Full(1), L(0))),
       "blob:\"\\001\\000\" leaves:<n:1 s:\"a\" > leaves:<s:\"b\" > held:<n:10 > "
       "when:<seconds:1700000001 nanos:500 > wait:<seconds:1 nanos:500000000 > bud:<> gap:1 flag:true "
       "tags:\"x1\" hue:Blue "},
      {"enum without a name, escapes", CompactText(odd),
       "when:<seconds:-62135596800 > wait:<> tags:\"a\\001\\\"\\n\" hue:7 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace zyx::protowire
