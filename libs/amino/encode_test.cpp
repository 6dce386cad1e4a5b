/*
 * Pins the bytes of the amino binary encoding against hand-written hex and, in many tests, reads
 * the bytes back to check the other direction. A test builds its own Codec, registers the
 * interfaces and concrete types it needs before encoding, then compares hex text. Small records
 * declared with ZYX_RECORD supply the shapes under test, and the order of their fields fixes the
 * field numbers in the expected hex. Round trips are often checked by encoding the decoded value
 * again. Refusals come back as errors, except for a null record pointer at the top level, which
 * throws.
 */
#include <gtest/gtest.h>

#include <limits>

#include "libs/amino/json/register.h"
#include "libs/amino/testing_types_test.h"

namespace zyx::amino {
namespace {

using testing::Example1;
using testing::H;
using testing::Hex;
using testing::Inner;
using testing::Key;
using testing::Key4;
using testing::KeyList;

// Gives a fresh value per call, so a test can change its copy freely. The empty string in the list
// is written as 2a 00, while the empty sixth member leaves nothing on the wire.
Example1 WorkedExample1() { return Example1{"abc", 300, true, -2, {"x", ""}, {}, -1}; }

TEST(EncodeTest, WorkedExample1) {
  Codec cdc;
  // A key byte is the field number times 8 plus the wire type: 0a is field 1 with a length, 10 is
  // field 2 as a varint. 300 becomes ac 02 (44 + 2 * 128) and -2 is zigzagged to 03, while the
  // last field's -1 is written as an unsigned 64-bit value and takes ten bytes.
  const Bytes want = H("0a 03 61 62 63 10 ac 02 18 01 20 03 2a 01 78 2a 00 38 ff ff ff ff ff ff ff ff ff 01");
  ASSERT_EQ(want.size(), 28u);
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(WorkedExample1())), Hex(want));

  // 0x1c is 28, the size of the bare bytes: the prefixed form is that count followed by the same
  // bytes.
  Bytes prefixed = H("1c");
  prefixed.insert(prefixed.end(), want.begin(), want.end());
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryLengthPrefixed(WorkedExample1())), Hex(prefixed));

  Example1 no_flag = WorkedExample1();
  // A false flag drops its key and its value, 18 01. The literals below are not cut at field
  // boundaries; joined, they read 0a03616263, 10ac02, 2003 and so on.
  no_flag.flag = false;
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(no_flag)),
            "0a036162631"
            "0ac02200"
            "32a01782a0038ffffffffffffffffff01");
  // A zero delta takes 20 03 out as well; the fields after it keep their keys.
  no_flag.delta = 0;
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(no_flag)),
            "0a03616263"
            "10ac02"
            "2a01782a00"
            "38ffffffffffffffffff01");

  Example1 back;
  // The returned error tests true on failure, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(want, &back));
  EXPECT_EQ(back, WorkedExample1());
}

// Integers, options and roll-back, one value per row.
struct Ints {
  int64_t i64 = 0;
  int8_t i8 = 0;
  int32_t i32 = 0;
  uint16_t u16 = 0;
  uint32_t f32 = 0;
  int64_t f64 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  // The order here numbers the fields from 1, so I64 has key 08 and I16, the eighth, key 40.
  // kFixed32 and kFixed64 switch the wire type to 5 and 1, which gives keys 2d and 31. Reordering
  // the list changes the expected hex.
  ZYX_RECORD(Ints, "amino.Ints", F(&Ints::i64, "I64"), F(&Ints::i8, "I8"), F(&Ints::i32, "I32"), F(&Ints::u16, "U16"),
             F(&Ints::f32, "F32", kFixed32), F(&Ints::f64, "F64", kFixed64), F(&Ints::u8, "U8"), F(&Ints::i16, "I16"));
};

