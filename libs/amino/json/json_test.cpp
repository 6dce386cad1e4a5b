/*
 * Tests the amino JSON form by writing values and comparing exact texts, then reading texts back
 * and checking fields or exact error messages. The records declared first each bring a particular
 * mix of field shapes, and most tests pass them through Enc and UnmarshalJSON with the shared
 * codec from Cdc(). Tests that need other registrations, or none, build codecs of their own.
 * Expected texts list members in the order of each record's field list, so reordering fields there
 * changes what the tests must expect. The last tests cover deep nesting, mutated input and
 * durations.
 */
#include "libs/amino/json/json.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/time/time.h"
#include "libs/amino/json/register.h"

namespace zyx::amino::json {
namespace {

class PubKey {
 public:
  // The virtual destructor makes the class polymorphic, which the dynamic_cast checks on decoded
  // slots rely on.
  virtual ~PubKey() = default;
  ZYX_INTERFACE(PubKey, "crypto.PubKey");
};

struct PubKeyEd25519 : PubKey {
  // 32 bytes give 44 base64 characters, the last one '=' because 32 leaves a remainder of 2 when
  // divided by 3. An all-zero key is therefore 43 letters A and one '='.
  std::array<uint8_t, 32> bytes{};
  ZYX_NEWTYPE(PubKeyEd25519, "ed25519.PubKeyEd25519", &PubKeyEd25519::bytes);
};
ZYX_RECORD_DEFINE(PubKeyEd25519)

struct PubKeySecp256k1 : PubKey {
  // 33 bytes divide evenly by 3, so the base64 text is 44 characters with no padding. That sets it
  // apart from the 32-byte key in the expected texts.
  std::array<uint8_t, 33> bytes{};
  ZYX_NEWTYPE(PubKeySecp256k1, "secp256k1.PubKeySecp256k1", &PubKeySecp256k1::bytes);
};
ZYX_RECORD_DEFINE(PubKeySecp256k1)

struct PubKeyMultisigThreshold : PubKey {
  // A 64-bit field, so a threshold of 1 appears as the quoted text "1".
  uint64_t k = 0;
  // Each element is an interface slot, so every key in the list carries its own type wrapper. A
  // list of one concrete key type would hold bare base64 strings, as Holder's list shows.
  std::vector<std::shared_ptr<PubKey>> pubkeys;
  ZYX_RECORD(PubKeyMultisigThreshold, "multisig.PubKeyMultisigThreshold",
             F(&PubKeyMultisigThreshold::k, "K", "threshold"),
             F(&PubKeyMultisigThreshold::pubkeys, "PubKeys", "pubkeys"));
};
ZYX_RECORD_DEFINE(PubKeyMultisigThreshold)

// A second interface and a type that implements only it.
class Msg {
 public:
  virtual ~Msg() = default;
  ZYX_INTERFACE(Msg, "types.Msg");
};
// Registered with the shared codec but not a PubKey. DecoderRules uses its name to show that a
// known name is still refused in a slot of another interface.
struct MsgSend : Msg {
  std::string to;
  ZYX_RECORD(MsgSend, "bank.MsgSend", F(&MsgSend::to, "To", "to"));
};
ZYX_RECORD_DEFINE(MsgSend)

class Unlisted {
 public:
  // Cdc() does not register this interface, and the error checks on WithUnlisted depend on that.
  virtual ~Unlisted() = default;
  ZYX_INTERFACE(Unlisted, "x.Unlisted");
};

struct Parent {
  int32_t n = 0;
  ZYX_RECORD(Parent, "x.Parent", F(&Parent::n, "N", "n"));
};

// Not registered with Cdc(), so at the top level it is written without a wrapper. Only memo is
// omit-empty, which makes it the one member that may be absent from the text and the one that
// keeps its old value when absent on reading.
struct Block {
  int64_t height = 0;
  int32_t step = 0;
  std::vector<uint8_t> hash;
  time::Time time;
  std::string memo;
  std::shared_ptr<Parent> parent;
  std::shared_ptr<PubKey> pub_key;
  // The optional tells a missing list from an empty one: no value is written as null, a present
  // empty vector as [].
  std::optional<std::vector<std::string>> tags;
  ZYX_RECORD(Block, "x.Block", F(&Block::height, "Height", "height"), F(&Block::step, "Step", "step"),
             F(&Block::hash, "Hash", "hash"), F(&Block::time, "Time", "time"),
             F(&Block::memo, "Memo", "memo", kOmitEmpty), F(&Block::parent, "Parent", "parent"),
             F(&Block::pub_key, "PubKey", "pub_key"), F(&Block::tags, "Tags", "tags"));
};

// A type with its own JSON form (upper-case hex, as HexBytes).
struct Hex {
  std::vector<uint8_t> b;
  // The spaces around the quoted text are deliberate content: they must reach the output
  // untouched, which ListsArraysMaps checks. The text does not depend on which bytes are held,
  // only on whether there are any.
  std::string MarshalJSON() const { return b.empty() ? "\"\"" : " \"0A\" "; }
  errors::Error UnmarshalJSON(std::string_view s) {
    // The comparison includes the quotes but no spaces, so the reader has to pass the member's
    // text with the surrounding white space already removed. Text written as ' "0A" ' reads back
    // only because of that.
    if (s != "\"0A\"") return errors::Error::New("bad hex");
    b = {10};
    return {};
  }
  bool operator==(const Hex&) const = default;
};

// A type written as its representation (a decimal string).
struct Amount {
  int64_t v = 0;
  // The representation is a string, so 42 is written as "42" by the rule for strings, not by the
  // quoting of 64-bit integers.
  errors::Result<std::string> MarshalAmino() const { return std::to_string(v); }
  errors::Error UnmarshalAmino(std::string s) {
    if (s.empty()) return errors::Error::New("empty amount");
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Checking that the parse stopped at the end refuses trailing characters: "42x" parses 42 but
    // leaves x unread, so it is an error.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return errors::Error::New("bad amount");
    return {};
  }
};

// Gathers the shapes Block lacks: a type with its own JSON text, one with a representation, a
// string-keyed map, a fixed array, nested byte strings and a float.
struct Misc {
  Hex hex;
  Amount amount;
  std::map<std::string, int64_t> counts;
  std::array<int16_t, 2> pair{};
  std::vector<std::vector<uint8_t>> blobs;
  // The float can be written only because its field carries kUnsafe; the Floats test shows both
  // directions refused without it.
  double ratio = 0;
  ZYX_RECORD(Misc, "x.Misc", F(&Misc::hex, "Hex", "hex"), F(&Misc::amount, "Amount", "amount"),
             F(&Misc::counts, "Counts", "counts"), F(&Misc::pair, "Pair", "pair"), F(&Misc::blobs, "Blobs", "blobs"),
             F(&Misc::ratio, "Ratio", "ratio", kUnsafe));
};

// Puts one registered key type in four places: plain field, list element, map value and interface
// slot. Only the last may produce a wrapper.
struct Holder {
  PubKeyEd25519 plain;
  std::vector<PubKeyEd25519> list;
  std::map<std::string, PubKeyEd25519> byname;
  std::shared_ptr<PubKey> slot;
  ZYX_RECORD(Holder, "x.Holder", F(&Holder::plain, "Plain", "plain"), F(&Holder::list, "List", "list"),
             F(&Holder::byname, "ByName", "byname"), F(&Holder::slot, "Slot", "slot"));
};

// Every field is omit-empty, and a default Omit must hold the zero value in each one. A different
// default would add a member to all the expected texts of the OmitEmpty test.
struct Omit {
  int32_t n = 0;
  bool b = false;
  std::string s;
  std::vector<int32_t> list;
  std::map<std::string, int32_t> map;
  std::optional<int64_t> p_zero;
  std::optional<std::string> p_empty;
  std::shared_ptr<PubKey> iface;
  Parent rec;
  // Set explicitly to the zero time, so an untouched Omit leaves the member out. The Unix epoch is
  // not the zero time and is written.
  time::Time t = time::ZeroTime();
  ZYX_RECORD(Omit, "x.Omit", F(&Omit::n, "N", "n", kOmitEmpty), F(&Omit::b, "B", "b", kOmitEmpty),
             F(&Omit::s, "S", "s", kOmitEmpty), F(&Omit::list, "List", "list", kOmitEmpty),
             F(&Omit::map, "Map", "map", kOmitEmpty), F(&Omit::p_zero, "PZero", "p_zero", kOmitEmpty),
             F(&Omit::p_empty, "PEmpty", "p_empty", kOmitEmpty), F(&Omit::iface, "Iface", "iface", kOmitEmpty),
             F(&Omit::rec, "Rec", "rec", kOmitEmpty), F(&Omit::t, "T", "t", kOmitEmpty));
};

// Pairs each optional list with a plain one, so that a single text shows null beside [] and null
// beside "".
struct Nulls {
  std::optional<std::vector<int32_t>> list;
  std::optional<std::vector<uint8_t>> bytes;
  std::vector<int32_t> plain_list;
  std::vector<uint8_t> plain_bytes;
  std::map<std::string, std::string> map;
  ZYX_RECORD(Nulls, "x.Nulls", F(&Nulls::list, "List", "list"), F(&Nulls::bytes, "Bytes", "bytes"),
             F(&Nulls::plain_list, "PlainList", "plain_list"), F(&Nulls::plain_bytes, "PlainBytes", "plain_bytes"),
             F(&Nulls::map, "Map", "map"));
};

struct WithMsg {
  std::shared_ptr<Msg> msg;
  std::shared_ptr<Unlisted> other;
  ZYX_RECORD(WithMsg, "x.WithMsg", F(&WithMsg::msg, "Msg", "msg"));
};
struct WithUnlisted {
  std::shared_ptr<Unlisted> other;
  ZYX_RECORD(WithUnlisted, "x.WithUnlisted", F(&WithUnlisted::other, "Other", "other"));
};

struct Text {
  std::string s;
  ZYX_RECORD(Text, "x.Text", F(&Text::s, "S", "s"));
};

// Built once on first use and never destroyed, so it stays valid until the process ends. Seal
// comes after all registrations; a test that wants different names has to make its own Codec
// instead of adding to this one.
Codec& Cdc() {
  static Codec* cdc = [] {
    auto* c = new Codec();
    c->RegisterInterface<PubKey>();
    c->RegisterInterface<Msg>();
    c->RegisterConcrete<PubKeyEd25519>("zyx/PubKeyEd25519");
    c->RegisterConcrete<PubKeySecp256k1>("zyx/PubKeySecp256k1");
    c->RegisterConcrete<PubKeyMultisigThreshold>("zyx/PubKeyMultisigThreshold");
    c->RegisterConcrete<MsgSend>("bank/MsgSend");
    c->Seal();
    return c;
  }();
  return *cdc;
}

// Writes v with the shared codec. The error check does not stop the test: on failure the returned
// text is empty and the caller's comparison normally fails too.
template <class T>
std::string Enc(const T& v) {
  auto r = MarshalJSON(Cdc(), v);
  EXPECT_FALSE(r.err) << r.err;
  return r.value;
}

PubKeyMultisigThreshold Multisig() {
  auto a = std::make_shared<PubKeySecp256k1>();
  // The first bytes differ so that the two keys can be told apart in the text: 2 makes the base64
  // start with Ag, 3 with Aw. A swap in the list order would then show.
  a->bytes[0] = 2;
  auto b = std::make_shared<PubKeySecp256k1>();
  b->bytes[0] = 3;
  PubKeyMultisigThreshold m;
  m.k = 1;
  m.pubkeys = {a, b};
  return m;
}

constexpr char kMultisig[] =
    R"({"type":"zyx/PubKeyMultisigThreshold","value":{"threshold":"1","pubkeys":[)"
    R"({"type":"zyx/PubKeySecp256k1","value":"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},)"
    R"({"type":"zyx/PubKeySecp256k1","value":"AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]}})";

