// The interpreter's hot path: simple opcodes in a tight loop, storage and
// Keccak heavy contracts over the in-memory state, and a trivial CALL.
#include <benchmark/benchmark.h>

#include "libs/evm/evm.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/evm/precompiles.h"

namespace {

using namespace zyx::evm;

zyx::ethereum::Bytes Code(const std::string& hex) {
  zyx::ethereum::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

zyx::ethereum::ChainConfig Istanbul() {
  zyx::ethereum::ChainConfig c;
  c.HomesteadBlock = c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = c.ConstantinopleBlock =
      c.PetersburgBlock = c.IstanbulBlock = 0;
  return c;
}

// Runs `code` once per iteration and reports gas/s and, given the number
// of opcodes a run executes, the time per opcode. The state is reverted
// after each run, outside the timing, so every run finds the same slots.
void RunProgram(benchmark::State& state, const std::string& code, uint64_t gas, uint64_t opsPerRun,
                const char* perName = "ns/op") {
  memstate::MemState st;
  Address from{}, to{};
  from[19] = 1;
  to[19] = 0x42;
  to[0] = 0x10;
  st.accounts[to].Code = Code(code);
  Address callee{};  // what BM_TrivialCall calls
  callee[19] = 3;
  callee[0] = 0x10;
  st.accounts[callee].Code = Code("00");
  uint64_t used = 0;
  for (auto _ : state) {
    int snapshot = st.Snapshot();
    EVM vm({}, {from, 1}, st, Istanbul(), {});
    CallResult r = vm.Call(from, to, {}, gas, 0);
    if (r.Err) state.SkipWithError(r.Err.what());
    used += gas - r.LeftOverGas;
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    st.RevertToSnapshot(snapshot);
    state.ResumeTiming();
  }
  state.counters["gas/s"] = benchmark::Counter(static_cast<double>(used), benchmark::Counter::kIsRate);
  if (opsPerRun)
    state.counters[perName] = benchmark::Counter(
        static_cast<double>(state.iterations() * opsPerRun), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A counter from 0x10000 down to 0: JUMPDEST PUSH1 1 SWAP1 SUB DUP1 PUSH1 4
// JUMPI, 7 opcodes a round.
void BM_TightLoop(benchmark::State& state) { RunProgram(state, "620100005b6001900380600457", 10'000'000, 65536 * 7); }
BENCHMARK(BM_TightLoop);

// The same counter adding itself into a sum: JUMPDEST PUSH1 1 SWAP1 SUB
// DUP1 DUP3 ADD SWAP2 POP DUP1 PUSH1 6 JUMPI, 12 opcodes a round.
void BM_ArithmeticLoop(benchmark::State& state) {
  RunProgram(state, "6000620100005b60019003808201915080600657", 10'000'000, 65536 * 12);
}
BENCHMARK(BM_ArithmeticLoop);

// 200 rounds of SSTORE(i, i) on fresh slots; the time is per round.
void BM_StorageHeavy(benchmark::State& state) {
  RunProgram(state, "60c85b8080556001900380600257", 10'000'000, 200, "ns/round");
}
BENCHMARK(BM_StorageHeavy);

// 2000 rounds of SHA3 over 64 bytes of memory; the time is per round.
void BM_KeccakHeavy(benchmark::State& state) {
  RunProgram(state, "6107d05b6040600020506001900380600357", 10'000'000, 2000, "ns/round");
}
BENCHMARK(BM_KeccakHeavy);

// 1000 rounds of CALL(gas, callee, 0, 0, 0, 0, 0) of an account whose code
// is a single STOP, then POP and the counter; the time is per call.
void BM_TrivialCall(benchmark::State& state) {
  const std::string callee = "1000000000000000000000000000000000000003";
  RunProgram(
      state,
      "6103e8"  // the counter
      "5b"
      "60006000600060006000"
      "73" +
          callee +
          "5af1"
          "50"                 // JUMPDEST CALL POP
          "6001900380600357",  // the counter, JUMPI to 3
      10'000'000, 1000, "ns/call");
}
BENCHMARK(BM_TrivialCall);

// What a transaction pays around its code: an EVM for the block and one
// call from outside into a STOP.
void BM_OuterCall(benchmark::State& state) {
  memstate::MemState st;
  Address from{}, callee{};
  from[19] = 1;
  callee[19] = 3;
  callee[0] = 0x10;
  st.accounts[callee].Code = Code("00");
  for (auto _ : state) {
    EVM vm({}, {from, 1}, st, Istanbul(), {});
    CallResult r = vm.Call(from, callee, {}, 100000, 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OuterCall);

// The pairing precompile on two pairs, e(P, Q) e(-P, Q) with the
// generators, which gives 1 (coordinates over i are written imaginary
// part first).
void BM_Bn254Pairing(benchmark::State& state) {
  const std::string g2 =
      "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
      "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
      "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"
      "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa";
  const std::string one = std::string(63, '0') + "1";
  const std::string two = std::string(63, '0') + "2";
  const std::string minusTwo = "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd45";
  zyx::ethereum::Bytes input = Code(one + two + g2 + one + minusTwo + g2);
  memstate::MemState st;
  EVM vm({}, {}, st, Istanbul(), {});
  Address eight{};
  eight[19] = 8;
  const Precompile* p = FindPrecompile(eight, vm.ChainRules());
  for (auto _ : state) {
    CallResult r = RunPrecompile(*p, input, 1'000'000);
    if (r.Err || r.Ret.size() != 32 || r.Ret[31] != 1) state.SkipWithError("the pairing check failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Bn254Pairing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
