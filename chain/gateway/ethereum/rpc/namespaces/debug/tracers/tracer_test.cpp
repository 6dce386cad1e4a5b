/*
 * Drives script tracers over tiny hex programs and checks what they return, which errors they
 * report and what they log. In most tests MustNew builds a tracer, Chain::Run attaches it to an
 * EVM for a single call, and the text or error from GetResult is compared. A few cases skip the
 * run and call CaptureState, CaptureStart or GetResult directly, to pick an input a real call
 * would not give or to end early. A CapturedLog has to be alive before the code whose log lines a
 * test reads.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"

#include <gtest/gtest.h>

#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer_test.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {
namespace {

using namespace std::chrono_literals;
using testing_support::CapturedLog;
using testing_support::Chain;

// Builds a tracer that is expected to be accepted. EXPECT_FALSE records a failure but does not end
// the test, so the pointer still goes back to the caller after an error; a test whose script might
// miss its budget asserts on it before use.
std::unique_ptr<Tracer> MustNew(const std::string& code, std::chrono::nanoseconds budget = kScriptBudget,
                                size_t cap = duktape::kDefaultHeapCap) {
  auto t = Tracer::New(code, budget, cap);
  EXPECT_FALSE(t.err) << t.err.Text();
  // The explicit move is needed: a member of a local is not moved implicitly on return, and a
  // unique_ptr cannot be copied.
  return std::move(t.value);
}

// A script whose result is `expr`, evaluated once no code has run.
std::string ResultOf(const std::string& expr) {
  // The expression is pasted into the body of result, so it can use ctx and db as well as the
  // global functions. The text that comes back is JSON, which is why string results carry their
  // own quotes.
  auto t = MustNew("{step: function() {}, fault: function() {}, result: function(ctx, db) { return " + expr + "; }}");
  // With no code at the callee the call runs no opcode, so step is never entered and the
  // expression is all that is tested.
  Chain chain("");
  auto r = chain.Run(*t);
  EXPECT_FALSE(r.err) << r.err.Text();
  return r.value;
}

TEST(Tracer, BuiltInNamesAreExactAndScriptsNeedTheirMethods) {
  CapturedLog log;
  EXPECT_FALSE(Tracer::New("callTracer").err);
  // The name differs from the built-in one by a single lower-case letter. It is then taken as
  // script source and fails there, which the logged compile message shows.
  auto bad = Tracer::New("calltracer");
  ASSERT_TRUE(bad.err);
  EXPECT_NE(log.Text().find("Failed to compile tracer"), std::string::npos);

  // The row with step: 5 fixes that a step property holding a number is accepted at construction.
  // The last two rows lack all three methods and get the message about step, so that one is
  // reported first.
  struct Case {
    const char* script;
    const char* err;  // "" when accepted
  } cases[] = {
      {"{step: function() {}, fault: function() {}, result: function() { return 1; }}", ""},
      {"{step: 5, fault: function() {}, result: function() { return 1; }}", ""},
      {"{fault: function() {}, result: function() {}}", "trace object must expose a function step()"},
      {"{step: function() {}, result: function() {}}", "trace object must expose a function fault()"},
      {"{step: function() {}, fault: function() {}}", "trace object must expose a function result()"},
      {"5", "trace object must expose a function step()"},
      {"null", "trace object must expose a function step()"},
  };
  for (const Case& c : cases) {
    auto t = Tracer::New(c.script);
    // The conditional yields a std::string, so the comparison with the const char* is by content
    // and not by pointer.
    EXPECT_EQ(t.err ? t.err.Text() : "", c.err) << c.script;
  }
}

// Byte results go through toHex to become comparable text. Addresses are 20 bytes and words 32,
// both filled from the right: '0x01ab' as an address ends in 01 ab at positions 18 and 19, so
// slice(18, 20), end excluded, gives 0x01ab. Going from word to address keeps the last 20 bytes,
// which drops the 24 ones and leaves the 40 twos. Hex without 0x, or a slice whose start lies past
// its end, comes out empty.
TEST(Tracer, GlobalFunctions) {
  struct Case {
    std::string expr, json;
  } cases[] = {
      {"toHex(slice(toAddress('0x01ab'), 18, 20))", "\"0x01ab\""},
      {"toHex('01ab')", "\"0x\""},
      {"toHex(toAddress(toWord('0x" + std::string(24, '1') + std::string(40, '2') + "')))",
       "\"0x" + std::string(40, '2') + "\""},
      {"toHex(toAddress(slice(toWord('0xaabbcc'), 29, 32)))", "\"0x" + std::string(34, '0') + "aabbcc\""},
      {"[isPrecompiled(toAddress('0x08')), isPrecompiled(toAddress('0x09')), isPrecompiled(toAddress('0x00'))]",
       "[true,false,false]"},
      {"toHex(slice(toWord('0x01'), 2, 1))", "\"0x\""},
      {"bigInt(2).pow(70).toString()", "\"1180591620717411303424\""},
      // The CREATE address of the zero sender at nonce 0.
      {"toHex(toContract(toAddress('0x00'), 0))", "\"0xbd770416a3345f91e4b34576cb804a576fa48eb1\""},
      {"toHex(toContract2(toAddress('0x00'), '0x00', '0x00'))", "\"0x4d1a2e2bb4f88f0250f26ffff098b0b30b26bf38\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultOf(c.expr), c.json) << c.expr;
}

// PUSH1 1, PUSH1 0, MSTORE, STOP: 32 bytes of memory at the STOP.
constexpr const char* kStoreOne =
    "6001600052"
    "00";

// Collects the findings in this.o, which lives on the trace object and so survives from step to
// step until result returns it. At MSTORE the stack holds the offset 0 on top of the value 1,
// hence the peeks "0" and "1" and length 2. At STOP the 32 bytes of memory hold the number 1, so
// getUint(0) is "1", while getUint(1) would need byte 32 and yields "0".
TEST(Tracer, StepObjectBoundsAndValues) {
  CapturedLog log;
  auto t = MustNew(R"({
    o: {},
    step: function(log, db) {
      var op = log.op.toString();
      if (log.getPC() === 0) { this.o.emptyPeek = log.stack.peek(0).toString(); this.o.isPush = log.op.isPush(); }
      if (op === "MSTORE") { this.o.peek = [log.stack.peek(0).toString(), log.stack.peek(1).toString(), log.stack.length()]; }
      if (op === "STOP") {
        this.o.same = toHex(log.memory.slice(4, 4));
        this.o.over = toHex(log.memory.slice(0, 64));
        this.o.word = log.memory.getUint(0).toString();
        this.o.wordOver = log.memory.getUint(1).toString();
        this.o.sliceBack = toHex(slice(log.memory.slice(0, 32), -1, 2));
        this.o.caller = toHex(log.contract.getCaller());
        this.o.depth = log.getDepth();
        this.o.num = log.op.toNumber();
      }
    },
    fault: function() {},
    result: function(ctx) { return this.o; }
  })");
  Chain chain(kStoreOne);
  auto r = chain.Run(*t);
  ASSERT_FALSE(r.err) << r.err.Text();
  // The keys appear in the order the script first assigns them: those from the first opcode, then
  // peek at MSTORE, then the ones from STOP. Reordering assignments in the script means reordering
  // this text.
  EXPECT_EQ(r.value,
            "{\"emptyPeek\":\"0\",\"isPush\":true,\"peek\":[\"0\",\"1\",2],\"same\":\"0x\",\"over\":\"0x\","
            "\"word\":\"1\",\"wordOver\":\"0\",\"sliceBack\":\"0x\",\"caller\":\"0x" +
                std::string(38, '0') + "01\",\"depth\":1,\"num\":0}");
  std::string text = log.Text();
  EXPECT_NE(text.find("Tracer accessed out of bound stack"), std::string::npos) << text;
  EXPECT_NE(text.find("Tracer accessed out of bound memory"), std::string::npos) << text;
  // 32 is the memory size at STOP; size=64 comes from slice(0, 64) and size=32 from getUint(1),
  // which reads a whole word.
  EXPECT_NE(text.find("available=32"), std::string::npos) << text;
  EXPECT_NE(text.find("size=64"), std::string::npos) << text;
  EXPECT_NE(text.find("size=32"), std::string::npos) << text;
  // memory.slice(4, 4) logs nothing: exactly the three out-of-bound reads
  // (memory.slice, memory.getUint, slice) and the stack read.
  size_t lines = 0;
  // Searching again from p + 1 moves past the match just counted. What is counted is the phrase,
  // so a message that held it twice would raise the number.
  for (size_t p = text.find("out of bound"); p != std::string::npos; p = text.find("out of bound", p + 1)) ++lines;
  EXPECT_EQ(lines, 4u) << text;
}

// The first getBalance is given a string instead of bytes and reads the zero address, not the
// address spelled in the text. The other reads take the buffers in ctx and see the sender's 1000
// wei from Chain and a nonce of 0 for the callee.
TEST(Tracer, DbReadsBuffersOnlyAndIsThereWithoutSteps) {
  auto t = MustNew(R"({
    step: function() {},
    fault: function() {},
    result: function(ctx, db) {
      return [db.getBalance("0x00000000000000000000000000000000000000cc").toString(), db.getBalance(ctx.from).toString(),
              db.exists(ctx.from), db.getNonce(ctx.to)];
    }
  })");
  Chain chain("");
  // Gives the zero address a balance found nowhere else, so that "42" in the result proves which
  // account the string argument led to.
  chain.state.accounts[::zyx::evm::Address{}].Balance = ::zyx::evm::Uint256(42);
  auto r = chain.Run(*t);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value, "[\"42\",\"1000\",true,0]");

  // With no state database at all, db is an error, not a crash.
  auto t2 = MustNew(
      "{step: function() {}, fault: function() {}, result: function(ctx, db) { return db.getNonce(ctx.from); }}");
  // GetResult is called without Chain::Run, so neither an EVM nor SetFallbackState has given this
  // tracer a state.
  auto r2 = t2->GetResult();
  ASSERT_TRUE(r2.err);
  EXPECT_NE(r2.err.Text().find("in server-side tracer function 'result'"), std::string::npos) << r2.err.Text();
}

TEST(Tracer, StepValuesWrapToThirtyTwoBits) {
  auto t = MustNew(
      "{step: function(log) { this.g = log.getGas(); }, fault: function() {}, result: function() { return this.g; }}");
  ::zyx::evm::memstate::MemState state;
  ::zyx::evm::EVM vm(::zyx::evm::BlockContext{}, ::zyx::evm::TxContext{}, state,
                     ::zyx::evm::testing_support::Istanbul(), ::zyx::evm::Config{});
  ::zyx::evm::Stack stack;
  ::zyx::evm::Memory memory;
  ::zyx::evm::Contract contract;
  // Called directly so that the gas can be chosen freely: 4294967296 + 5 keeps its low 32 bits,
  // and the script sees 5.
  t->CaptureState(vm, 0, 0x00, (uint64_t{1} << 32) + 5, 0, memory, stack, {}, contract, 1, {});
  auto r = t->GetResult();
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value, "5");
}

// Counts steps and faults, and reports whether ctx.block is missing. The count goes up before the
// throw, so the step that throws is included in n.
constexpr const char* kCountSteps =
    "{n: 0, f: 0, step: function() { this.n++; if (this.n === 3) throw new Error('boom'); },"
    " fault: function() { this.f++; }, result: function(ctx) { return [this.n, this.f, ctx.block === undefined]; }}";

TEST(Tracer, StopAndThrowingStepStillRunResult) {
  {
    auto t = MustNew(kCountSteps);
    // Stopped before the first opcode, so no step is counted, yet result still runs: the error and
    // a value come back together. The false shows that block was set even so.
    t->Stop(errors::Error::New("stopped early"));
    Chain chain(kStoreOne);
    auto r = chain.Run(*t);
    EXPECT_EQ(r.err.Text(), "stopped early");
    EXPECT_EQ(r.value, "[0,0,false]");
  }
  {
    // The third opcode throws; the REVERT after it calls no fault.
    auto t = MustNew(kCountSteps);
    // The bytes are PUSH1 1, PUSH1 2, ADD, PUSH1 0, PUSH1 0, REVERT. The throw comes at ADD, and n
    // stays at 3 because the later opcodes no longer reach step.
    Chain chain(
        "60016002016000"
        "6000fd");
    auto r = chain.Run(*t);
    EXPECT_EQ(r.err.Text(), "Error: boom    in server-side tracer function 'step'");
    EXPECT_EQ(r.value, "[3,0,false]");
    // Without the throw the same program reaches fault once.
    auto quiet = MustNew(
        "{n: 0, f: 0, step: function() { this.n++; }, fault: function(log) { this.f++; this.e = log.getError(); },"
        " result: function() { return [this.n, this.f, this.e]; }}");
    Chain again(
        "60016002016000"
        "6000fd");
    auto q = again.Run(*quiet);
    ASSERT_FALSE(q.err) << q.err.Text();
    // All six opcodes are stepped, REVERT included, and the revert then calls fault once with its
    // error text.
    EXPECT_EQ(q.value, "[6,1,\"execution reverted\"]");
  }
  {
    // A plain transfer runs no opcode: no "block".
    auto t = MustNew(kCountSteps);
    Chain chain("");
    // 5 wei out of the sender's 1000 can be paid, so the transfer succeeds and the context gets no
    // "error" either.
    auto r = chain.Run(*t, 21000, 5);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.value, "[0,0,true]");
    EXPECT_EQ(t->Context().count("block"), 0u);
    EXPECT_EQ(t->Context().count("error"), 0u);
  }
}

TEST(Tracer, EndlessScriptsAreStopped) {
  {
    // Stop from another thread interrupts a step that never returns.
    auto t = MustNew("{step: function() { while (true) {} }, fault: function() {}, result: function() { return 1; }}");
    Chain chain(kStoreOne);
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);  // the trace deadline, as the keeper's task keeps it
      t->Stop(errors::Error::New("execution timeout"));
    });
    auto r = chain.Run(*t);
    // The thread uses t by reference, so it has to finish before t is destroyed; a std::thread
    // still joinable at its destruction would also end the process.
    stopper.join();
    EXPECT_EQ(r.err.Text(), "execution timeout");
    // Only the step was cut off. The script's result still ran after the stop and gave its 1.
    EXPECT_EQ(r.value, "1");
  }
  {
    // The loop runs while the source itself is evaluated, so New is what times out. It is called
    // directly because MustNew would count the expected error as a failure.
    auto t = Tracer::New("(function() { while (true) {} })()", 30ms);
    EXPECT_EQ(t.err.Text(), "execution timeout");
  }
  {
    // The budget also covers the script's set-up, which a loaded machine
    // under the sanitizers can stretch past a few tens of milliseconds.
    auto t = MustNew("{step: function() {}, fault: function() {}, result: function() { while (true) {} }}", 500ms);
    ASSERT_NE(t, nullptr);
    Chain chain("");
    auto r = chain.Run(*t);
    EXPECT_EQ(r.err.Text(), "execution timeout");
    // Here result is the function that hangs, so unlike the stopped step above there is no value
    // to return with the error.
    EXPECT_EQ(r.value, "");
  }
}

TEST(Tracer, UnencodableResultAndHeapCapAreErrors) {
  {
    // The object refers to itself, which JSON cannot express, so the failure arises while the
    // result is encoded.
    auto t =
        MustNew("{step: function() {}, fault: function() {}, result: function() { var a = {}; a.me = a; return a; }}");
    Chain chain("");
    auto r = chain.Run(*t);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("in server-side tracer function 'result'"), std::string::npos) << r.err.Text();
    EXPECT_EQ(r.value, "");
  }
  {
    // Pushing each string keeps it reachable, so collection cannot free it. After 22 doublings the
    // kept strings alone would need 8388628 bytes, more than the cap of 8388608. The long time
    // budget lets the heap cap be hit before the clock.
    auto t = MustNew(
        "{step: function() {}, fault: function() {},"
        " result: function() { var a = [], s = 'x'; while (true) { s = s + s; a.push(s + '.'); } }}",
        std::chrono::seconds(60), size_t{8} << 20);
    Chain chain("");
    auto r = chain.Run(*t);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("in server-side tracer function 'result'"), std::string::npos) << r.err.Text();
  }
  {
    // Values with no JSON form: the encoder writes nothing, which used to
    // come back as an empty trace with no error.
    for (const char* value : {"undefined", "function() {}", "", "[].x"}) {
      // The empty entry makes a bare return, and [].x reads a property that does not exist; both
      // give undefined by another route than the literal.
      auto t = MustNew(
          std::string("{step: function() {}, fault: function() {}, result: function() { return ") + value + "; }}");
      Chain chain("");
      auto r = chain.Run(*t);
      ASSERT_TRUE(r.err) << value;
      EXPECT_EQ(r.err.Text(),
                "tracer result is not JSON (undefined, a function or a symbol)    in server-side tracer function "
                "'result'")
          << value;
      EXPECT_EQ(r.value, "") << value;
    }
  }
  {
    // Dropped without its result: the heap goes with it (ASan checks).
    auto t = MustNew("callTracer");
    Chain chain(kStoreOne);
    t->CaptureStart(chain.from, chain.to, false, {}, 100, ::zyx::evm::Uint256(1));
  }
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