TEST(AminoJSON, MultisigExample) {
  EXPECT_EQ(Enc(Multisig()), kMultisig);
  PubKeyMultisigThreshold back;
  ASSERT_FALSE(UnmarshalJSON(Cdc(), kMultisig, &back));
  EXPECT_EQ(back.k, 1u);
  ASSERT_EQ(back.pubkeys.size(), 2u);
  // The slot's dynamic type comes from the type name in the wrapper, so the cast proves that the
  // right concrete class was built.
  auto* k1 = dynamic_cast<PubKeySecp256k1*>(back.pubkeys[1].get());
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->bytes[0], 3);
  EXPECT_EQ(Enc(back), kMultisig);
  // The same key held in an interface slot is wrapped the same way.
  std::shared_ptr<PubKey> slot = std::make_shared<PubKeyMultisigThreshold>(Multisig());
  // For an interface slot MarshalJSON skips its own look-up of a registered type and the wrapper
  // comes from enc::Value. Equal text shows that the wrapper is written once, not twice.
  EXPECT_EQ(Enc(slot), kMultisig);
  std::shared_ptr<PubKey> slot_back;
  ASSERT_FALSE(UnmarshalJSON(Cdc(), kMultisig, &slot_back));
  EXPECT_NE(dynamic_cast<PubKeyMultisigThreshold*>(slot_back.get()), nullptr);
  // Slots of const interfaces read and write alike.
  std::shared_ptr<const PubKey> const_slot;
  ASSERT_FALSE(UnmarshalJSON(Cdc(), kMultisig, &const_slot));
  EXPECT_NE(dynamic_cast<const PubKeyMultisigThreshold*>(const_slot.get()), nullptr);
  EXPECT_EQ(Enc(const_slot), kMultisig);
}

