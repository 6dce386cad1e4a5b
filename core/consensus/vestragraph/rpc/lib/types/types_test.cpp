/*
 * Exercises the JSON-RPC request and response records: the text they write, the text they read and
 * the errors they give. Requests get most of the work, because one text can be read by
 * ReadCommonRequest in a single pass, by UnmarshalRequestInFull or by UnmarshalJSON, and the
 * answers have to agree. ReferenceRequest, a plain reading written here, is compared with
 * UnmarshalJSON on fixed and mutated texts, and RandomRequestText feeds random texts to the three
 * readings side by side. Fixed tables then pin the exact output of the constructors, the
 * codec-encoded params and the String forms.
 */
#include "core/consensus/vestragraph/rpc/lib/types/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "libs/bytes/bytes.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::rpc::lib::types {
namespace {

TEST(RPCRequest, WireShape) {
  struct Case {
    OptID id;
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {JSONRPCIntID(0), "{}", R"({"jsonrpc":"2.0","id":0,"method":"m","params":{}})"},
      {std::nullopt, "[1, 2]", R"({"jsonrpc":"2.0","method":"m","params":[1,2]})"},
      {JSONRPCStringID(""), "", R"({"jsonrpc":"2.0","id":"","method":"m","params":null})"},
      {JSONRPCStringID("<a>"), R"({"x":"&"})",
       R"({"jsonrpc":"2.0","id":"\u003ca\u003e","method":"m","params":{"x":"\u0026"}})"},
  };
  for (const auto& c : cases) {
    auto r = NewRPCRequest(c.id, "m", c.params).MarshalJSON();
    ASSERT_FALSE(r.err) << r.err;
    EXPECT_EQ(r.value, c.want);
  }
}

// A numeric id is cut toward zero, so 7.9 reads as 7 and -2.9 as -2, where rounding down would
// give -3. null reads as no id at all, and the remaining JSON kinds are refused with an error that
// quotes the raw text and names its Go type.
TEST(RPCRequest, ReadsIDs) {
  struct Case {
    std::string id;
    OptID want;
    std::string err;
  };
  const Case cases[] = {
      {"7.9", JSONRPCIntID(7), ""},
      {"-2.9", JSONRPCIntID(-2), ""},
      {R"("7")", JSONRPCStringID("7"), ""},
      {"null", std::nullopt, ""},
      {"true", std::nullopt, "json-rpc ID (true) is of unknown type (bool)"},
      {"{}", std::nullopt, "json-rpc ID ({}) is of unknown type (map[string]interface {})"},
      {"[]", std::nullopt, "json-rpc ID ([]) is of unknown type ([]interface {})"},
      {"1e300", std::nullopt, "json-rpc ID (1e300) is out of range"},
  };
  for (const auto& c : cases) {
    RPCRequest req;
    auto err = req.UnmarshalJSON(R"({"jsonrpc":"2.0","method":"m","id":)" + c.id + "}");
    if (!c.err.empty()) {
      EXPECT_EQ(err.Text(), c.err) << c.id;
      continue;
    }
    ASSERT_FALSE(err) << err;
    EXPECT_EQ(req.ID, c.want) << c.id;
  }
  RPCRequest req;
  ASSERT_FALSE(req.UnmarshalJSON(R"({"method":"m"})"));
  EXPECT_FALSE(req.ID.has_value());
  // The kind of an id is part of its value: the string "7" and the number 7 are different ids.
  EXPECT_NE(JSONRPCStringID("7"), JSONRPCIntID(7));
}

// Integer ids are read without the float reading where they are exact; the
// ids must be those of the float reading (the oracle below) for digits
// counts around the 15-digit edge, signs, zeros and the forms that are no
// plain integer. Seeded, about 4,000 ids (a few ms).
TEST(RPCRequest, IntegerIDsAsTheFloatReading) {
  auto oracle = [](const std::string& raw) -> std::optional<int64_t> {
    auto f = json::ParseFloat(raw, 64, "float64");
    if (f.err) return std::nullopt;
    const double t = std::trunc(f.value);
    // The upper bound is exclusive because 9223372036854775808 is 2^63, one more than int64_t can
    // hold, and the cast below is undefined outside the range. Writing the test as a negation also
    // turns away NaN, for which both comparisons are false.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(t);
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to 9007199254740992, and
  // that rounded value is the id expected. 12e-1 is 1.2 and reads as 1, and the 20-digit entry
  // lies beyond 2^63, so it has to be refused.
  std::vector<std::string> ids = {
      "0",
      "-0",
      "7",
      "-7",
      "10",
      "999999999999999",
      "-999999999999999",
      "1e3",
      "1.5",
      "-2.9",
      "0.0",
      "9E0",
      "1000000000000000",
      "9007199254740993",
      "-1E2",
      "12e-1",
      "99999999999999999999"};
  std::mt19937_64 rng(41);
  for (int i = 0; i < 4000; ++i) {
    // One to 19 digits, the first from 1 to 9 so that no leading zero makes the number invalid
    // JSON. Nineteen digits can go past the int64_t range, so the loop can produce ids to refuse
    // as well as ids to accept.
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::string id = rng() % 3 == 0 ? "-" : "";
    id += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < digits; ++d) id += static_cast<char>('0' + rng() % 10);
    if (rng() % 7 == 0) id += ".5";
    ids.push_back(id);
  }
  for (const auto& id : ids) {
    RPCRequest req;
    auto err = req.UnmarshalJSON(R"({"jsonrpc":"2.0","method":"m","id":)" + id + "}");
    const auto want = oracle(id);
    if (!want) {
      EXPECT_TRUE(err) << id;
      continue;
    }
    ASSERT_FALSE(err) << id << ": " << err;
    ASSERT_TRUE(req.ID && req.ID->IsInt()) << id;
    EXPECT_EQ(req.ID->IntValue(), *want) << id;
  }
}

// The request's straightforward reading: the checked split, each key
// folded to lower case, each text through the whole string check (a blank in
// front of a literal takes it off the plain-ASCII path).
errors::Error ReferenceRequest(const std::string& text, RPCRequest* out) {
  // The members are walked in text order, so a repeated key overwrites the earlier one, and the
  // first faulty jsonrpc or method ends the reading. The id is judged after the loop, which makes
  // its error yield to theirs. out is written only once the whole request has been read.
  auto members = json::ObjectMembers(text, "Go value of type rpctypes.RPCRequest");
  if (members.err) return members.err;
  const auto lower = [](std::string k) {
    for (char& c : k) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return k;
  };
  const auto text_of = [](std::string_view raw, const char* field, std::string* into) -> errors::Error {
    // null leaves the target as it is, so a method given as "a" and then as null stays "a".
    if (json::IsNull(raw)) return {};
    auto r = json::ParseString(" " + std::string(raw));
    // A text that fails is read a second time with the name of its field, and the error of that
    // second reading is the one returned.
    if (r.err)
      r = json::ParseString(" " + std::string(raw), std::string("Go struct field ") + field + " of type string");
    if (r.err) return r.err;
    *into = r.value;
    return {};
  };
  RPCRequest r;
  std::string id_raw = "null";
  for (const auto& m : members.value) {
    const std::string k = lower(m.key);
    if (k == "jsonrpc") {
      if (auto err = text_of(m.raw, "RPCRequest.jsonrpc", &r.JSONRPC)) return err;
    } else if (k == "id") {
      // Only the raw text is kept here, so of two ids the last one counts and an earlier faulty
      // one goes unnoticed.
      id_raw = m.raw;
    } else if (k == "method") {
      if (auto err = text_of(m.raw, "RPCRequest.method", &r.Method)) return err;
    } else if (k == "params") {
      r.Params = m.raw;
    }
  }
  auto id = IDFromJSON(id_raw);
  if (id.err) return id.err;
  r.ID = id.value;
  *out = r;
  return {};
}

// Requests read as the straightforward reading reads them: fields, id and
// errors alike, for keys in any case, texts with escapes or high bytes, ids
// of every JSON kind, params absent, null, array or object, and seeded
// mutations of them (20,000 requests, well under a second).
TEST(RPCRequest, ReadsAsTheStraightforwardReading) {
  // Compares the error texts first and the fields only when both readings succeed. A failed ASSERT
  // returns from this lambda alone, so the loops below carry on with the next text.
  const auto check = [](const std::string& s) {
    RPCRequest got, want;
    const errors::Error got_err = got.UnmarshalJSON(s);
    const errors::Error want_err = ReferenceRequest(s, &want);
    ASSERT_EQ(got_err.Text(), want_err.Text()) << s;
    if (got_err) return;
    EXPECT_EQ(got.JSONRPC, want.JSONRPC) << s;
    EXPECT_EQ(got.ID, want.ID) << s;
    EXPECT_EQ(got.Method, want.Method) << s;
    EXPECT_EQ(got.Params, want.Params) << s;
  };
  // The first eight entries are also the starting points of the mutations below; inserting or
  // moving an entry among them changes which texts the fixed seed produces.
  const std::string cases[] = {
      R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})",
      R"({"JSONRPC":"2.0","Id":"a","METHOD":"echo","Params":[1,"x"]})",
      R"({"jsonrpc":"2.0","id":null,"method":"echo","params":null})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"echo"})",
      R"({"jsonrpc":"2.0","id":true,"method":"echo"})",
      R"({"jsonrpc":"2.0","id":[1],"method":"echo"})",
      R"({"jsonrpc":"2.0","id":{"a":1},"method":"echo"})",
      R"({"jsonrpc":"2.0","id":"\u00e9\"","method":"ec\u0068o"})",
      R"({"jsonrpc":"2\t.0","id":"\/","method":"\\"})",
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\",\"method\":\"\xff\"}",
      R"({"jsonrpc":"2.0","i\u0064":"\u00e9","Method":"echo","params":{"v":"5"}})",
      R"({"jsonrpc":2,"id":0,"method":"echo"})",
      R"({"jsonrpc":"2.0","id":0,"method":7})",
      R"({"jsonrpc":"2.0","id":0,"method":null})",
      R"({"jsonrpc":"2.0","id":0,"method":"a","method":"b","id":"c"})",
      R"({"jsonrpc":"2.0","id":0,"methoD":"echo","paramS":{}})",
      R"({"jsonrpc":"2.0","id":0,"methodx":"echo","param":{}})",
      R"( { "jsonrpc" : "2.0" , "id" : 0 , "method" : "echo" , "params" : { "v" : "5" } } )",
      R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5",}})",
      R"({"jsonrpc":"2.0","id":0,"method":"echo")",
      R"([{"jsonrpc":"2.0","id":0,"method":"echo"}])",
      R"("{}")",
      "",
  };
  for (const auto& s : cases) check(s);
  std::mt19937 rng(67);
  const char alphabet[] = "{}[]\",:\\ \tu0123456789-.eEtrufalsnIDMP";
  for (int round = 0; round < 20000; ++round) {
    std::string s = cases[round % 8];
    const int edits = static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // Guards the modulo against a length of zero. Position 0 is still a valid place for an
      // insertion into an empty text, while the other two edits skip it.
      const size_t at = s.empty() ? 0 : rng() % s.size();
      const char c = alphabet[rng() % (sizeof(alphabet) - 1)];
      switch (rng() % 3) {
        case 0:
          if (!s.empty()) s[at] = c;
          break;
        case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
        default:
          if (!s.empty()) s.erase(at, 1);
      }
    }
    check(s);
  }
}

