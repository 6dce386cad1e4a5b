/*
 * Exercises the tagged codec by round trips through a small record, Req, whose fields each bring
 * out one rule: quoted integers, omit-empty, hidden names, interface slots and a type with its own
 * JSON methods. Encoding is checked against exact text, and decoding against exact error messages
 * and the state left in the target. A fuzz loop then mutates a valid text and requires that
 * whatever decodes can be encoded again.
 */
#include "libs/json/tagged/tagged.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/time/time.h"

namespace zyx::json::tagged {
namespace {

class Tracer {
 public:
  virtual ~Tracer() = default;
  ZYX_INTERFACE(Tracer, "vm.Tracer");
};
struct Struct : Tracer {
  int32_t n = 0;
  ZYX_RECORD(Struct, "vm.Struct", F(&Struct::n, "N", "n"));
};
ZYX_RECORD_DEFINE(Struct)

struct Own {
  std::string text = " { \"a\" : \"<\" } ";
  std::string MarshalJSON() const { return text; }
  errors::Error UnmarshalJSON(std::string_view s) {
    text = std::string(s);
    return {};
  }
  bool operator==(const Own&) const = default;
};

// The order of the F entries is the order of the output. ZYX_F declares "hidden" under its
// lower-case name, which is what keeps that field out of the text.
struct Req {
  int64_t height = 0;
  std::vector<uint8_t> data;
  double ratio = 0;
  int32_t hidden = 0;
  std::optional<std::vector<uint8_t>> maybe;
  std::vector<int32_t> list;
  time::Time when = time::ZeroTime();
  std::shared_ptr<Tracer> tracer;
  Own own;
  ZYX_RECORD(Req, "vm.Req", F(&Req::height, "Height", "height"), F(&Req::data, "Data", "data", kOmitEmpty),
             F(&Req::ratio, "Ratio", "ratio"), ZYX_F(hidden, "hidden"), F(&Req::maybe, "Maybe", "maybe", kOmitEmpty),
             F(&Req::list, "List", "list", kOmitEmpty), F(&Req::when, "When", "when", kOmitEmpty),
             F(&Req::tracer, "Tracer", "tracer"), F(&Req::own, "Own", "own"));
};

TEST(Tagged, Encode) {
  Req r;
  r.height = 5;
  r.ratio = 0.5;
  r.hidden = 7;  // a field whose name is not public is never written
  // data and list are omit-empty yet appear, because a vector never counts as zero; maybe (null)
  // and when (the zero time) are left out.
  EXPECT_EQ(Marshal(r).value, R"({"height":"5","data":"","ratio":0.5,"list":[],"tracer":null,"own":{"a":"\u003c"}})");
  r.data.clear();
  r.maybe.emplace();
  // The last argument is an offset of 7200 seconds, so 05:06:07 local time comes out as 03:06:07Z,
  // and 500000000 ns as ".5".
  r.when = time::FromCivil(2021, 3, 4, 5, 6, 7, 500000000, 7200);
  EXPECT_EQ(
      Marshal(r).value,
      R"({"height":"5","data":"","ratio":0.5,"maybe":"","list":[],"when":"2021-03-04T03:06:07.5Z","tracer":null,"own":{"a":"\u003c"}})");

  r.tracer = std::make_shared<Struct>();
  auto err = Marshal(r).err;
  EXPECT_EQ(err.Text().rfind("cannot encode unregistered type ", 0), 0u) << err;
  EXPECT_NE(err.Text().find("Struct"), std::string::npos);
  // tracer is encoded before own, so it must be emptied or its error would hide the one from the
  // malformed own text.
  r.tracer.reset();
  r.own.text = "{bad";
  EXPECT_TRUE(Marshal(r).err);
  EXPECT_EQ(Marshal(r).value, "");

  std::map<int, int> ints{{1, 2}};
  // The key type alone decides this, whatever the map holds.
  EXPECT_EQ(Marshal(ints).err.Text(), "map key must be string");
  std::shared_ptr<Tracer> none;
  EXPECT_EQ(Marshal(none).value, "null");
  EXPECT_EQ(Marshal(std::vector<float>{1.5f}).value, "[1.5]");
}

// Where this codec's reading differs from the amino JSON form's.
TEST(Tagged, DecodeDifferences) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"height":5})", "invalid 64-bit integer encoding \"5\", expected string"},
      {R"({"when":"2021-03-04T03:06:07+00:00"})",
       "JSON time must be UTC and end with 'Z', but got \"\\\"2021-03-04T03:06:07+00:00\\\"\""},
      {R"({"when":5})", "JSON time must be an RFC3339 string, but got \"5\""},
      {R"({"tracer":{"type":"x","value":1}})", "unknown type \"x\""},
      {R"({"tracer":{"value":1}})", "interface type cannot be empty"},
      {R"({"tracer":{"TYPE":"x"}})", "interface value cannot be empty"},
      {R"({"tracer":[1]})", "json: cannot unmarshal array into value of type json.interfaceWrapper"},
      {R"({"list":[1,"a"]})", "json: cannot unmarshal string into value of type int32"},
  };
  // A fresh Req for each case keeps a partly filled target from leaking into the next.
  for (const auto& c : cases) {
    Req r;
    EXPECT_EQ(Unmarshal(c.in, &r).Text(), c.err) << c.in;
  }
  Req r;
  r.hidden = 3;
  r.list = {9, 9, 9};
  ASSERT_FALSE(Unmarshal(R"({"height":"-2","ratio":2.5,"hidden":4,"tracer":null,"data":[1,2],"when":null})", &r));
  EXPECT_EQ(r.height, -2);
  EXPECT_EQ(r.ratio, 2.5);  // floats need no option here
  EXPECT_EQ(r.hidden, 3);   // not read
  // A byte slice is read from an array of numbers as well as from base64.
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(r.list, (std::vector<int32_t>{9, 9, 9}));  // omit-empty and absent: kept
  EXPECT_TRUE(r.when.IsZero());
  EXPECT_EQ(r.own.text, " { \"a\" : \"<\" } ");  // absent, no omit-empty: zero value of Own

  // A list is replaced first and filled in place: a failure leaves the
  // elements read so far.
  ASSERT_TRUE(Unmarshal(R"({"list":[1,2,"x"]})", &r));
  // The third element was zeroed before its decode failed, hence the trailing 0.
  EXPECT_EQ(r.list, (std::vector<int32_t>{1, 2, 0}));

  std::array<int32_t, 2> two{};
  EXPECT_EQ(Unmarshal("[1,2,3]", &two).Text(), "got list of 3 elements, expected 2");
  std::array<uint8_t, 2> b2{};
  // "AQID" is base64 for the three bytes 1, 2, 3.
  EXPECT_EQ(Unmarshal("\"AQID\"", &b2).Text(), "got 3 bytes, expected 2");
  std::optional<std::vector<int32_t>> maybe = std::vector<int32_t>{1};
  ASSERT_FALSE(Unmarshal("[]", &maybe));
  // An empty list resets the optional, so null and [] read alike here.
  EXPECT_FALSE(maybe.has_value());
  std::map<int, int> ints;
  EXPECT_EQ(Unmarshal("{}", &ints).Text(), "map keys must be strings, got int32");
  int64_t v = 0;
  EXPECT_EQ(Unmarshal("", &v).Text(), "cannot decode empty bytes");
  EXPECT_EQ(Unmarshal("\"1\"", static_cast<int64_t*>(nullptr)).Text(), "must decode into a pointer");
  EXPECT_EQ(Unmarshal("\"", &v).Text(), "invalid 64-bit integer encoding \"\\\"\", expected string");
  std::shared_ptr<Tracer> slot = std::make_shared<Struct>();
  ASSERT_FALSE(Unmarshal("null", &slot));
  EXPECT_EQ(slot, nullptr);
  std::vector<std::vector<int32_t>> nested;
  // The target type nests only two lists, so the depth error has to come from reading the text,
  // not from Decode's own depth count.
  EXPECT_TRUE(Unmarshal(std::string(100000, '['), &nested).Is(errors::ErrMaxDepth()));
}

// Mutated texts: errors only, never a crash; whatever decodes encodes again.
TEST(Tagged, FuzzDecode) {
  // The fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::string seed =
      R"({"height":"5","data":"AQID","ratio":0.5,"maybe":[1,2],"list":[1,-2],"when":"2021-03-04T03:06:07.5Z","tracer":null,"own":{"a":1}})";
  const char alphabet[] = "{}[]\",:\\ 019-.eEZTtrufalsn\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string s = seed;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      const size_t at = rng() % s.size();
      // The -1 leaves out the terminating NUL; the \xff in the alphabet brings in invalid UTF-8.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
        default: s.erase(at, 1);
      }
      // The modulus above needs a non-empty s.
      if (s.empty()) s = "x";
    }
    Req r;
    if (!Unmarshal(s, &r)) {
      // Own stores its raw text as it came, so a known valid value is put in and the check rests
      // on the other fields.
      r.own.text = "{}";
      EXPECT_FALSE(Marshal(r).err) << s;
    }
  }
}

}  // namespace
}  // namespace zyx::json::tagged
