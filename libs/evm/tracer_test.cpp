/*
 * Runs short bytecode programs over an in-memory state with a tracer attached, and checks what the
 * tracer is told. One test compares the order of the hooks, written down as text, with a full
 * expected list. The others read the step logger's entries: their contents, the effect of its
 * switches and limit, and a step that runs out of gas.
 */
#include <gtest/gtest.h>

#include <string>
#include <algorithm>
#include <vector>

#include "libs/ethereum/opcodes.h"

#include "libs/evm/evm.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/evm/struct_logger.h"

namespace zyx::evm {
namespace {

using testing_support::Code;

using testing_support::Istanbul;

// Writes each hook as a short line: "start", "state PUSH1 d1", "state ADD d1 err", "fault REVERT d1", "end".
class Recorder : public Tracer {
 public:
  std::vector<std::string> events;
  void CaptureStart(const Address&, const Address&, bool create, const Bytes&, uint64_t, const Uint256&) override {
    events.push_back(create ? "start create" : "start");
  }
  void CaptureState(EVM&, uint64_t, uint8_t op, uint64_t, uint64_t, const Memory&, const Stack&, const Bytes&,
                    const Contract&, int depth, const errors::Error& err) override {
    events.push_back("state " + ethereum::OpCodeString(op) + " d" + std::to_string(depth) + (err ? " err" : ""));
  }
  void CaptureFault(EVM&, uint64_t, uint8_t op, uint64_t, uint64_t, const Memory&, const Stack&, const Contract&,
                    int depth, const errors::Error&) override {
    events.push_back("fault " + ethereum::OpCodeString(op) + " d" + std::to_string(depth));
  }
  void CaptureEnd(const Bytes&, uint64_t, std::chrono::nanoseconds, const errors::Error& err) override {
    events.push_back(err ? "end err" : "end");
  }
};

// The leading 0xcc keeps these clear of the low addresses: A(1) and A(2) would otherwise be the
// precompiled contracts 1 and 2.
Address A(uint8_t b) {
  Address a{};
  a[19] = b;
  a[0] = 0xcc;
  return a;
}

TEST(Tracer, HookOrder) {
  struct Case {
    const char* name;
    std::string code;  // at A(2); empty: a plain transfer to an empty account
    std::vector<std::string> want;
  };
  // The bytes of A(3) in hex, to follow PUSH20 (73) in the caller's code; the two must stay equal.
  const std::string callee =
      "cc000000000000000000000000000000000000"
      "03";
  // The two failures report differently. REVERT is a normal step followed by a fault, while ADD
  // with one operand is a single step that carries the error, with no fault. In the nested call
  // the inner frame shows only as depth 2: start and end come once, for the outermost call.
  const Case cases[] = {
      {"plain transfer", "", {"start", "end"}},
      {"revert",
       "60006000fd",
       {"start", "state PUSH1 d1", "state PUSH1 d1", "state REVERT d1", "fault REVERT d1", "end err"}},
      {"stack underflow", "6001 01", {"start", "state PUSH1 d1", "state ADD d1 err", "end err"}},
      {"nested call",
       "6000600060006000600073" + callee + "5af1 00",
       {"start", "state PUSH1 d1", "state PUSH1 d1", "state PUSH1 d1", "state PUSH1 d1", "state PUSH1 d1",
        "state PUSH20 d1", "state GAS d1", "state CALL d1", "state STOP d2", "state STOP d1", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memstate::MemState st;
    Address from = A(1), to = A(2);
    st.accounts[from].Balance = 1000;
    std::string code = c.code;
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    if (!code.empty()) st.accounts[to].Code = Code(code);
    // A lone STOP, which gives the nested call its one step at depth 2.
    st.accounts[A(3)].Code = Code("00");
    Recorder rec;
    Config cfg;
    cfg.Tracer = &rec;
    BlockContext block;
    EVM vm(block, {from, 1}, st, Istanbul(), cfg);
    // Only the plain transfer moves value, 5 of the sender's 1000; the other cases send none.
    vm.Call(from, to, {}, 100000, code.empty() ? 5 : 0);
    EXPECT_EQ(rec.events, c.want);
  }
}

TEST(StructLogger, RecordsStepsWithLimitAndStorageSwitch) {
  // SSTORE 2 at slot 1, SLOAD slot 1, STOP.
  const Bytes code = Code("600260015560015400");
  // Each run starts from a fresh state, so slot 1 is zero again before the SSTORE. The entries are
  // returned by value, as the logger ends with the lambda.
  auto run = [&](LogConfig cfg) {
    memstate::MemState st;
    Address from = A(1), to = A(2);
    st.accounts[to].Code = code;
    StructLogger logger(cfg);
    Config vmCfg;
    vmCfg.Tracer = &logger;
    EVM vm({}, {from, 1}, st, Istanbul(), vmCfg);
    vm.Call(from, to, {}, 100000, 0);
    return logger.StructLogs();
  };
  auto all = run({});
  // PUSH1, PUSH1, SSTORE, PUSH1, SLOAD, STOP: the SSTORE is entry 2.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].Depth, 1);
  EXPECT_EQ(all[2].Op, 0x55);
  ASSERT_TRUE(all[2].Storage.has_value());
  Hash one{}, two{};
  one[31] = 1;
  two[31] = 2;
  EXPECT_EQ((*all[2].Storage)[one], two);  // the written slot shows on the SSTORE step
  // Present but empty: the entry before the SSTORE is a copy that the later write does not reach.
  EXPECT_EQ(all[1].Storage->size(), 0u);
  ASSERT_EQ(all[2].Stack->size(), 2u);
  EXPECT_EQ((*all[2].Stack)[1], one);  // bottom first: the key is on top
  // Istanbul's price for setting a zero slot to a non-zero value.
  EXPECT_EQ(all[2].GasCost, 20000u);

  LogConfig limited;
  limited.Limit = 3;
  EXPECT_EQ(run(limited).size(), 3u);

  LogConfig noStorage;
  noStorage.DisableStorage = true;
  noStorage.DisableMemory = true;
  auto bare = run(noStorage);
  ASSERT_EQ(bare.size(), 6u);
  EXPECT_FALSE(bare[2].Storage.has_value());
  EXPECT_FALSE(bare[2].Memory.has_value());
  EXPECT_TRUE(bare[2].Stack.has_value());
}

// A step that fails its price is reported once, with the error, the gas
// before it and the price it could not pay.
TEST(StructLogger, AStepThatCannotPayShowsItsPrice) {
  memstate::MemState st;
  Address from = A(1), to = A(2);
  st.accounts[to].Code = Code(
      "640100000000"
      "51");  // MLOAD at 2^32
  StructLogger logger;
  Config vmCfg;
  vmCfg.Tracer = &logger;
  EVM vm({}, {from, 1}, st, Istanbul(), vmCfg);
  CallResult r = vm.Call(from, to, {}, 100000, 0);
  ASSERT_TRUE(r.Err.Is(ErrOutOfGas())) << r.Err.what();
  // A reference into the logger, valid while it lives and records no more steps.
  const auto& logs = logger.StructLogs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_TRUE(logs[1].Err.Is(ErrOutOfGas()));
  // The PUSH5 before it cost 3; the MLOAD's own price is not yet taken off.
  EXPECT_EQ(logs[1].Gas, 100000u - 3);
  // 3 for MLOAD and the quadratic price of 2^27 + 1 words.
  const uint64_t words = (uint64_t{1} << 27) + 1;
  // Reading 32 bytes at 2^32 needs memory up to 2^32 + 32 bytes, which is 2^27 + 1 words. The
  // price comes to 35184775266310, far above the 99997 gas left, and words * words is about 2^54,
  // so it fits 64 bits.
  EXPECT_EQ(logs[1].GasCost, 3 + 3 * words + words * words / 512);
}

}  // namespace
}  // namespace zyx::evm