// Random request texts around the common shape: the members in any order,
// some left out, repeated or named in another case, blanks between the
// tokens, and values of every kind the one-pass reading takes or refuses
// (ids of 1 to 20 digits, signs and leading zeros, fractions, texts with
// escapes, high bytes and control bytes, params flat or nested).
class RandomRequestText {
 public:
  explicit RandomRequestText(uint32_t seed) : rng_(seed) {}

  std::string Next() {
    std::vector<std::pair<std::string, std::string>> members = {
        {"jsonrpc", Text({"2.0", "2.0", "", "1.0"})}, {"id", ID()}, {"method", Text({"echo", "status", ""})}};
    if (rng_() % 8 != 0) members.emplace_back("params", Params());
    std::shuffle(members.begin(), members.end(), rng_);
    // At least three members exist at this point, so the modulo is never by zero, and at least two
    // remain for the repetition on the next line.
    if (rng_() % 6 == 0) members.erase(members.begin() + static_cast<long>(rng_() % members.size()));
    // The repeated name gets an id or a params value whatever the name is, so method may come a
    // second time as a number or an object.
    if (rng_() % 6 == 0) members.push_back({members[rng_() % members.size()].first, rng_() % 2 ? ID() : Params()});
    if (rng_() % 10 == 0) members.push_back({Pick({"x", "jsonrpcx", "i\\u0064", "Id", "METHOD", "Params"}), ID()});
    std::string s = Blanks() + "{" + Blanks();
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) s += "," + Blanks();
      s += "\"" + members[i].first + "\"" + Blanks() + ":" + Blanks() + members[i].second + Blanks();
    }
    s += "}" + Blanks();
    // A few requests broken or bent by a byte put in, taken out or changed.
    const int edits = rng_() % 4 == 0 ? 1 + static_cast<int>(rng_() % 2) : 0;
    const char alphabet[] = "{}[]\",:\\ \t\x01\x7f\xc3u0123456789-.eEnulltrue";
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const size_t at = rng_() % s.size();
      const char c = alphabet[rng_() % (sizeof(alphabet) - 1)];
      switch (rng_() % 3) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
        default: s.erase(at, 1);
      }
    }
    return s;
  }

 private:
  // The list must not be empty. An entry listed twice is twice as likely: "2.0" fills two of the
  // four places for jsonrpc and so comes up half the time.
  std::string Pick(std::initializer_list<const char*> list) { return *(list.begin() + rng_() % list.size()); }
  std::string Blanks() {
    std::string b;
    // Three times in four there is no blank, otherwise one to three. The draw % 9 % 5 gives the
    // indexes 0 to 3 a chance of 2/9 each and index 4, the form feed, 1/9. JSON does not count a
    // form feed as a blank, so it is kept the rarer case.
    for (int n = rng_() % 4 == 0 ? static_cast<int>(rng_() % 3) + 1 : 0; n > 0; --n) b += " \t\n\r\f"[rng_() % 9 % 5];
    return b;
  }
  // A text literal: mostly plain, of lengths around the eight-byte steps,
  // sometimes with an escape, a high byte, a control byte or 0x7f placed
  // anywhere in it.
  std::string Literal(std::string base) {
    if (rng_() % 3 == 0) {
      const size_t n = rng_() % 24;
      for (size_t i = 0; i < n; ++i) base += static_cast<char>('a' + rng_() % 26);
    }
    if (rng_() % 5 == 0) {
      // The entries with doubled backslashes are escapes as JSON spells them; the tab, 0x7f, 0x01
      // and the two bytes of the accented letter go in raw. JSON forbids raw bytes below 0x20
      // inside a string, so the tab and 0x01 make the literal invalid.
      const std::string odd[] = {"\\\"", "\\\\", "\\u0041", "\xc3\xa9", "\t", "\x7f", "\\n", "\x01"};
      base.insert(rng_() % (base.size() + 1), odd[rng_() % 8]);
    }
    return "\"" + base + "\"";
  }
  std::string Text(std::initializer_list<const char*> usual) {
    switch (rng_() % 12) {
      case 0: return "null";
      case 1: return std::to_string(rng_() % 10);
      case 2: return "true";
      default: return Literal(Pick(usual));
    }
  }
  std::string Digits(size_t n, bool leading_zero) {
    std::string d(1, leading_zero ? '0' : static_cast<char>('1' + rng_() % 9));
    while (d.size() < n) d += static_cast<char>('0' + rng_() % 10);
    return d;
  }
  std::string Number() {
    std::string n = rng_() % 4 == 0 ? "-" : "";
    const size_t digits = 1 + rng_() % 20;
    // One number in eight is a plain 0. Of the rest, one in sixteen starts with 0; with more than
    // one digit, such as 07, that is not valid JSON. Twenty digits with a first digit above 0 go
    // past the int64_t range.
    n += rng_() % 8 == 0 ? "0" : Digits(digits, rng_() % 16 == 0);
    switch (rng_() % 10) {
      case 0: n += ".5"; break;
      case 1: n += "e2"; break;
      case 2: n += "E-1"; break;
      default: break;
    }
    return n;
  }
  std::string ID() {
    // Six ids in ten are numbers, two are strings, one is null and one is of a kind that is no
    // valid id.
    switch (rng_() % 10) {
      case 0: return "null";
      case 1: return Pick({"true", "false", "{}", "[]", "[1]", "{\"a\":1}"});
      case 2:
      case 3: return Literal(std::to_string(rng_() % 1000));
      default: return Number();
    }
  }
  std::string Scalar() {
    switch (rng_() % 6) {
      case 0: return Literal("5");
      case 1: return Number();
      case 2: return Pick({"null", "true", "false", "nul", "tru"});
      default: return Literal(std::to_string(rng_() % 100));
    }
  }
  std::string Params() {
    switch (rng_() % 8) {
      case 0: return Pick({"null", "{}", "[]", "{ }", "[ ]"});
      case 1: return Scalar();
      case 2: return "[" + Scalar() + "," + Blanks() + "[" + Scalar() + "]]";  // nested
      case 3: return "{\"a\":{\"b\":" + Scalar() + "}}";                       // nested
      default: {
        const bool object = rng_() % 3 != 0;
        std::string p = object ? "{" : "[";
        for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i) {
          if (i > 0) p += "," + Blanks();
          if (object) p += Literal(Pick({"v", "height", "tx", "prove"})) + Blanks() + ":" + Blanks();
          p += Scalar();
        }
        if (rng_() % 12 == 0) p += ",";
        return p + (object ? "}" : "]");
      }
    }
  }

  // The choices all draw from this one generator, so an added or removed draw shifts the texts
  // after it for a given seed. std::shuffle's use of the generator and the order in which the
  // operands of + are evaluated are up to the toolchain, so a seed need not give the same texts
  // under another one.
  std::mt19937 rng_;
};

