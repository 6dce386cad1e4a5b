/*
 * Checks how a Codec writes and reads times and durations in binary, comparing hex text or error
 * text. One test takes a record with an inner record, a time and an interface value through
 * encoding, decoding, a truncated input and the disambiguated form. Two table tests work on bare
 * times around the ends of the allowed range, another looks at fields that the input does not
 * mention, and the last compares a duration with a plain integer. Each test builds its own Codec,
 * and only the one that handles a Key registers types.
 */
#include <gtest/gtest.h>

#include "libs/amino/json/register.h"
#include "libs/amino/testing_types_test.h"
#include "libs/time/time.h"

namespace zyx::amino {
namespace {

using testing::H;
using testing::Hex;
using testing::Inner;
using testing::Key;
using testing::Key4;

// The record of the second worked example.
struct Example2 {
  Inner inner;
  time::Time when;
  std::shared_ptr<Key> key;
  ZYX_RECORD(Example2, "amino.Example2", F(&Example2::inner, "Inner"), F(&Example2::when, "When"),
             F(&Example2::key, "Key"));
};

// The three fields differ in what absence means: a plain time, a time behind two pointer levels,
// and a pointer to a record.
struct Stamp {
  time::Time t;
  std::optional<std::optional<time::Time>> pp;
  std::shared_ptr<Inner> rec;
  ZYX_RECORD(Stamp, "amino.Stamp", F(&Stamp::t, "T"), F(&Stamp::pp, "PP"), F(&Stamp::rec, "Rec"));
};

TEST(TimeTest, WorkedExample2) {
  Codec cdc;
  cdc.RegisterInterface<Key>();
  cdc.RegisterConcrete<Key4>("amino/Key4");
  // The expected bytes are built from the name's prefix and disambiguation bytes, so no hash
  // output is written into the test.
  const Disfix d = NameToDisfix("amino/Key4");
  const std::string prefix = Hex(Bytes(d.prefix.begin(), d.prefix.end()));
  const std::string disamb = Hex(Bytes(d.disamb.begin(), d.disamb.end()));

  Example2 v{
      Inner{}, time::FromUnix(1, 500000000), std::make_shared<Key4>(std::array<uint8_t, 4>{0xde, 0xad, 0xbe, 0xef})};
  // The empty Inner leaves no trace, so the text starts with field 2: key 12, length 8, then 08 01
  // for one second and 10 80cab5ee01 for 500000000 nanoseconds. Field 3 has length 9: four prefix
  // bytes, the array length 04 and four array bytes.
  const std::string want =
      "12080801"
      "1080cab5ee01"
      "1a09" +
      prefix + "04deadbeef";
  const Bytes bz = cdc.MustMarshalBinaryBare(v);
  EXPECT_EQ(Hex(bz), want);

  Example2 back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz, &back));
  EXPECT_EQ(back.when, v.when);
  EXPECT_EQ(back.inner, Inner{});
  ASSERT_NE(back.key, nullptr);
  // The reference form of dynamic_cast throws if the decoded key is of another type, so a wrong
  // type cannot pass unnoticed.
  EXPECT_EQ(dynamic_cast<Key4&>(*back.key).bytes, (std::array<uint8_t, 4>{0xde, 0xad, 0xbe, 0xef}));

  // With its last byte removed the interface body runs short.
  Bytes cut(bz.begin(), bz.end() - 1);
  // The length byte 09 still announces nine bytes while only eight are left.
  Example2 partial;
  errors::Error err = cdc.UnmarshalBinaryBare(cut, &partial);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Cause().Text(), "insufficient bytes decoding []byte of length 9");

  // The disambiguated form of field 3 decodes to the same value.
  Bytes with_disamb =
      H("12080801"
        "1080cab5ee01"
        "1a0d00" +
        disamb + prefix + "04deadbeef");
  // The length is now 0d, or 13: a 00 marker, three disambiguation bytes, four prefix bytes and
  // the five bytes of the array. Encoding the result again gives the short form, so the decoded
  // value does not remember which form it came from.
  Example2 back2;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(with_disamb, &back2));
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(back2)), want);
}

TEST(TimeTest, EncodeRange) {
  Codec cdc;
  struct Case {
    time::Time t;
    std::string want;  // hex of the bare time body, or the error text
  };
  // A zero part is left out, so five nanoseconds give just 10 05. Negative seconds are written as
  // a 64-bit two's complement varint and take ten bytes. The lower limit is inclusive and the
  // upper one exclusive: the last second of 9999 is 253402300799 and passes, one more fails.
  const Case cases[] = {
      {time::FromUnix(0, 0), ""},
      {time::FromUnix(0, 5), "1005"},
      {time::ZeroTime(),
       "08"
       "8092b8c398feffffff01"},  // 0001-01-01: -62135596800
      {time::FromCivil(9999, 12, 31, 23, 59, 59, 999999999),
       "08"
       "ff82d1ffaf07"
       "10ff93ebdc03"},
      {time::FromCivil(10000, 1, 1),
       "invalid time: seconds have to be >= -62135596800 and < 253402300800, got: 253402300800"},
      {time::FromUnix(-62135596801, 0),
       "invalid time: seconds have to be >= -62135596800 and < 253402300800, got: -62135596801"},
  };
  for (const auto& c : cases) {
    auto r = cdc.MarshalBinaryBare(c.t);
    // One column serves both outcomes: the error text when encoding failed, otherwise the hex of
    // the bytes.
    EXPECT_EQ(r.err ? r.err.Text() : Hex(r.value), c.want) << c.t.String();
    if (r.err) {
      EXPECT_TRUE(r.err.Is(ErrInvalidTime()));
    }
  }
}