TEST(EncodeTest, IntegerForms) {
  struct Case {
    Ints v;
    const char* want;
  };
  // The signed width decides the form: int8 and int16 are zigzagged (-300 becomes 599, bytes d7
  // 04), while int32 and int64 are sign-extended to 64 bits, so -1 takes ten bytes. Fixed fields
  // are little-endian: 300 is 2c 01 00 00. A record of zeros writes nothing.
  const Case cases[] = {
      {{.i64 = -1}, "08ffffffffffffffffff01"},
      {{.i8 = -1}, "1001"},
      {{.i32 = -1}, "18ffffffffffffffffff01"},
      {{.i32 = std::numeric_limits<int32_t>::min()}, "1880808080f8ffffffff01"},
      {{.u16 = 300}, "20ac02"},
      {{.f32 = 300}, "2d2c010000"},
      {{.f64 = -2}, "31feffffffffffffff"},
      {{.u8 = 255}, "38ff01"},
      {{.i16 = -300}, "40d704"},
      {{}, ""},
  };
  Codec cdc;
  for (const auto& c : cases) EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(c.v)), c.want) << format::Sprintf("%+v", c.v);
  // Decoding is checked by encoding again, which needs no equality on Ints.
  for (const auto& c : cases) {
    Ints back;
    ASSERT_FALSE(cdc.UnmarshalBinaryBare(H(c.want), &back)) << c.want;
    EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(back)), c.want);
  }
}

TEST(EncodeTest, PrimitiveWriters) {
  struct Case {
    // Lambdas without captures convert to this plain function pointer, so writers with different
    // argument types share one table.
    void (*write)(Bytes&);
    const char* want;
  };
  // EncodeVarint zigzags, mapping 0, -1, 1, -2 to 0, 1, 2, 3. EncodeInt32 and EncodeUint64 have
  // fixed widths of 4 and 8 bytes, low byte first.
  const Case cases[] = {
      {[](Bytes& b) { EncodeVarint(b, 0); }, "00"},
      {[](Bytes& b) { EncodeVarint(b, -1); }, "01"},
      {[](Bytes& b) { EncodeVarint(b, 1); }, "02"},
      {[](Bytes& b) { EncodeVarint(b, -2); }, "03"},
      {[](Bytes& b) { EncodeUvarint(b, std::numeric_limits<uint64_t>::max()); }, "ffffffffffffffffff01"},
      {[](Bytes& b) { EncodeInt32(b, -2); }, "feffffff"},
      {[](Bytes& b) { EncodeUint64(b, 1); }, "0100000000000000"},
      {[](Bytes& b) { EncodeByteSlice(b, H("de ad")); }, "02dead"},
      {[](Bytes& b) { EncodeBool(b, true); }, "01"},
  };
  for (const auto& c : cases) {
    Bytes b;
    c.write(b);
    EXPECT_EQ(Hex(b), c.want);
  }
}

// The size every writer reserves by is the length EncodeUvarint writes, on
// both sides of each 7-bit step.
TEST(EncodeTest, UvarintSizeIsTheWrittenLength) {
  std::vector<uint64_t> values{0, std::numeric_limits<uint64_t>::max()};
  // Runs from 7 to 63, nine steps: 127 to 128 goes from one byte to two, and 2^63 is the first
  // value that needs ten. Staying below 64 keeps the shift defined.
  for (int bits = 7; bits < 64; bits += 7) {
    values.push_back((uint64_t{1} << bits) - 1);
    values.push_back(uint64_t{1} << bits);
  }
  for (uint64_t v : values) {
    Bytes b;
    EncodeUvarint(b, v);
    EXPECT_EQ(UvarintSize(v), b.size()) << v;
  }
  // Also requires UvarintSize to work in constant expressions.
  static_assert(UvarintSize(127) == 1 && UvarintSize(128) == 2 && UvarintSize(~uint64_t{0}) == 10);
}

