/*
 * Checks the built-in tracer scripts in two ways: as assets found by name, and as programs run
 * over a small EVM execution. The execution checks go through RunBuiltIn, which compiles a script
 * with Tracer::New, runs it on a fresh chain holding two contracts, and parses the JSON it yields.
 * The expected counts and values follow from the bytecode in kCaller and kReverter, so a change to
 * either string means working them out again.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/assets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer_test.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {
namespace {

using testing_support::Chain;

TEST(Assets, RegistryAndLookups) {
  std::vector<std::string> names;
  for (const auto& [name, text] : Registry()) {
    names.push_back(name);
    EXPECT_FALSE(text.empty()) << name;
  }
  // Comparing vectors also pins the order in which the registry is walked: the digit in
  // 4byteTracer sorts before the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"4byteTracer", "bigramTracer", "callTracer", "evmdisTracer", "noopTracer",
                                             "opcountTracer", "prestateTracer", "trigramTracer", "unigramTracer"}));
  EXPECT_EQ(AssetNames().size(), 9u);
  EXPECT_EQ(BinTree().Children.size(), 9u);

  auto call = Asset("call_tracer.js");
  ASSERT_FALSE(call.err);
  EXPECT_EQ(call.value, Registry().at("callTracer"));
  EXPECT_EQ(Asset("call_tracer").err.Text(), "Asset call_tracer not found");
  // The message repeats the requested name as given, backslash included.
  EXPECT_EQ(Asset("x\\call_tracer.js").err.Text(), "Asset x\\call_tracer.js not found");
  auto loaded = call_tracerJs();
  ASSERT_FALSE(loaded.err);
  EXPECT_EQ(loaded.value.info.Name(), "call_tracer.js");
  EXPECT_EQ(loaded.value.info.Size(), 0);
  EXPECT_FALSE(loaded.value.info.IsDir());

  const uint8_t junk[] = {1, 2, 3};
  auto bad = bindataRead(junk, "junk.js");
  ASSERT_TRUE(bad.err);
  // rfind at position 0 is a starts-with test, so the rest of the message stays open.
  EXPECT_EQ(bad.err.Text().rfind("read \"junk.js\": ", 0), 0u) << bad.err.Text();
}

TEST(Assets, Camel) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"call_tracer", "callTracer"}, {"4byte_tracer", "4byteTracer"}, {"a_b_c", "aBC"}, {"plain", "plain"}};
  for (const Case& c : cases) EXPECT_EQ(camel(c.in), c.out) << c.in;
}

// The contract at 0x..cc reads slot 0, puts selector a9059cbb in memory and
// calls 0x..bb (which reverts) with those 4 bytes, then stops.
const char* const kCaller =
    "600054"
    "50"  // PUSH1 0, SLOAD, POP
    "63a9059cbb"
    "60e0"
    "1b"
    "600052"  // selector << 224 at memory 0
    "6000"
    "6000"
    "6004"
    "6000"
    "6000"
    "73"
    "00000000000000000000000000000000000000bb"
    "5a"
    "f1"
    "00";
// PUSH1 0, PUSH1 0, REVERT: reverts with no return data.
const char* const kReverter = "60006000fd";

// Each call makes its own tracer and chain, so no script sees another's state. Ordered JSON keeps
// the keys as the script wrote them, which the key-order check needs.
nlohmann::ordered_json RunBuiltIn(const std::string& name, uint64_t value = 5) {
  auto t = Tracer::New(name);
  EXPECT_FALSE(t.err) << t.err.Text();
  Chain chain(kCaller);
  chain.state.accounts[testing_support::Addr(0xbb)].Code = ::zyx::evm::testing_support::Code(kReverter);
  chain.state.accounts[chain.to].Storage[::zyx::evm::Hash{}] = ::zyx::evm::Hash{
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  auto r = chain.Run(*t.value, 100000, value);
  EXPECT_FALSE(r.err) << name << ": " << r.err.Text();
  return nlohmann::ordered_json::parse(r.value);
}

TEST(Assets, BuiltInScriptsOnASmallContract) {
  nlohmann::ordered_json call = RunBuiltIn("callTracer");
  EXPECT_EQ(call["type"], "CALL");
  EXPECT_EQ(call["value"], "0x5");
  ASSERT_EQ(call["calls"].size(), 1u) << call.dump();
  EXPECT_EQ(call["calls"][0]["to"], "0x00000000000000000000000000000000000000bb");
  EXPECT_EQ(call["calls"][0]["error"], "execution reverted");
  EXPECT_EQ(call["calls"][0]["input"], "0xa9059cbb");
  // Each entry's keys come in their fixed order.
  std::vector<std::string> keys;
  for (const auto& [key, v] : call["calls"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "from", "to", "value", "gas", "gasUsed", "input", "error"}));

  // kCaller runs 17 instructions up to and including STOP, and kReverter 3, so 20 in all.
  EXPECT_EQ(RunBuiltIn("opcountTracer"), 20);
  EXPECT_EQ(RunBuiltIn("noopTracer"), nlohmann::ordered_json::object());
  // The key is the selector and the number of call data bytes after it: 4 - 4 = 0.
  EXPECT_EQ(RunBuiltIn("4byteTracer"), nlohmann::ordered_json::parse(R"({"0xa9059cbb-0":1})"));
  nlohmann::ordered_json uni = RunBuiltIn("unigramTracer");
  EXPECT_EQ(uni["CALL"], 1);
  // Eight in kCaller (the slot, the shift, the memory offset and five call arguments) and two in
  // kReverter.
  EXPECT_EQ(uni["PUSH1"], 10);
  EXPECT_EQ(uni["REVERT"], 1);
  EXPECT_EQ(RunBuiltIn("bigramTracer")["PUSH1-SLOAD"], 1);
  EXPECT_EQ(RunBuiltIn("trigramTracer")["PUSH1-PUSH1-REVERT"], 1);
  nlohmann::ordered_json dis = RunBuiltIn("evmdisTracer");
  ASSERT_TRUE(dis.is_array());
  EXPECT_EQ(dis[0]["op"], 0x60);
  EXPECT_EQ(dis[0]["len"], 1);

  nlohmann::ordered_json pre = RunBuiltIn("prestateTracer");
  std::string sender = "0x0000000000000000000000000000000000000001";
  std::string contract = "0x00000000000000000000000000000000000000cc";
  EXPECT_EQ(pre[sender]["balance"], "0x3e8") << pre.dump();
  // The run sends 5 to the contract, yet 0x0 is expected: the balance from before the transfer.
  EXPECT_EQ(pre[contract]["balance"], "0x0") << pre.dump();
  EXPECT_EQ(pre[contract]["storage"]["0x0000000000000000000000000000000000000000000000000000000000000000"],
            "0x0000000000000000000000000000000000000000000000000000000000000009");
  EXPECT_TRUE(pre.contains("0x00000000000000000000000000000000000000bb"));
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