// Leaves memo, parent and tags at their defaults, so one text covers an omitted member, a null
// pointer and a null list.
Block ExampleBlock() {
  Block b;
  b.height = 5;
  b.step = 2;
  b.hash = {1, 2, 3};
  // 05:06:07.5 at an offset of 7200 seconds, two hours ahead of UTC, so the text must read
  // 03:06:07.5Z.
  b.time = time::FromCivil(2021, 3, 4, 5, 6, 7, 500000000, 7200);
  b.pub_key = std::make_shared<PubKeyEd25519>();
  return b;
}

TEST(AminoJSON, UnregisteredRecordExample) {
  const std::string want =
      R"({"height":"5","step":2,"hash":"AQID","time":"2021-03-04T03:06:07.5Z","parent":null,)"
      R"("pub_key":{"type":"zyx/PubKeyEd25519","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},"tags":null})";
  EXPECT_EQ(Enc(ExampleBlock()), want);

  // The wrapper inside pub_key counts as a level of its own, so its members sit two indents deep.
  auto ind = MarshalJSONIndent(Cdc(), ExampleBlock(), "", "  ");
  ASSERT_FALSE(ind.err);
  EXPECT_EQ(
      ind.value,
      "{\n"
      "  \"height\": \"5\",\n"
      "  \"step\": 2,\n"
      "  \"hash\": \"AQID\",\n"
      "  \"time\": \"2021-03-04T03:06:07.5Z\",\n"
      "  \"parent\": null,\n"
      "  \"pub_key\": {\n"
      "    \"type\": \"zyx/PubKeyEd25519\",\n"
      "    \"value\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"\n"
      "  },\n"
      "  \"tags\": null\n"
      "}");

  Block back;
  back.memo = "kept";  // omit-empty and absent: left as it was
  ASSERT_FALSE(UnmarshalJSON(Cdc(), want, &back));
  EXPECT_EQ(back.memo, "kept");
  EXPECT_EQ(back.time.Unix(), ExampleBlock().time.Unix());
  // The text holds only UTC, so the original offset of 7200 is lost while the instant stays the
  // same.
  EXPECT_EQ(back.time.Offset(), 0);
  EXPECT_NE(Enc(back).find(R"("memo":"kept")"), std::string::npos);
  // With memo empty again the member disappears, and the comparison with the first text covers all
  // the other members at once, including the half second.
  back.memo.clear();
  EXPECT_EQ(Enc(back), want);
}

// Member names quoting changes (written by the quoting at run time) beside
// plain ones (written as made at compile time), compact and laid out.
struct OddNames {
  int32_t a = 1;
  int32_t b = 2;
  int32_t c = 3;
  int32_t d = 4;
  int32_t e = 5;
  // The hexadecimal escape before t ends there because t is not a hex digit. A letter from a to f
  // in its place would be absorbed into the escape.
  ZYX_RECORD(OddNames, "x.OddNames", F(&OddNames::a, "A", "a<b"), F(&OddNames::b, "B", "q\"t"),
             F(&OddNames::c, "C", "plain_name"), F(&OddNames::d, "D", "\xC3\xA9t\xC3\xA9"),
             F(&OddNames::e, "E", "a b\t"));
};

