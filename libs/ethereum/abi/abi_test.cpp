/*
 * Checks the ABI code by building call data word by word and comparing decoded values, error texts
 * and encoded bytes. The tests share one parsed description through Parsed, and Selector takes
 * method ids from it. Word, Cat and Tail assemble the bodies, so a test can place a wrong offset,
 * length or value in a chosen word. Tail relies on EncodeString, which has its own test at the
 * end.
 */
#include "libs/ethereum/abi/abi.h"

#include <gtest/gtest.h>

#include <random>

#include "libs/testsupport/testsupport.h"

namespace zyx::ethereum::abi {
namespace {

using testsupport::FromHex;
using testsupport::Hex;

// "mix" puts a string ahead of static inputs and leaves its last input unnamed. The "constant" and
// "payable" members check that unknown keys are skipped.
constexpr const char* kABI = R"([
  {"type":"function","name":"transfer","inputs":[{"name":"_to","type":"address"},{"name":"_value","type":"uint256"}],"outputs":[]},
  {"type":"function","name":"mix","inputs":[{"name":"s","type":"string"},{"name":"b","type":"bool"},{"name":"d","type":"uint8"},{"name":"","type":"address"}],"outputs":[{"name":"","type":"string"}]},
  {"type":"function","name":"none","inputs":[],"outputs":[],"stateMutability":"view","constant":true,"payable":false},
  {"type":"function","name":"encodeQueryRes","inputs":[{"name":"param","type":"string"}],"outputs":[]},
  {"type":"constructor","inputs":[],"stateMutability":"nonpayable"}
])";

std::vector<uint8_t> Word(uint64_t v) {
  std::vector<uint8_t> w(32, 0);
  // Fills from the right, low byte first, so the number ends up big-endian in the last eight
  // bytes.
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return w;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A string's length word and padded bytes: what an offset points at.
std::vector<uint8_t> Tail(std::string_view s) {
  // The offset word is dropped because a test writes its own among the head words.
  auto enc = EncodeString(s);
  return std::vector<uint8_t>(enc.begin() + 32, enc.end());
}

const ABI& Parsed() {
  // Parsed once and kept for the whole run, so Method pointers taken from it stay valid between
  // tests.
  static const ABI abi = [] {
    auto r = ABI::Parse(kABI);
    EXPECT_FALSE(r.err) << r.err.what();
    return r.value;
  }();
  return abi;
}

std::vector<uint8_t> Selector(std::string_view name) {
  const Method* m = Parsed().MethodByName(name);
  EXPECT_NE(m, nullptr) << name;
  // An unknown name fails the expectation above and yields no bytes, instead of dereferencing
  // null.
  return m ? std::vector<uint8_t>(m->id.begin(), m->id.end()) : std::vector<uint8_t>{};
}

TEST(ABI, ParsesFunctionsWithSelectors) {
  const auto& abi = Parsed();
  ASSERT_EQ(abi.Methods().size(), 4u);  // the constructor is not kept
  EXPECT_EQ(abi.Methods()[0].Sig(), "transfer(address,uint256)");
  // This is the widely known ERC-20 transfer selector, so it checks the signature text and the
  // hash against a value fixed outside this code.
  EXPECT_EQ(Hex(Selector("transfer")), "a9059cbb");
  EXPECT_EQ(abi.Methods()[1].Sig(), "mix(string,bool,uint8,address)");

  auto bad = ABI::Parse(R"([{"type":"function","name":"f","inputs":[{"name":"x","type":"tuple"}]}])");
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "unsupported arg type: tuple");
  // The first text is malformed JSON; the second is well formed but not an array.
  EXPECT_TRUE(ABI::Parse("{").err);
  EXPECT_TRUE(ABI::Parse("{}").err);
}

TEST(ABI, DecodesArgumentsByName) {
  Address to{};
  to.fill(0x11);
  auto call = Parsed().Decode(
      Cat({Selector("transfer"),
           std::vector<uint8_t>(12, 0),
           {to.begin(), to.end()},
           Word(5),
           Word(7)}));  // a word beyond the inputs is ignored
  ASSERT_FALSE(call.err) << call.err.what();
  EXPECT_EQ(call.value.method->name, "transfer");
  EXPECT_EQ(std::get<Address>(call.value.args.at("_to")), to);
  EXPECT_EQ(std::get<bigint::BigInt>(call.value.args.at("_value")), bigint::BigInt(5));

  // Dynamic string after three static words; the unnamed address is filed
  // under the empty name.
  auto mix = Parsed().Decode(Cat({Selector("mix"), Word(128), Word(1), Word(18), Word(0x42), Tail("abc")}));
  ASSERT_FALSE(mix.err) << mix.err.what();
  // Offset 128 is the four head words of 32 bytes, counted after the selector, so it lands on
  // Tail's length word.
  EXPECT_EQ(std::get<std::string>(mix.value.args.at("s")), "abc");
  EXPECT_EQ(std::get<bool>(mix.value.args.at("b")), true);
  EXPECT_EQ(std::get<uint8_t>(mix.value.args.at("d")), 18);
  EXPECT_EQ(std::get<Address>(mix.value.args.at(""))[19], 0x42);

  auto bare = Parsed().Decode(Selector("none"));
  ASSERT_FALSE(bare.err);
  EXPECT_TRUE(bare.value.args.empty());
}