bool SameRequest(const RPCRequest& a, const RPCRequest& b) {
  return a.JSONRPC == b.JSONRPC && a.ID == b.ID && a.Method == b.Method && a.Params == b.Params;
}

std::string Show(const RPCRequest& r) {
  return "{" + r.JSONRPC + " | " + (r.ID ? r.ID->TypeName() + " " + r.ID->String() : std::string("no id")) + " | " +
         r.Method + " | " + r.Params + "}";
}

// The one-pass reading against the full one on random texts around the
// common shape: where it reads a text, the full reading gives the same
// request; where it does not, it leaves the request as it was. The
// request's own reading (the one pass, then the full one) answers as the
// full reading does, faults and all. 20,000 texts.
TEST(RPCRequest, CommonShapeReadsAsTheFullReading) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  // Without the variable each run draws a new seed, and the trace below adds it to the messages of
  // failed checks so that it can be set for a replay. std::stoul throws if the variable does not
  // begin with a number.
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const RPCRequest untouched{"x", JSONRPCStringID("x"), "x", "x"};
  RandomRequestText gen(seed);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = gen.Next();
    // All three start from the same filled request, so the readings must also agree on what
    // becomes of a field that the text leaves out.
    RPCRequest fast = untouched, full = untouched, own = untouched;
    const bool read = ReadCommonRequest(s, fast);
    const errors::Error full_err = UnmarshalRequestInFull(s, full);
    // A false here does not mean that the text is invalid; it may still be read in full.
    if (read) {
      ASSERT_FALSE(full_err) << "read in one pass, refused in full (" << full_err << "): " << s;
      ASSERT_TRUE(SameRequest(fast, full)) << s << "\none pass: " << Show(fast) << "\nfull:     " << Show(full);
    } else {
      ASSERT_TRUE(SameRequest(fast, untouched)) << "left changed: " << s;
    }
    const errors::Error own_err = own.UnmarshalJSON(s);
    ASSERT_EQ(own_err.Text(), full_err.Text()) << s;
    ASSERT_TRUE(SameRequest(own, full)) << s;
  }
}