TEST(AminoJSON, MemberNamesQuotedAsTheirValues) {
  // A codec with no registrations, so the record is written bare and the texts compare directly.
  Codec cdc;
  const OddNames v;
  auto compact = MarshalJSON(cdc, v);
  ASSERT_FALSE(compact.err) << compact.err.Text();
  // The names are quoted as string values are: the same text as a record
  // whose names were quoted one by one.
  std::string by_hand = "{";
  const std::pair<std::string, int> members[] = {
      {"a<b", 1}, {"q\"t", 2}, {"plain_name", 3}, {"\xC3\xA9t\xC3\xA9", 4}, {"a b\t", 5}};
  for (const auto& [name, n] : members) {
    // A length above 1 means a member already follows the opening brace, so a comma is due.
    if (by_hand.size() > 1) by_hand += ',';
    ::zyx::json::AppendQuoted(by_hand, name);
    by_hand += ':' + std::to_string(n);
  }
  by_hand += '}';
  EXPECT_EQ(compact.value, by_hand);
  // MarshalJSONIndent may fall back to two passes without saying so, so this equality alone does
  // not show that the single pass worked.
  auto laid = MarshalJSONIndent(cdc, v, "", "  ");
  ASSERT_FALSE(laid.err);
  EXPECT_EQ(laid.value, errors::Must(::zyx::json::Indent(compact.value, "", "  ")));
  std::string html;
  // Requires the single pass to succeed, with no fallback. The unusual prefix and tab indent,
  // together with HTML escaping, check that all three settings reach the writer.
  ASSERT_TRUE(AppendJSONLaidOut(cdc, html, v, "  ", "\t", /*escape_html=*/true));
  std::string two_passes;
  // The reference text: the compact form laid out separately with the same prefix, indent and
  // escaping.
  ASSERT_FALSE(::zyx::json::AppendIndent(two_passes, compact.value, "  ", "\t", true));
  EXPECT_EQ(html, two_passes);
}

TEST(AminoJSON, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<b>&amp;</b>", R"({"s":"\u003cb\u003e\u0026amp;\u003c/b\u003e"})"},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", R"({"s":"a\u2028z\u2029"})"},
      {"ok\xff\xfe!", R"({"s":"ok\ufffd\ufffd!"})"},
      {"tab\tnl\n\x01\"\\", R"({"s":"tab\tnl\n\u0001\"\\"})"},
  };
  for (const auto& c : cases) {
    Text t{c.in};
    EXPECT_EQ(Enc(t), c.want);
  }
  Text back;
  // The raw string keeps the backslashes, so the decoder itself must turn the escapes into '<' and
  // the three UTF-8 bytes of U+2028.
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"s":"\u003c\u2028"})", &back));
  EXPECT_EQ(back.s, "<\xe2\x80\xa8");
}

TEST(AminoJSON, TopLevelAndWrapperPlacement) {
  std::shared_ptr<Parent> none;
  EXPECT_EQ(Enc(none), "null");
  // The look-up goes by the pointed-to type, so even a null pointer gets the wrapper of its
  // registered type, with null as the value.
  std::shared_ptr<PubKeyEd25519> no_key;
  EXPECT_EQ(Enc(no_key), R"({"type":"zyx/PubKeyEd25519","value":null})");
  // An empty interface slot has no concrete type to name, so it is plain null without a wrapper.
  std::shared_ptr<PubKey> empty_slot;
  EXPECT_EQ(Enc(empty_slot), "null");

  Holder h;
  h.list.resize(1);
  h.byname["a"] = PubKeyEd25519{};
  h.slot = std::make_shared<PubKeyEd25519>();
  const std::string z = R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";
  // Three bare base64 strings and one wrapped: only the slot needs the name, since elsewhere the
  // declared type already tells the reader what to build.
  const std::string want = R"({"plain":)" + z + R"(,"list":[)" + z + R"(],"byname":{"a":)" + z +
                           R"(},"slot":{"type":"zyx/PubKeyEd25519","value":)" + z + "}}";
  EXPECT_EQ(Enc(h), want);
}

// A type's look-up, kept per thread, answers for the codec asked: the same
// type in turn through codecs that register it under other names, or not at
// all.
TEST(AminoJSON, WrapperFollowsTheCodecAndItsRegistrations) {
  Codec named_a, named_b, plain;
  named_a.RegisterConcrete<PubKeyEd25519>("a/Key");
  named_b.RegisterConcrete<PubKeyEd25519>("b/Key");
  const PubKeyEd25519 key{};
  const std::string z = R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";
  // Repeating the rounds makes each codec answer again after the others have been asked, so a kept
  // look-up belonging to another codec would give the wrong name.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [cdc, want] : std::vector<std::pair<const Codec*, std::string>>{
             {&named_a, R"({"type":"a/Key","value":)" + z + "}"},
             {&named_b, R"({"type":"b/Key","value":)" + z + "}"},
             {&plain, z},
             {&Cdc(), R"({"type":"zyx/PubKeyEd25519","value":)" + z + "}"}}) {
      EXPECT_EQ(errors::Must(MarshalJSON(*cdc, key)), want);
      std::string laid_out;
      // AppendJSONLaidOut makes its own look-up, so it is checked apart from MarshalJSON against
      // the same expected text.
      ASSERT_TRUE(AppendJSONLaidOut(*cdc, laid_out, key, "", "  ", /*escape_html=*/false));
      EXPECT_EQ(laid_out, errors::Must(::zyx::json::Indent(want, "", "  ")));
    }
  }
}

