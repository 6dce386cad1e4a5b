/*
 * Pins down what the binary decoder accepts and refuses, down to the exact text of its errors.
 * Hand-written hex inputs go through one codec that the fixture fills and then seals. The error
 * table decodes each input into a fresh value and compares the wrapped inner error, while other
 * tests cover the wrapper's own text, odd but accepted forms, length prefixes and nesting depth. A
 * key byte in the inputs is the field number times eight plus the wire type, so 0a is field 1 with
 * a byte length and 10 is field 2 as a varint.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/amino/json/register.h"
#include "libs/amino/testing_types_test.h"
#include "libs/errors/depth.h"

namespace zyx::amino {
namespace {

using testing::Example1;
using testing::H;
using testing::Hex;
using testing::Inner;
using testing::Key;
using testing::Key4;
using testing::KeySet;
using testing::Three;

// One field per integer width, so each range check can be hit alone. The numbers run from 1 to 6
// in the order listed, which gives the keys 08, 10, 18, 20, 28 and 30.
struct Flags {
  bool b = false;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  ZYX_RECORD(Flags, "amino.Flags", F(&Flags::b, "B"), F(&Flags::u16, "U16"), F(&Flags::i32, "I32"),
             F(&Flags::u32, "U32"), F(&Flags::i8, "I8"), F(&Flags::u8, "U8"));
};

// Puts an interface slot inside a record, so the interface's bytes sit in a length-delimited
// window that can be too short, too long or open with an unknown prefix.
struct Holder {
  std::shared_ptr<Key> key;
  ZYX_RECORD(Holder, "amino.Holder", F(&Holder::key, "Key"));
};

// Jumps from number 1 to 3, so a key for field 2 is undeclared yet falls between declared fields,
// and is refused. An undeclared field after the last one is skipped instead.
struct Odd {
  int64_t a = 0;
  int64_t c = 0;
  ZYX_RECORD(Odd, "amino.Odd", F(&Odd::a, "A"), F(&Odd::c, "C").Number(3));
};

// A record that is not a key, registered beside the keys.
struct Other {
  int64_t v = 0;
  ZYX_RECORD(Other, "amino.Other", F(&Other::v, "V"));
};

// Covers three array encodings: Names repeats its field key for each entry, Nums packs its varints
// behind one length, and B3 is a plain byte string. Names needs exactly two entries under key 0a
// before another field may start.
struct Arrays {
  std::array<std::string, 2> names;
  std::array<int64_t, 2> nums{};
  std::array<uint8_t, 3> b3{};
  int64_t after = 0;
  ZYX_RECORD(Arrays, "amino.Arrays", F(&Arrays::names, "Names"), F(&Arrays::nums, "Nums"), F(&Arrays::b3, "B3"),
             F(&Arrays::after, "After"));
};

// Records the codec is not given, such as Three and Flags, decode straight from their fields.
// Other is registered, so its bytes must start with its prefix.
class DecodeTest : public ::testing::Test {
 protected:
  DecodeTest() {
    cdc_.RegisterInterface<Key>();
    cdc_.RegisterConcrete<Key4>("amino/Key4");
    cdc_.RegisterConcrete<KeySet>("amino/KeySet");
    cdc_.RegisterConcrete<Other>("amino/Other");
    cdc_.Seal();
  }
  // Returns just the four prefix bytes that open a registered type's encoding, without the three
  // disambiguation bytes that NameToDisfix also derives.
  Bytes Prefix(const char* name) const {
    Disfix d = NameToDisfix(name);
    return Bytes(d.prefix.begin(), d.prefix.end());
  }
  Codec cdc_;
};

// The inner error of UnmarshalBinaryBare's "failed after" wrapper.
std::string InnerErr(const errors::Error& err) {
  // An error with no cause gets a marker in front, so it cannot pass for an expected inner text
  // and the failure output shows what came instead.
  return err.Cause() ? err.Cause().Text() : "(not wrapped) " + err.Text();
}

// Gives each target type a function of the same shape, so the table can hold it as a plain
// pointer. The decoded value is dropped and only the error comes back.
template <class T>
errors::Error Decode(const Codec& cdc, const Bytes& bz) {
  T v{};
  return cdc.UnmarshalBinaryBare(bz, &v);
}

// Inner texts are matched whole, odd spellings included, so rewording a message in the decoder
// means changing its row here.
TEST_F(DecodeTest, ErrorTable) {
  struct Case {
    const char* what;
    errors::Error (*decode)(const Codec&, const Bytes&);
    Bytes bz;
    std::string inner;  // the error inside "unmarshal to ... failed after"
  };
  const Bytes key4 = Prefix("amino/Key4");
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The full seven bytes, disambiguation before prefix, in the order they follow a 00 on the wire.
  const Bytes other = [] {
    const auto d = NameToDisfix("amino/Other").Bytes();
    return Bytes(d.begin(), d.end());
  }();
  // Some range rows sit just past a limit: 80 80 04 is 4 shifted by 14 bits, 65536, one above a
  // uint16, and 80 80 80 80 08 is 2^31, one above an int32. The unreadable key 80 80 80 80 10 is
  // 2^32, which shifted right by 3 gives field number 536870912, one more than a key may carry. In
  // the interface rows the second byte counts what follows: 0a 0a 00 announces ten bytes, made of
  // the 00, seven disfix bytes and 08 01.
  const Case cases[] = {
      {"example 1 without its last byte: field 7's varint never ends", Decode<Example1>,
       H("0a 03 61 62 63 10 ac 02 18 01 20 03 2a 01 78 2a 00 38 ff ff ff ff ff ff ff ff ff"), "buffer too small"},
      {"field 2 after field 3", Decode<Three>, H("18 01 10 01"),
       "encountered fieldnNum: 2, but we have already seen fnum: 3\nbytes:01"},
      {"field 1 twice", Decode<Three>, H("08 01 08 02"),
       "encountered fieldnNum: 1, but we have already seen fnum: 1\nbytes:0802"},
      {"undeclared field between declared ones", Decode<Odd>, H("08 01 10 01 18 01"),
       "expected field # 3 of amino.Odd, got 2"},
      {"wrong wire type", Decode<Three>, H("0a 01 00"),
       "expected field type (U)Varint for # 1 of amino.Three, got ByteLength"},
      {"unknown wire type of a skipped field", Decode<Three>, H("18 01 23"), "invalid typ3 bytes <Invalid Typ3 3>"},
      {"bad bool", Decode<Flags>, H("08 02"), "invalid bool"},
      {"uint16 out of range", Decode<Flags>, H("10 80 80 04"), "EOF decoding uint16"},
      {"int32 overflow", Decode<Flags>, H("18 80 80 80 80 08"), "encoded integer value overflows int(32)"},
      {"int8 out of range", Decode<Flags>, H("28 80 02"), "EOF decoding int8"},
      {"uint8 out of range", Decode<Flags>, H("30 80 02"), "EOF decoding uint8"},
      {"varint above 64 bits", Decode<Three>, H("08 ff ff ff ff ff ff ff ff ff 02"), "EOF decoding uvarint"},
      {"unreadable key: counts as field number 0", Decode<Three>, H("80 80 80 80 10"),
       "encountered fieldnNum: 0, but we have already seen fnum: 0\nbytes:8080808010"},
      {"unreadable key after the last field", Decode<Three>, H("18 01 80 80 80 80 10"), "invalid field num 536870912"},
      {"byte string longer than its window", Decode<Inner>, H("12 05 61"),
       "insufficient bytes decoding []byte of length 5"},
      {"byte string length of 2^63", Decode<Inner>, H("12 80 80 80 80 80 80 80 80 80 01"),
       "invalid negative length -9223372036854775808 decoding []byte"},
      {"interface body of one zero byte", Decode<Holder>, H("0a 00"), "EOF while reading prefix bytes."},
      {"interface body 00 with 7 bytes in all", Decode<Holder>, H("0a 07 00 01 02 03 04 05 06"),
       "EOF while reading disamb bytes."},
      {"unknown prefix", Decode<Holder>, H("0a 05 01 02 03 04 00"), "unrecognized prefix bytes 01020304"},
      {"disfix of a registered type outside the interface", Decode<Holder>, concat({H("0a 0a 00"), other, H("08 01")}),
       format::Sprintf("unrecognized disambiguation+prefix bytes %X", other)},
      {"bytes left inside an interface body", Decode<Holder>, concat({H("0a 0a"), key4, H("04 01 02 03 04 ff")}),
       "bytes left over after reading interface contents"},
      {"byte array of the wrong length", Decode<Holder>, concat({H("0a 08"), key4, H("03 01 02 03")}),
       "Mismatched byte array length: Expected 4, got 3"},
      {"byte array with too few bytes", Decode<Holder>, concat({H("0a 06"), key4, H("04 01")}),
       "Insufficient bytes to decode [4]byte."},
      {"array entry with another field number", Decode<Arrays>, H("0a 00 12 00"),
       "expected repeated field number 1, got 2"},
      {"packed array with bytes left", Decode<Arrays>, H("0a 00 0a 00 12 03 01 02 03"),
       "bytes left over after reading array contents"},
      {"array followed by its own number again", Decode<Arrays>, H("0a 00 0a 00 0a 00"),
       "unexpected field number 1 after repeated field number 1"},
      {"list entry with the wrong wire type", Decode<Example1>, H("2a 01 78 28 01"),
       "expected repeated field type ByteLength, got (U)Varint"},
      {"element error inside a list", Decode<Example1>, H("2a 05 78"),
       "error reading array contents: insufficient bytes decoding []byte of length 5"},
  };
  for (const auto& c : cases) {
    errors::Error err = c.decode(cdc_, c.bz);
    // An input that decodes without error ends the whole test here, so the rows after it do not
    // run; a wrong text below lets the loop go on.
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(InnerErr(err), c.inner) << c.what;
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with check.
    EXPECT_EQ(err.Text().rfind("unmarshal to ", 0), 0u) << c.what << ": " << err.Text();
  }
}

TEST_F(DecodeTest, WrapperTexts) {
  // Field 7's key 38 is the eighteenth byte, and each of the nine ff bytes after it promises
  // another, so the count stops at 18 with the varint not taken.
  const Bytes bad = H("0a 03 61 62 63 10 ac 02 18 01 20 03 2a 01 78 2a 00 38 ff ff ff ff ff ff ff ff ff");
  EXPECT_EQ(Decode<Example1>(cdc_, bad).Text(),
            "unmarshal to amino.Example1 failed after 18 bytes (buffer too small): " + format::Sprintf("%X", bad));
  // The key 10 is taken before its missing value fails, so the count is 3, the whole input.
  EXPECT_EQ(Decode<Three>(cdc_, H("08 01 10")).Text(),
            "unmarshal to amino.Three failed after 3 bytes (buffer too small): 080110");

  // A value followed by bytes it does not take.
  Bytes extra = H("01 02 03 04 05");
  std::vector<std::string> list;
  // A bare list keys its entries as field 1: 0a 01 61 gives one string from three bytes, and key
  // 12 names field 2, which ends the list with two bytes unread.
  EXPECT_EQ(cdc_.UnmarshalBinaryBare(H("0a 01 61 12 00"), &list).Text(),
            "unmarshal to []string didn't read all bytes. Expected to read 5, only read 3: 0A01611200");

  // Registered concrete types need their prefix.
  Other o;
  EXPECT_EQ(cdc_.UnmarshalBinaryBare(H("01 02 03"), &o).Text(),
            format::Sprintf("UnmarshalBinaryBare expected to read prefix bytes %X (since it is registered concrete) "
                            "but got 010203",
                            Prefix("amino/Other")));
  // Five bytes arrive, but the text quotes the first four, as many as a prefix has, and marks the
  // cut with dots. The three-byte input above is quoted whole.
  EXPECT_EQ(cdc_.UnmarshalBinaryBare(extra, &o).Text(),
            format::Sprintf("UnmarshalBinaryBare expected to read prefix bytes %X (since it is registered concrete) "
                            "but got 01020304...",
                            Prefix("amino/Other")));
  Bytes good = Prefix("amino/Other");
  good.push_back(0x08);
  good.push_back(0x07);
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(good, &o));
  EXPECT_EQ(o.v, 7);

  // A null interface is written as 00, yet 00 does not read as one.
  std::shared_ptr<Key> k;
  EXPECT_EQ(InnerErr(cdc_.UnmarshalBinaryBare(H("00"), &k)), "EOF while reading prefix bytes.");
}

TEST_F(DecodeTest, AcceptedForms) {
  // Fields 1 and 3 with 2 absent; a later undeclared field is skipped.
  Three t;
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(H("08 01 18 03 20 09"), &t));
  EXPECT_EQ(t.f1, 1);
  EXPECT_EQ(t.f2, 0);
  EXPECT_EQ(t.f3, 3);

  // A 32-bit unsigned written as 4294967296 keeps its low 32 bits.
  Flags f;
  // The same kind of excess in a uint16 or uint8 is an error in the table above.
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(H("20 80 80 80 80 10"), &f));
  EXPECT_EQ(f.u32, 0u);

  // An entry 00 in a list of strings is "".
  Example1 e;
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(H("2a 00 2a 01 78"), &e));
  EXPECT_EQ(e.tags, (std::vector<std::string>{"", "x"}));

  // A length prefix in more bytes than needed.
  Three z;
  // 80 00 is zero spelled in two bytes, so the message is empty and still decodes. 82 00 is 2,
  // which covers 08 05.
  ASSERT_FALSE(cdc_.UnmarshalBinaryLengthPrefixed(H("80 00"), &z));
  ASSERT_FALSE(cdc_.UnmarshalBinaryLengthPrefixed(H("82 00 08 05"), &z));
  EXPECT_EQ(z.f1, 5);

  // Nested keys through the interface, with and without disambiguation.
  auto set = std::make_shared<KeySet>();
  set->k = 1;
  // The second key is null. Inside a list it is written as an entry of 00 and reads back as null,
  // although a lone 00 at the top level is refused.
  set->keys = {std::make_shared<Key4>(std::array<uint8_t, 4>{1, 2, 3, 4}), nullptr};
  Holder h{set};
  Bytes bz = cdc_.MustMarshalBinaryBare(h);
  Holder back;
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(bz, &back));
  auto* got = dynamic_cast<KeySet*>(back.key.get());
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->keys.size(), 2u);
  EXPECT_EQ(got->keys[1], nullptr);
  // Encoding the result again compares the nested contents, threshold and Key4 bytes included,
  // without unpacking them by hand.
  EXPECT_EQ(Hex(cdc_.MustMarshalBinaryBare(back)), Hex(bz));
  const auto d = NameToDisfix("amino/Key4").Bytes();
  // 0d announces 13 bytes: the 00 marker, seven disfix bytes, then the length 04 and four key
  // bytes.
  Bytes with_disamb = H("0a 0d 00");
  with_disamb.insert(with_disamb.end(), d.begin(), d.end());
  for (uint8_t b : H("04 01 02 03 04")) with_disamb.push_back(b);
  Holder back2;
  ASSERT_FALSE(cdc_.UnmarshalBinaryBare(with_disamb, &back2));
  EXPECT_NE(dynamic_cast<Key4*>(back2.key.get()), nullptr);

  // Decoding into an interface that already holds a value is refused.
  EXPECT_EQ(
      InnerErr(cdc_.UnmarshalBinaryBare(with_disamb, &back2)), "Decoding to a non-nil interface is not supported yet");
}

TEST_F(DecodeTest, LengthPrefixedErrors) {
  struct Case {
    const char* in;
    std::string want;
  };
  // The last two rows break the length itself. In the row ending in 02, the tenth byte carries a
  // bit beyond 64, and the code is minus the ten bytes read. ff ff just stops short, which is
  // reported as a length of 0 with both bytes left over.
  const Case cases[] = {
      {"", "UnmarshalBinaryLengthPrefixed cannot decode empty bytes"},
      {"05 01 02 03 04",
       "Not enough bytes to read in UnmarshalBinaryLengthPrefixed, want 5 more bytes but only have 4"},
      {"05 01 02 03 04 05 06", "Bytes left over in UnmarshalBinaryLengthPrefixed, should read 5 more bytes but have 6"},
      {"ff ff ff ff ff ff ff ff ff 02", "Error reading msg byte-length prefix: got code -10"},
      {"ff ff", "Bytes left over in UnmarshalBinaryLengthPrefixed, should read 0 more bytes but have 2"},
  };
  for (const auto& c : cases) {
    Three t;
    EXPECT_EQ(cdc_.UnmarshalBinaryLengthPrefixed(H(c.in), &t).Text(), c.want) << c.in;
  }
}

TEST_F(DecodeTest, NestingDepthIsBounded) {
  // A key set holding a key set ... as deep as the input says.
  auto nest = [&](int levels) {
    Bytes body = H("08 01");  // innermost: threshold 1, no keys
    const Bytes prefix = Prefix("amino/KeySet");
    // Builds from the inside out, since each level needs the byte length of what it wraps. With
    // one level, 08 01 gains a four-byte prefix, making six bytes, and the new body is 08 01 12 06
    // followed by those six. The outermost prefix goes on last, with no length.
    for (int i = 0; i < levels; ++i) {
      Bytes iface = prefix;
      iface.insert(iface.end(), body.begin(), body.end());
      Bytes next = H("08 01 12");
      EncodeUvarint(next, iface.size());
      next.insert(next.end(), iface.begin(), iface.end());
      body = std::move(next);
    }
    Bytes out = prefix;
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  std::shared_ptr<Key> k;
  EXPECT_FALSE(cdc_.UnmarshalBinaryBare(nest(60), &k));
  // The slot must be null again, because decoding into an interface that holds a value is refused,
  // and that error would hide the depth one.
  k.reset();
  errors::Error err = cdc_.UnmarshalBinaryBare(nest(5000), &k);
  ASSERT_TRUE(err);
  // The wrapper prints the input in hex, tens of thousands of digits here, so a failure shows only
  // the first 300 characters.
  EXPECT_TRUE(err.Is(errors::ErrMaxDepth())) << err.Text().substr(0, 300);
  EXPECT_NE(err.Text().find("max nesting depth of 200 exceeded)"), std::string::npos);
  EXPECT_EQ(err.Text().rfind("unmarshal to amino.Key failed after ", 0), 0u);
}

}  // namespace
}  // namespace zyx::amino