// Gathers the container shapes in one record. Positions in the ZYX_RECORD list are the field
// numbers 1 to 8 that the expected hex relies on, so inserting a field in the middle shifts the
// keys after it.
struct Shapes {
  Inner held;
  std::shared_ptr<Inner> ref;
  std::vector<Inner> list;
  std::vector<std::shared_ptr<Inner>> refs;
  std::array<int64_t, 2> arr{};
  std::array<uint8_t, 3> bytes3{};
  std::shared_ptr<Key> key;
  std::vector<std::vector<std::string>> nested;
  ZYX_RECORD(Shapes, "amino.Shapes", F(&Shapes::held, "Held"), F(&Shapes::ref, "Ref"), F(&Shapes::list, "List"),
             F(&Shapes::refs, "Refs"), F(&Shapes::arr, "Arr"), F(&Shapes::bytes3, "Bytes3"), F(&Shapes::key, "Key"),
             F(&Shapes::nested, "Nested"));
};

TEST(EncodeTest, FieldsListsAndRollBack) {
  Codec cdc;
  cdc.RegisterInterface<Key>();
  cdc.RegisterConcrete<Key4>("amino/Key4");
  struct Case {
    const char* what;
    void (*set)(Shapes&);
    const char* before;  // fields 1 to 4
    const char* after;   // fields 7 and 8
  };
  // Arr (field 5, packed, never default) and Bytes3 (field 6, a byte array
  // written in full) always appear.
  const std::string middle =
      "2a020000"
      "3203000000";
  // The keys are 12 for Ref, 1a for List, 22 for Refs and 42 for Nested. In the last case 42 03
  // opens an entry of three bytes, 0a 01 61, which is the inner list's own entry "a"; the empty
  // inner list is 42 00.
  const Case cases[] = {
      {"defaults", [](Shapes&) {}, "", ""},
      {"an empty held record is rolled back; a reference to one keeps key and 00",
       [](Shapes& s) { s.ref = std::make_shared<Inner>(); }, "1200", ""},
      {"a list of two empty records: two entries of key and 00", [](Shapes& s) { s.list = {Inner{}, Inner{}}; },
       "1a001a00", ""},
      {"a null reference in a list is key and 00",
       [](Shapes& s) { s.refs = {nullptr, std::make_shared<Inner>(Inner{1, ""})}; },
       "2200"
       "22020801",
       ""},
      {"a list of lists: entries whose bodies number their own entries 1", [](Shapes& s) { s.nested = {{"a"}, {}}; },
       "",
       "4203"
       "0a0161"
       "4200"},
  };
  for (const auto& c : cases) {
    Shapes s;
    c.set(s);
    const std::string got = Hex(cdc.MustMarshalBinaryBare(s));
    EXPECT_EQ(got, c.before + middle + c.after) << c.what;
    // Comparing bytes does not show whether a 00 entry in Refs came back as null or as an empty
    // record; EmptyElementsRefusesNullReferences looks at that.
    Shapes back;
    EXPECT_FALSE(cdc.UnmarshalBinaryBare(H(got), &back)) << c.what;
    EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(back)), got) << c.what;
  }
  Shapes s;
  s.key = std::make_shared<Key4>(Key4({0xde, 0xad, 0xbe, 0xef}));
  const Disfix d = NameToDisfix("amino/Key4");
  // 3a is field 7 with a length, and 09 counts 4 prefix bytes, the length byte 04 and the 4 key
  // bytes. The prefix is derived from the registered name, so it is computed here.
  EXPECT_EQ(
      Hex(cdc.MustMarshalBinaryBare(s)), middle + "3a09" + Hex(Bytes(d.prefix.begin(), d.prefix.end())) + "04deadbeef");
}