TEST(TimeTest, DecodeBodies) {
  Codec cdc;
  struct Case {
    const char* body;
    std::string want;  // the time, or the inner error
  };
  // The failing rows sit one step outside the limits: one second below the minimum, the first
  // second of year 10000, and 1000000000 nanoseconds. Key 18 is field 3 as a varint, which a time
  // does not have, and a lone 08 is a key without its value.
  const Case cases[] = {
      {"", "1970-01-01 00:00:00 +0000 UTC"},
      {"10 05", "1970-01-01 00:00:00.000000005 +0000 UTC"},
      {"08 80 92 b8 c3 98 fe ff ff ff 01", "0001-01-01 00:00:00 +0000 UTC"},
      {"08 ff 91 b8 c3 98 fe ff ff ff 01",
       "invalid time: seconds have to be > -62135596800 and < 253402300800, got: -62135596801"},
      {"08 80 83 d1 ff af 07", "invalid time: seconds have to be > -62135596800 and < 253402300800, got: 253402300800"},
      {"10 80 94 eb dc 03", "invalid time: nanoseconds not in interval [0, 999999999] 1000000000"},
      {"18 01", "expected field number 1 <Varint> or field number 2 <Varint> , got 3"},
      {"08", "buffer too small"},
  };
  for (const auto& c : cases) {
    time::Time t;
    errors::Error err = cdc.UnmarshalBinaryBare(H(c.body), &t);
    EXPECT_EQ(err ? err.Cause().Text() : t.String(), c.want) << c.body;
  }
}

TEST(TimeTest, AbsentTimesTakeThe1970Default) {
  Codec cdc;
  Stamp s;
  // A value other than the default is set first, to show that decoding empty input resets the
  // field and does not merely leave it alone.
  s.t = time::FromUnix(99, 0);
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(Bytes{}, &s));
  EXPECT_EQ(s.t, time::FromUnix(0, 0));
  ASSERT_TRUE(s.pp.has_value());  // a pointer to a pointer to time: two references to 1970
  ASSERT_TRUE(s.pp->has_value());
  EXPECT_EQ(**s.pp, time::FromUnix(0, 0));
  EXPECT_EQ(s.rec, nullptr);  // a pointer to a record: null

  // A time of 1970 is rolled back as a field; behind a pointer it keeps key and 00.
  Stamp w;
  // The assignment fills both optional levels, so the pointer chain has no null in it although the
  // time is the default.
  w.pp = std::optional<time::Time>(time::FromUnix(0, 0));
  EXPECT_EQ(Hex(cdc.MustMarshalBinaryBare(w)), "1200");
}

}  // namespace
}  // namespace zyx::amino

namespace zyx::amino {
namespace {

// A duration is its nanoseconds: a signed varint in the binary form.
struct Timeout {
  // The same number can go into either field, which lets the test compare a duration with an
  // int64_t.
  time::Duration d;
  int64_t n = 0;
  ZYX_RECORD(Timeout, "amino.Timeout", F(&Timeout::d, "D"), F(&Timeout::n, "N"));
};

TEST(TimeTest, DurationIsItsNanoseconds) {
  Codec cdc;
  struct Case {
    // 1500 is 11 * 128 + 92, hence dc 0b. The value -1 takes ten bytes because the varint is not
    // zig-zag coded.
    int64_t ns;
    std::string hex;
  } cases[] = {{0, ""}, {1, "0801"}, {1500, "08dc0b"}, {-1, "08ffffffffffffffffff01"}};
  for (const auto& c : cases) {
    Timeout t{time::Duration(c.ns), 0};
    auto bz = cdc.MarshalBinaryBare(t);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    EXPECT_EQ(Hex(bz.value), c.hex) << c.ns;
    // The same bytes as a plain 64-bit integer in that field.
    Timeout as_int{time::Duration(0), c.ns};
    auto int_bz = cdc.MarshalBinaryBare(as_int);
    // substr(2) drops the key, which is 08 for field 1 and 10 for field 2. A zero gives no bytes
    // at all, and substr(2) on an empty string would throw.
    if (c.ns != 0) {
      EXPECT_EQ(Hex(int_bz.value).substr(2), c.hex.substr(2));
    }
    Timeout back;
    ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &back));
    EXPECT_EQ(back.d.Nanoseconds(), c.ns);
  }
}

}  // namespace
}  // namespace zyx::amino