// The shapes clients send are read in the one pass (with what it gives).
TEST(RPCRequest, CommonShapesReadInOnePass) {
  struct Case {
    std::string text;
    RPCRequest want;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})",
       {"2.0", JSONRPCIntID(0), "echo", R"({"v":"5"})"}},
      {R"({"method":"status","jsonrpc":"2.0","params":[],"id":"a-b"})",
       {"2.0", JSONRPCStringID("a-b"), "status", "[]"}},
      {" {\n  \"jsonrpc\": \"2.0\",\n  \"id\": -999999999999999,\n  \"method\": \"block\",\n  \"params\": {\n"
       "    \"height\": \"12\"\n  }\n}\n",
       {"2.0", JSONRPCIntID(-999999999999999), "block", "{\n    \"height\": \"12\"\n  }"}},
      {R"({"jsonrpc":"2.0","id":null,"method":"health"})", {"2.0", std::nullopt, "health", ""}},
      {R"({"jsonrpc":"2.0","id":1,"method":"broadcast_tx_sync","params":{"tx":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}})",
       {"2.0", JSONRPCIntID(1), "broadcast_tx_sync", R"({"tx":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"abci_query","params":["/store/acc/key","0A0B",null,false,-0]})",
       {"2.0", JSONRPCIntID(2), "abci_query", R"(["/store/acc/key","0A0B",null,false,-0])"}},
      {R"({})", {"", std::nullopt, "", ""}},
  };
  for (const auto& c : cases) {
    RPCRequest got;
    // The random test would still pass if the single pass turned down each text it was given;
    // requiring true here is what shows that these shapes take it.
    ASSERT_TRUE(ReadCommonRequest(c.text, got)) << c.text;
    EXPECT_TRUE(SameRequest(got, c.want)) << c.text << ": " << Show(got);
  }
}