// With kEmptyElements an entry of length 00 reads as an empty record, so a null has no encoding of
// its own and writing one is an error.
TEST(EncodeTest, EmptyElementsRefusesNullReferences) {
  struct Strict {
    std::vector<std::shared_ptr<Inner>> refs;
    ZYX_RECORD(Strict, "amino.Strict", F(&Strict::refs, "Refs", kEmptyElements));
  };
  Codec cdc;
  EXPECT_EQ(cdc.MarshalBinaryBare(Strict{{nullptr}}).err.Text(),
            "nil struct pointers not supported when empty_elements field tag is set");
  auto bz = cdc.MarshalBinaryBare(Strict{{std::make_shared<Inner>()}});
  ASSERT_FALSE(bz.err);
  EXPECT_EQ(Hex(bz.value), "0a00");
  Strict back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &back));
  ASSERT_EQ(back.refs.size(), 1u);
  EXPECT_NE(back.refs[0], nullptr);  // an empty record, not a null reference

  struct Loose {
    std::vector<std::shared_ptr<Inner>> refs;
    ZYX_RECORD(Loose, "amino.Loose", F(&Loose::refs, "Refs"));
  };
  Loose lback;
  // The bytes Strict wrote, read through a field without the option: the same 0a 00 now gives
  // null.
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &lback));
  ASSERT_EQ(lback.refs.size(), 1u);
  EXPECT_EQ(lback.refs[0], nullptr);
}

TEST(EncodeTest, InterfacesAtTopLevelAndRegisteredForms) {
  Codec cdc;
  cdc.RegisterInterface<Key>();
  cdc.RegisterConcrete<Key4>("amino/Key4");
  cdc.RegisterConcrete<Inner>("amino/Inner");
  cdc.RegisterConcrete<KeyList>("amino/KeyList");
  const auto prefix = [](const char* name) {
    Disfix d = NameToDisfix(name);
    return Hex(Bytes(d.prefix.begin(), d.prefix.end()));
  };

  // A null interface has its own encoding, a single 00, unlike the null record pointer in
  // NullPointerAtTopLevelPanics.
  std::shared_ptr<Key> null_key;
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(null_key)), "00");

  // A registered record: prefix, then its body with no length.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Inner{1, "x"})), prefix("amino/Inner") + "0801120178");
  // 09 counts the prefix too: 4 bytes plus a body of 5.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryLengthPrefixed(Inner{1, "x"})), "09" + prefix("amino/Inner") + "0801120178");

  // A registered list type held by an interface numbers its entries with
  // the interface field's number; given alone, with 1.
  struct Holder {
    int64_t a = 0;
    std::shared_ptr<Key> key;
    ZYX_RECORD(Holder, "amino.Holder", F(&Holder::a, "A"), F(&Holder::key, "Key"));
  };
  auto list = std::make_shared<KeyList>();
  list->items = {"a", "b"};
  // A is zero and left out. 12 is field 2 and 0a is 10: 4 prefix bytes plus two entries of 3
  // bytes, 12 01 61 and 12 01 62.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Holder{0, list})),
            "120a" + prefix("amino/KeyList") +
                "12016112"
                "0162");
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(*list)), prefix("amino/KeyList") + "0a01610a0162");

  Holder back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(cdc.MustMarshalBinaryBare(Holder{0, list}), &back));
  // A non-null cast shows that decoding made a KeyList, picked by the prefix in the bytes.
  auto* got = dynamic_cast<KeyList*>(back.key.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->items, list->items);
}