// A type's look-up on reading, kept per thread, answers for the codec asked
// and stays right across registrations: seeded steps read a key through
// codecs made afresh, some of which register the key's type under a name of
// their own before they first read it (a type read once can no longer be
// registered) and other types at any time, each reading checked against
// the look-up made again.
TEST(AminoJSON, ReadingFollowsTheCodecAndItsRegistrations) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  // The seed is printed with any failure, so a random run can be repeated through the environment
  // variable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string z = R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<std::unique_ptr<Codec>> codecs;
    for (int k = 0; k < 3; ++k) codecs.push_back(std::make_unique<Codec>());
    // A small model of each codec: which types it has registered and whether the key type has been
    // read. It decides which registrations are still allowed.
    std::vector<bool> has_key(codecs.size()), has_msg(codecs.size()), has_read(codecs.size());
    for (int step = 0; step < 40; ++step) {
      const size_t k = rng() % codecs.size();
      Codec& cdc = *codecs[k];
      // The name contains the codec's index, so an answer kept for another codec cannot pass as
      // the right one.
      const std::string name = "c" + std::to_string(k) + "/Key";
      // About one step in eight registers something instead of reading. When the key type may not
      // be registered, or the coin toss says no, the message type is tried; once that is
      // registered too, the step does nothing.
      if (rng() % 8 == 0) {
        if (!has_key[k] && !has_read[k] && rng() % 2 == 0) {
          cdc.RegisterConcrete<PubKeyEd25519>(name);
          has_key[k] = true;
        } else if (!has_msg[k]) {
          cdc.RegisterConcrete<MsgSend>("c" + std::to_string(k) + "/Msg");
          has_msg[k] = true;
        }
        continue;
      }
      // The name belonging to the next codec, wrapping round: for codec 2 it is c0/Key. It is a
      // well-formed wrapper that this codec must refuse.
      const std::string other = "c" + std::to_string((k + 1) % codecs.size()) + "/Key";
      const std::string texts[] = {
          z, R"({"type":")" + name + R"(","value":)" + z + "}", R"({"type":")" + other + R"(","value":)" + z + "}"};
      // Form 0 is the bare value, 1 the wrapper with this codec's name, 2 the wrapper with
      // another's.
      const int form = static_cast<int>(rng() % 3);
      PubKeyEd25519 key;
      const errors::Error err = UnmarshalJSON(cdc, texts[form], &key);
      // Set whether or not the reading succeeded, because the look-up happens before the text is
      // judged and already rules out a later registration.
      has_read[k] = true;
      // The look-up made again: a registered type comes in its wrapper
      // under its own name, any other as the value alone.
      cdc.MeetType<PubKeyEd25519>();
      const TypeInfo* reg = cdc.ConcreteByType(typeid(PubKeyEd25519));
      // With the key registered only form 1 may decode, without it only form 0. Form 2 must fail
      // either way.
      const bool want_ok = reg != nullptr ? form == 1 && reg->reg_name == name : form == 0;
      ASSERT_EQ(!err, want_ok) << "trial " << trial << " step " << step << " codec " << k << " form " << form << ": "
                               << err;
    }
  }
}

TEST(AminoJSON, Integers) {
  EXPECT_EQ(Enc(int64_t{-1}), "\"-1\"");
  EXPECT_EQ(Enc(int32_t{-1}), "-1");
  EXPECT_EQ(Enc(uint64_t{18446744073709551615u}), "\"18446744073709551615\"");
  // This is 2 to the power 53 plus 1, the first whole number a double cannot hold. Quoting keeps
  // its last digit for readers that parse numbers as doubles.
  EXPECT_EQ(Enc(uint64_t{9007199254740993u}), "\"9007199254740993\"");
  EXPECT_EQ(Enc(uint8_t{255}), "255");

  const std::string quoted_err =
      "invalid character -- Amino:JSON int/int64/uint/uint64 expects quoted values for javascript numeric support, "
      "got: ";
  // The smallest int64 decodes while one above the largest is refused, which pins the range.
  // Unquoted numbers and a lone quote get the quoting error; text inside proper quotes gets the
  // number's own error.
  struct Case {
    const char* in;
    std::string err;  // empty: decodes to want
    int64_t want;
  } cases[] = {
      {"\"5\"", "", 5},
      {"\"-9223372036854775808\"", "", INT64_MIN},
      {"5", quoted_err + "5.", 0},
      {"\"", quoted_err + "\".", 0},
      {"\"5.5\"", "json: cannot unmarshal number 5.5 into value of type int64", 0},
      {"\"9223372036854775808\"", "json: cannot unmarshal number 9223372036854775808 into value of type int64", 0},
      {"\"x\"", "invalid character 'x' looking for beginning of value", 0},
      {"\"\"", "unexpected end of JSON input", 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    auto err = UnmarshalJSON(Cdc(), c.in, &v);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.in << ": " << err;
      EXPECT_EQ(v, c.want);
    } else {
      EXPECT_EQ(err.Text(), c.err) << c.in;
    }
  }
  int32_t small = 0;
  // The quoting rule works in both directions: a 32-bit integer refuses the quoted form that a
  // 64-bit one demands.
  EXPECT_TRUE(UnmarshalJSON(Cdc(), "\"5\"", &small));
  EXPECT_FALSE(UnmarshalJSON(Cdc(), "-7", &small));
  EXPECT_EQ(small, -7);
  uint64_t u = 0;
  EXPECT_TRUE(UnmarshalJSON(Cdc(), "\"-1\"", &u));
}

TEST(AminoJSON, NullForms) {
  Nulls n;
  EXPECT_EQ(Enc(n), R"({"list":null,"bytes":null,"plain_list":[],"plain_bytes":"","map":{}})");
  // emplace() gives each optional an empty vector, which is enough to change its text from null to
  // [] or "".
  n.list.emplace();
  n.bytes.emplace();
  EXPECT_EQ(Enc(n), R"({"list":[],"bytes":"","plain_list":[],"plain_bytes":"","map":{}})");

  // Reading: [] and "" give null lists; null gives zero values.
  Nulls back;
  // Filled beforehand so that the nulls in the text have something to clear.
  back.map["x"] = "y";
  back.plain_list = {1};
  ASSERT_FALSE(
      UnmarshalJSON(Cdc(), R"({"list":[],"bytes":"","plain_list":null,"plain_bytes":[1,2],"map":null})", &back));
  // An empty list does not survive a round trip as such: a present empty vector is written [],
  // reads back without a value, and would then be written null.
  EXPECT_FALSE(back.list.has_value());
  EXPECT_FALSE(back.bytes.has_value());
  EXPECT_TRUE(back.plain_list.empty());
  EXPECT_EQ(back.plain_bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(back.map.empty());
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"list":[4],"bytes":"AQ=="})", &back));
  EXPECT_EQ(back.list, (std::vector<int32_t>{4}));
  EXPECT_EQ(back.bytes, (std::vector<uint8_t>{1}));
}