TEST(ABI, RefusesBadCallData) {
  auto unknown = Parsed().Decode(FromHex("deadbeef"));
  ASSERT_TRUE(unknown.err);
  EXPECT_EQ(unknown.err.Text(), "no method with id: 0xdeadbeef");
  EXPECT_EQ(unknown.value.method, nullptr);

  const auto mix = Selector("mix");
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  // Each body breaks one rule. The three-word body fails on the string already, as offset 128
  // exceeds its 96 bytes. The 2^64 offset has a 1 in byte 23, just above the eight bytes a size
  // may use. A length of 33 at 128 passes the size limit of 192, but 32 bytes remain after it. The
  // last two carry a valid empty string, so decoding gets as far as the bool or the uint8.
  const std::vector<Case> cases = {
      {"no inputs at all", {}},
      {"a missing word", Cat({Word(128), Word(1), Word(18)})},
      {"offset past the end", Cat({Word(4096), Word(1), Word(18), Word(1)})},
      {"offset of 2^64",
       Cat({Cat({std::vector<uint8_t>(23, 0), {1}, std::vector<uint8_t>(8, 0)}), Word(1), Word(1), Word(1)})},
      {"length past the end", Cat({Word(128), Word(1), Word(18), Word(1), Word(33), Word(0)})},
      {"huge length", Cat({Word(128), Word(1), Word(18), Word(1), Word(~uint64_t{0})})},
      {"bool of 2", Cat({Word(128), Word(2), Word(18), Word(1), Tail("")})},
      {"uint8 of 256", Cat({Word(128), Word(1), Word(256), Word(1), Tail("")})},
  };
  for (const auto& c : cases) {
    auto r = Parsed().Decode(Cat({mix, c.body}));
    EXPECT_TRUE(r.err) << c.name;
    ASSERT_NE(r.value.method, nullptr) << c.name;
    EXPECT_EQ(r.value.method->name, "mix") << c.name;
    // For "bool of 2" the string was already decoded, so this shows that partial results are not
    // handed out.
    EXPECT_TRUE(r.value.args.empty()) << c.name;
  }
}

TEST(ABI, RandomCallDataGivesErrorsNotCrashes) {
  // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(53);
  const auto mix = Selector("mix");
  for (int i = 0; i < 2000; ++i) {
    // Starting with a real selector gets the random bytes past the method lookup and into the
    // argument decoding.
    std::vector<uint8_t> data = mix;
    const size_t n = rng() % 300;
    for (size_t j = 0; j < n; ++j) {
      // Mostly small bytes, so offsets and lengths sometimes point inside.
      data.push_back(rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(rng() % 3));
    }
    auto r = Parsed().Decode(data);
    if (!r.err) {
      // The four inputs of "mix" have distinct names, counting the empty one, so none overwrites
      // another.
      EXPECT_EQ(r.value.args.size(), 4u);
    }
  }
}

TEST(ABI, EncodesStringsAndWords) {
  const auto abc = EncodeString("abc");
  ASSERT_EQ(abc.size(), 96u);
  EXPECT_EQ(abc, Cat({Word(32), Word(3), Cat({{'a', 'b', 'c'}, std::vector<uint8_t>(29, 0)})}));
  EXPECT_EQ(EncodeString(""), Cat({Word(32), Word(0)}));
  // Exactly 32 bytes need no padding: 64 for the two leading words plus 32.
  EXPECT_EQ(EncodeString(std::string(32, 'x')).size(), 96u);

  auto packed = Parsed().PackString("encodeQueryRes", "abc");
  ASSERT_FALSE(packed.err);
  EXPECT_EQ(packed.value, Cat({Selector("encodeQueryRes"), abc}));
  EXPECT_TRUE(Parsed().PackString("nothing", "abc").err);
  EXPECT_TRUE(Parsed().PackString("transfer", "abc").err);

  EXPECT_EQ(EncodeWord(bigint::BigInt(0)), Word(0));
  EXPECT_EQ(EncodeWord(bigint::BigInt(18)), Word(18));
  // Bit 260 is bit 4 of the 33rd byte from the right, hence 33 bytes starting with 0x10.
  const auto wide = EncodeWord(bigint::BigInt(1) << 260);
  EXPECT_EQ(wide.size(), 33u);
  EXPECT_EQ(wide[0], 0x10);
}

}  // namespace
}  // namespace zyx::ethereum::abi