TEST(EncodeTest, DisambiguationWhenAsked) {
  Codec cdc;
  // With the second member set, Key4 is written with its disambiguation bytes;
  // FieldsListsAndRollBack writes the same type with the prefix alone.
  InterfaceOptions opts{{}, true};
  cdc.RegisterInterface<Key>(&opts);
  cdc.RegisterConcrete<Key4>("amino/Key4");
  struct Holder {
    std::shared_ptr<const Key> key;
    ZYX_RECORD(Holder, "amino.Holder", F(&Holder::key, "Key"));
  };
  const Disfix d = NameToDisfix("amino/Key4");
  const Bytes bz = cdc.MustMarshalBinaryBare(Holder{std::make_shared<Key4>(Key4({1, 2, 3, 4}))});
  // 0d is 13: a leading 00, 3 disambiguation bytes, 4 prefix bytes, then 04 and the 4 key bytes.
  EXPECT_EQ(Hex(bz), "0a0d00" + Hex(Bytes(d.disamb.begin(), d.disamb.end())) +
                         Hex(Bytes(d.prefix.begin(), d.prefix.end())) + "0401020304");
  Holder back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz, &back));
  ASSERT_NE(back.key, nullptr);
  EXPECT_EQ(dynamic_cast<const Key4&>(*back.key).bytes, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(EncodeTest, FloatsOnlyUnderUnsafe) {
  struct Num {
    double d = 0;
    std::vector<double> list;
    ZYX_RECORD(Num, "amino.Num", F(&Num::d, "D", kUnsafe), F(&Num::list, "List"));
  };
  Codec cdc;
  // List lacks kUnsafe, yet an empty one passes: the refusal comes with an element, as the next
  // check shows.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Num{0, {}})), "090000000000000000");  // a zero float is written
  EXPECT_EQ(cdc.MarshalBinaryBare(Num{1.5, {2.0}}).err.Text(), "Amino float* support requires `amino:\"unsafe\"`.");
  // A bare double has no field to carry the option, so it is refused.
  EXPECT_EQ(cdc.MarshalBinaryBare(1.5).err.Text(), "Amino float* support requires `amino:\"unsafe\"`.");
}

TEST(EncodeTest, NullPointerAtTopLevelPanics) {
  Codec cdc;
  std::shared_ptr<Inner> none;
  EXPECT_THROW((void)cdc.MarshalBinaryBare(none), errors::Panic);
}

}  // namespace
}  // namespace zyx::amino

namespace zyx::amino {
namespace {

// A number that travels as its decimal text.
class BigInt {
 public:
  BigInt() = default;
  explicit BigInt(std::string digits) : digits_(std::move(digits)) {}
  // The codec encodes the returned string in place of the object. A default BigInt has empty
  // digits and comes out as "0", so it reads back as "0" rather than empty. The text "bad" makes
  // marshalling fail on demand.
  errors::Result<std::string> MarshalAmino() const {
    if (digits_ == "bad") return errors::Result<std::string>(errors::Error::New("cannot marshal bad"));
    return errors::Result<std::string>(digits_.empty() ? "0" : digits_);
  }
  // Accepts decimal digits only: empty text, a sign or a blank is an error, and digits_ then stays
  // as it was. Leading zeros are kept.
  errors::Error UnmarshalAmino(std::string text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      return errors::Error::New("not a number: " + text);
    }
    digits_ = std::move(text);
    return {};
  }
  const std::string& digits() const { return digits_; }

 private:
  std::string digits_;
};

struct Amount {
  int64_t a = 0;
  BigInt value;
  ZYX_RECORD(Amount, "amino.Amount", F(&Amount::a, "A"), F(&Amount::value, "Value"));
};

TEST(EncodeTest, RepresentationTypes) {
  Codec cdc;
  // A record-like type with a representation is never default: "0" is written.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Amount{})), "120130");
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Amount{1, BigInt("42")})),
            "0801"
            "12023432");
  EXPECT_EQ(cdc.MarshalBinaryBare(Amount{0, BigInt("bad")}).err.Text(), "cannot marshal bad");

  Amount back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(H("0801 12023432"), &back));
  EXPECT_EQ(back.value.digits(), "42");
  // 78 is the letter x, which UnmarshalAmino refuses. Cause() reaches the error it returned,
  // beneath what the decoder reports.
  errors::Error err = cdc.UnmarshalBinaryBare(H("12 01 78"), &back);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Cause().Text(), "not a number: x");
}

TEST(EncodeTest, WriteEmptyWritesEveryFieldOfTheHeldRecord) {
  struct Outer {
    Inner all;
    Inner some;
    ZYX_RECORD(Outer, "amino.Outer", F(&Outer::all, "All", kWriteEmpty), F(&Outer::some, "Some"));
  };
  Codec cdc;
  // Some lacks the option and is rolled back. All is written with length 4, holding both Inner
  // fields at their defaults: 08 00 for the number and 12 00 for the empty string.
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(Outer{})),
            "0a04"
            "0800"
            "1200");
  Outer back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(H("0a04 0800 1200"), &back));
}

}  // namespace
}  // namespace zyx::amino