TEST(RPCResponse, ReadsAndRejects) {
  RPCResponse r;
  ASSERT_FALSE(r.UnmarshalJSON(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"));
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Error->Error(), "RPC error -32601 - Method not found");
  EXPECT_EQ(r.ID, JSONRPCIntID(3));
  // data must be a string, error an object.
  EXPECT_TRUE(r.UnmarshalJSON(R"({"error":{"code":1,"message":"m","data":5}})"));
  EXPECT_TRUE(r.UnmarshalJSON(R"({"error":5})"));
  EXPECT_TRUE(r.UnmarshalJSON("not json"));
  EXPECT_TRUE(r.UnmarshalJSON("[]"));
}

TEST(Constructors, ErrorResponses) {
  auto e = errors::WrapPrefix("ctx", errors::Error::New("inner"));
  struct Case {
    RPCResponse resp;
    std::string want;
  };
  // RPCParseError takes no id and its text has no id key. Method not found carries no data, so
  // that key is absent, and a success built without a result writes neither result nor error.
  const Case cases[] = {
      {RPCParseError(e),
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"ctx: inner"}})"},
      {RPCInvalidRequestError(JSONRPCIntID(1), e),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request","data":"ctx: inner"}})"},
      {RPCMethodNotFoundError(JSONRPCIntID(1)),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
      {RPCInvalidParamsError(JSONRPCIntID(1), e),
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":"ctx: inner"}})"},
      {RPCInternalError(JSONRPCIntID(-1), e),
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"ctx: inner"}})"},
      {RPCServerError(JSONRPCStringID("x"), e),
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32000,"message":"Server error","data":"ctx: inner"}})"},
      {NewRPCSuccessResponse(JSONRPCIntID(2)), R"({"jsonrpc":"2.0","id":2})"},
  };
  for (const auto& c : cases) {
    auto r = c.resp.MarshalJSON();
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value, c.want);
  }
  EXPECT_EQ(RPCMethodNotFoundError(JSONRPCIntID(1)).Error->Error(), "RPC error -32601 - Method not found");
  EXPECT_EQ(RPCInternalError(JSONRPCIntID(1), e).Error->Error(), "RPC error -32603 - Internal error: ctx: inner");
}