TEST(AminoJSON, OmitEmpty) {
  Omit o;
  EXPECT_EQ(Enc(o), R"({"map":{}})");  // an empty map is written
  struct Case {
    // Each case sets one field on a fresh Omit, so the text shows that field beside the map that
    // is always written.
    void (*set)(Omit&);
    const char* want;
  } cases[] = {
      {[](Omit& x) { x.n = 1; }, R"({"n":1,"map":{}})"},
      {[](Omit& x) { x.b = true; }, R"({"b":true,"map":{}})"},
      {[](Omit& x) { x.list = {0}; }, R"({"list":[0],"map":{}})"},
      {[](Omit& x) { x.p_zero = 0; }, R"({"map":{},"p_zero":"0"})"},  // pointer to 0: written
      {[](Omit& x) { x.p_empty = ""; }, R"({"map":{}})"},             // pointer to "": left out
      {[](Omit& x) { x.p_empty = "a"; }, R"({"map":{},"p_empty":"a"})"},
      {[](Omit& x) { x.rec.n = 3; }, R"({"map":{},"rec":{"n":3}})"},
      {[](Omit& x) { x.t = time::FromUnix(0); }, R"({"map":{},"t":"1970-01-01T00:00:00Z"})"},
      {[](Omit& x) { x.iface = std::make_shared<PubKeySecp256k1>(); },
       R"({"map":{},"iface":{"type":"zyx/PubKeySecp256k1","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})"},
  };
  for (const auto& c : cases) {
    Omit x;
    c.set(x);
    EXPECT_EQ(Enc(x), c.want);
  }
}

TEST(AminoJSON, Times) {
  EXPECT_EQ(Enc(time::ZeroTime()), "\"0001-01-01T00:00:00Z\"");
  EXPECT_EQ(Enc(time::FromCivil(2021, 3, 4, 5, 6, 7, 0, 7200)), "\"2021-03-04T03:06:07Z\"");
  // A five-digit year does not fit the four-digit year of RFC 3339, so writing fails and no
  // partial text is returned.
  auto far = MarshalJSON(Cdc(), time::FromCivil(10000, 1, 1));
  EXPECT_EQ(far.err.Text(), "Time.MarshalJSON: year outside of range [0,9999]");
  EXPECT_EQ(far.value, "");

  // An offset of +00:00 means the same instant as Z but is still refused, so an accepted time has
  // just one spelling of its zone.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"\"2021-03-04T03:06:07+00:00\"",
       "Amino:JSON time must be UTC and end with 'Z' but got \"2021-03-04T03:06:07+00:00\"."},
      {"5", "Amino:JSON time must be an RFC3339Nano string, but got 5."},
      {"\"", "Amino:JSON time must be an RFC3339Nano string, but got \"."},
      {"\"2021-03-04 03:06:07Z\"",
       "parsing time \"2021-03-04 03:06:07Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 03:06:07Z\" as \"T\""},
  };
  for (const auto& c : cases) {
    time::Time t;
    EXPECT_EQ(UnmarshalJSON(Cdc(), c.in, &t).Text(), c.err);
  }
  // Starts from a nonzero time to show that null resets the target instead of leaving it alone.
  time::Time t = time::FromUnix(99);
  ASSERT_FALSE(UnmarshalJSON(Cdc(), "null", &t));
  EXPECT_TRUE(t.IsZero());
  // Digits beyond the ninth are cut off, not rounded or refused: .123456789123 gives 123456789
  // nanoseconds.
  ASSERT_FALSE(UnmarshalJSON(Cdc(), "\"2021-03-04T03:06:07.123456789123Z\"", &t));
  EXPECT_EQ(t.Nanosecond(), 123456789);
}

TEST(AminoJSON, DecoderRules) {
  // Bytes also from an array of numbers.
  PubKeyEd25519 k;
  std::string arr = R"({"type":"zyx/PubKeyEd25519","value":[7)";
  // Adds 31 zeros after the 7, making exactly the 32 numbers the array needs.
  for (int i = 1; i < 32; ++i) arr += ",0";
  arr += "]}";
  ASSERT_FALSE(UnmarshalJSON(Cdc(), arr, &k));
  EXPECT_EQ(k.bytes[0], 7);
  EXPECT_EQ(UnmarshalJSON(Cdc(), R"({"type":"zyx/PubKeyEd25519","value":"AQID"})", &k).Text(),
            "decodeReflectJSONArray: byte-length mismatch, got 3 want 32");
  EXPECT_EQ(k.bytes[0], 1);  // copied as far as it fits

  // A "value" of null gives the type's zero value, not an empty slot.
  std::shared_ptr<PubKey> slot;
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"type":"zyx/PubKeyEd25519","value":null})", &slot));
  ASSERT_NE(dynamic_cast<PubKeyEd25519*>(slot.get()), nullptr);
  // Keys in any letter case; other members ignored; the slot is replaced.
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"Type":"zyx/PubKeySecp256k1","x":1,"VALUE":null})", &slot));
  EXPECT_NE(dynamic_cast<PubKeySecp256k1*>(slot.get()), nullptr);
  ASSERT_FALSE(UnmarshalJSON(Cdc(), "null", &slot));
  EXPECT_EQ(slot, nullptr);

  // MsgSend gives the same error as an unknown name although the codec knows it, because it does
  // not implement PubKey. An absent type and an empty one are treated alike.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"type":"zyx/Nope","value":1})", "unrecognized concrete type name zyx/Nope"},
      {R"({"type":"bank/MsgSend","value":{}})", "unrecognized concrete type name bank/MsgSend"},
      {R"({"type":"zyx/PubKeyEd25519"})", "interface JSON wrapper should have non-empty value field"},
      {R"({"value":1})", "JSON encoding of interfaces require non-empty type field."},
      {R"({"type":"","value":1})", "JSON encoding of interfaces require non-empty type field."},
      {"[1]", "cannot parse disfix JSON wrapper: json: cannot unmarshal array into value of type amino.disfixWrapper"},
      {R"({"type":5,"value":1})",
       "cannot parse disfix JSON wrapper: json: cannot unmarshal number into value of type string"},
      {"{", "cannot parse disfix JSON wrapper: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<PubKey> s;
    EXPECT_EQ(UnmarshalJSON(Cdc(), c.in, &s).Text(), c.err) << c.in;
  }

  // A registered concrete type at the top level must come wrapped, by name.
  PubKeyMultisigThreshold m;
  // Null at the top level acts as a wrapper without a type, so a registered type refuses it, while
  // the unregistered Parent below accepts it as zero.
  EXPECT_EQ(UnmarshalJSON(Cdc(), "null", &m).Text(), "JSON encoding of interfaces require non-empty type field.");
  EXPECT_EQ(UnmarshalJSON(Cdc(), R"({"type":"zyx/PubKeyEd25519","value":null})", &m).Text(),
            "UnmarshalJSON wants to decode a zyx/PubKeyMultisigThreshold but found a zyx/PubKeyEd25519");
  EXPECT_EQ(UnmarshalJSON(Cdc(), "", &m).Text(), "UnmarshalJSON cannot decode empty bytes");
  // Null into an unregistered type sets it to zero.
  Parent p{4};
  ASSERT_FALSE(UnmarshalJSON(Cdc(), "null", &p));
  EXPECT_EQ(p.n, 0);

  // Missing members: zero unless omit-empty; null: zero in both cases.
  Block b = ExampleBlock();
  b.memo = "m";
  // The block starts full, so each member absent from the text shows whether it is reset or, as
  // with memo, kept.
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"step":9})", &b));
  EXPECT_EQ(b.height, 0);
  EXPECT_EQ(b.step, 9);
  EXPECT_TRUE(b.time.IsZero());
  EXPECT_EQ(b.memo, "m");
  EXPECT_EQ(b.pub_key, nullptr);
  ASSERT_FALSE(UnmarshalJSON(Cdc(), R"({"memo":null,"step":1,"step":2})", &b));
  EXPECT_EQ(b.memo, "");
  EXPECT_EQ(b.step, 2);                                               // the last of a repeated key counts
  // The value "x" would be an error for an integer field, so the empty error text proves that the
  // member was skipped. Wrapper keys differ: they match in any letter case.
  EXPECT_EQ(UnmarshalJSON(Cdc(), R"({"Step":"x"})", &b).Text(), "");  // keys are case-sensitive: ignored

  // Interfaces that were never registered.
  WithUnlisted wu;
  // The slot is empty and would otherwise be null, yet the unregistered interface is still an
  // error. Reading fails as well, even though {} does not mention the member.
  EXPECT_EQ(MarshalJSON(Cdc(), wu).err.Text(), "Unregistered interface x.Unlisted");
  EXPECT_EQ(UnmarshalJSON(Cdc(), "{}", &wu).Text(), "Unregistered interface x.Unlisted");
}

TEST(AminoJSON, ListsArraysMaps) {
  Misc m;
  m.hex.b = {10};
  m.amount.v = 42;
  m.counts = {{"b", 2}, {"a<", -1}};
  m.pair = {1, -2};
  m.blobs = {{1}, {}};
  m.ratio = 0.5;
  const char* want =
      R"({"hex": "0A" ,"amount":"42","counts":{"a\u003c":"-1","b":"2"},"pair":[1,-2],"blobs":["AQ==",""],"ratio":0.5})";
  EXPECT_EQ(Enc(m), want);
  // The own form is written unchanged, so the re-layout reads it.
  EXPECT_FALSE(MarshalJSONIndent(Cdc(), m, "", "  ").err);

  Misc back;
  ASSERT_FALSE(UnmarshalJSON(Cdc(), want, &back));
  EXPECT_EQ(back.hex.b, std::vector<uint8_t>{10});
  EXPECT_EQ(back.amount.v, 42);
  EXPECT_EQ(back.counts, m.counts);
  EXPECT_EQ(back.pair, m.pair);
  EXPECT_EQ(back.ratio, 0.5);
  ASSERT_EQ(back.blobs.size(), 2u);

  // 70000 is above 32767, the largest int16, so the range is checked for each element. The errors
  // made by Hex and Amount come through with their texts unchanged.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"pair":[1,2,3]})", "decodeReflectJSONArray: length mismatch, got 3 want 2"},
      {R"({"pair":{}})", "json: cannot unmarshal object into value of type [2]int16"},
      {R"({"pair":[1,70000]})", "json: cannot unmarshal number 70000 into value of type int16"},
      {R"({"counts":[]})", "json: cannot unmarshal array into value of type map"},
      {R"({"counts":{"a":1}})",
       "invalid character -- Amino:JSON int/int64/uint/uint64 expects quoted values for javascript numeric support, "
       "got: 1."},
      {R"({"hex":"0B"})", "bad hex"},
      {R"({"amount":""})", "empty amount"},
      {R"({"blobs":["A"]})", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    Misc x;
    EXPECT_EQ(UnmarshalJSON(Cdc(), c.in, &x).Text(), c.err) << c.in;
  }
  // A failed list or map leaves the target as it was.
  Misc kept = m;
  // The entry z is valid and y fails for lack of quotes. The unchanged map shows that entries
  // decoded before a failure are not left in the target.
  EXPECT_TRUE(UnmarshalJSON(Cdc(), R"({"counts":{"z":"1","y":2}})", &kept));
  EXPECT_EQ(kept.counts, m.counts);

  std::map<int32_t, std::string> int_keys{{1, "a"}};
  auto bad = MarshalJSON(Cdc(), int_keys);
  EXPECT_EQ(bad.err.Text(), "encodeReflectJSONMap: map key type must be a string");
  EXPECT_EQ(bad.value, "");
  // The key type is checked before any entry is read, so even an object without members is
  // refused.
  EXPECT_EQ(UnmarshalJSON(Cdc(), "{}", &int_keys).Text(), "decodeReflectJSONMap: key type must be string");
}