TEST(Constructors, ParamsEncodedWithCodec) {
  amino::Codec cdc;
  NamedParams named;
  // The entries go in out of order and come out sorted by name. int64_t is written as the string
  // "5" while bool stays bare, an empty optional is null, plain bytes are base64 (1, 2, 3 is AQID)
  // and HexBytes is upper-case hex.
  named.emplace("per_page", Param::Of(int64_t{5}));
  named.emplace("page", Param::Of(true));
  named.emplace("height", Param::Of(std::optional<int64_t>{}));
  named.emplace("data", Param::Of(std::vector<uint8_t>{1, 2, 3}));
  named.emplace("hash", Param::Of(bytes::HexBytes{0xAB, 0x01}));
  named.emplace("q", Param::Of(std::string("a<b> \xE2\x80\xA8")));
  auto req = MapToRequest(cdc, JSONRPCIntID(0), "m", named);
  ASSERT_FALSE(req.err) << req.err;
  EXPECT_EQ(req.value.Params,
            R"({"data":"AQID","hash":"AB01","height":null,"page":true,"per_page":"5","q":"a\u003cb\u003e \u2028"})");
  // No parameters still give {} here and [] for an array, not the null that an empty params text
  // is written as.
  EXPECT_EQ(MapToRequest(cdc, std::nullopt, "m", {}).value.Params, "{}");

  auto arr = ArrayToRequest(cdc, JSONRPCIntID(1), "m", {Param::Of(int64_t{-1}), Param::Of(std::string("x"))});
  ASSERT_FALSE(arr.err);
  EXPECT_EQ(arr.value.Params, R"(["-1","x"])");
  EXPECT_EQ(ArrayToRequest(cdc, JSONRPCIntID(1), "m", {}).value.Params, "[]");

  auto bad = MapToRequest(cdc, JSONRPCIntID(1), "m", {{"x", Param::Raw("{oops")}});
  EXPECT_TRUE(bad.err);

  auto ok = NewRPCSuccessResponse(cdc, JSONRPCIntID(4), int64_t{9});
  EXPECT_EQ(ok.Result, R"("9")");
}

TEST(Records, TextForms) {
  auto req = NewRPCRequest(JSONRPCIntID(3), "status", "{}");
  // The params bytes { and } are 0x7B and 0x7D, shown by the request as hex and by the response
  // below as the decimal list [123 125].
  EXPECT_EQ(req.String(), "RPCRequest{3 status/7B7D}");
  RPCResponse resp{"2.0", JSONRPCIntID(3), "{}", std::nullopt};
  EXPECT_EQ(resp.String(), "RPCResponse{3 [123 125]}");
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::types