TEST(AminoJSON, Floats) {
  // kUnsafe belongs to a record field, so a float in a bare list has nowhere to carry it and is
  // refused. The writer's message has a dot after Amino and the reader's a colon; the two must be
  // matched separately.
  auto e = MarshalJSON(Cdc(), std::vector<double>{0.5});
  EXPECT_EQ(e.err.Text(), "Amino.JSON float* support requires `amino:\"unsafe\"`.");
  double d = 0;
  EXPECT_EQ(UnmarshalJSON(Cdc(), "0.5", &d).Text(), "Amino:JSON float* support requires `amino:\"unsafe\"`.");
}

TEST(AminoJSON, DeepNesting) {
  using Nested = std::vector<std::vector<std::vector<int32_t>>>;
  // The type has only three list levels, so the depth error for 100000 brackets must come from the
  // nesting of the text and not from how far the type reaches.
  Nested n;
  const std::string deep(100000, '[');
  EXPECT_TRUE(UnmarshalJSON(Cdc(), deep, &n).Is(errors::ErrMaxDepth()));
  std::shared_ptr<PubKey> slot;
  std::string wrappers;
  for (int i = 0; i < 100000; ++i) wrappers += R"({"type":"zyx/PubKeyMultisigThreshold","value":{"pubkeys":[)";
  EXPECT_TRUE(UnmarshalJSON(Cdc(), wrappers, &slot).Is(errors::ErrMaxDepth()));
  // Threshold keys nested close to the limit (199 levels) still read back.
  std::string ok = R"({"type":"zyx/PubKeyEd25519","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";
  // Each round adds three levels: the wrapper, its value object and the pubkeys list. 66 rounds
  // make 198, and the innermost wrapper brings it to 199.
  for (int i = 0; i < 66; ++i)
    ok = R"({"type":"zyx/PubKeyMultisigThreshold","value":{"threshold":"1","pubkeys":[)" + ok + "]}}";
  ASSERT_FALSE(UnmarshalJSON(Cdc(), ok, &slot));
  EXPECT_EQ(Enc(slot), ok);
  // One more key adds three levels, 202 in all, which is past the limit.
  const std::string over = R"({"type":"zyx/PubKeyMultisigThreshold","value":{"threshold":"1","pubkeys":[)" + ok + "]}}";
  EXPECT_TRUE(UnmarshalJSON(Cdc(), over, &slot).Is(errors::ErrMaxDepth()));
}

// Random and mutated texts: errors only, never a crash; whatever decodes
// encodes again.
TEST(AminoJSON, FuzzDecode) {
  // A fixed seed gives the same sequence of texts on every run, so a failure repeats.
  std::mt19937 rng(11);
  const std::string seeds[] = {
      kMultisig,
      R"({"height":"5","step":2,"hash":"AQID","time":"2021-03-04T03:06:07.5Z","parent":{"n":1},"pub_key":{"type":"zyx/PubKeyEd25519","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},"tags":["a"]})",
      R"({"hex":"0A","amount":"42","counts":{"a":"-1"},"pair":[1,-2],"blobs":["AQ==",[1,2]],"ratio":0.5})",
  };
  // Mostly characters with a meaning in JSON, numbers or literals, plus a byte that is not valid
  // UTF-8, so edits often land near valid syntax. The index below leaves out the terminating zero.
  const char alphabet[] = "{}[]\",:\\ 019-.eEZTtrufalsn\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[round % 3];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % s.size();
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      // One of three edits at a random place: replace a character, insert one before it, or delete
      // it.
      switch (rng() % 3) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
        default: s.erase(at, 1);
      }
      // The next edit takes the position modulo the length, so the text must never be empty.
      if (s.empty()) s = "x";
    }
    // Every text is tried on all four targets whatever seed it came from, so each type also meets
    // input written for another.
    std::shared_ptr<PubKey> key;
    if (!UnmarshalJSON(Cdc(), s, &key)) {
      EXPECT_FALSE(MarshalJSON(Cdc(), key).err);
    }
    Block b;
    // The result of writing the block again is discarded; the call only has to return. For the key
    // slot and Misc, writing must succeed.
    if (!UnmarshalJSON(Cdc(), s, &b)) (void)MarshalJSON(Cdc(), b);
    Misc m;
    if (!UnmarshalJSON(Cdc(), s, &m)) {
      EXPECT_FALSE(MarshalJSON(Cdc(), m).err);
    }
    PubKeyMultisigThreshold t;
    (void)UnmarshalJSON(Cdc(), s, &t);
  }
}

}  // namespace
}  // namespace zyx::amino::json

namespace zyx::amino::json {
namespace {

struct WithDuration {
  time::Duration d;
  ZYX_RECORD(WithDuration, "amino.WithDuration", F(&WithDuration::d, "D", "d"));
};

TEST(AminoJSON, DurationAsQuotedNanoseconds) {
  Codec cdc;
  // A duration follows the 64-bit integer rule: its count of nanoseconds is written as a quoted
  // decimal, and the bare 7 at the end is refused.
  auto j = MarshalJSON(cdc, WithDuration{time::Duration(1500)});
  ASSERT_FALSE(j.err);
  EXPECT_EQ(j.value, R"({"d":"1500"})");
  WithDuration back;
  ASSERT_FALSE(UnmarshalJSON(cdc, R"({"d":"-7"})", &back));
  EXPECT_EQ(back.d.Nanoseconds(), -7);
  EXPECT_TRUE(UnmarshalJSON(cdc, R"({"d":7})", &back));
}

}  // namespace
}  // namespace zyx::amino::json
