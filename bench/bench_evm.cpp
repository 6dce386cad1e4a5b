// The interpreter's hot path: simple opcodes in a tight loop, storage and
// Keccak heavy contracts over the in-memory state, and a trivial CALL; the
// memory, calldata and context opcodes and MULMOD against simple opcodes
// timed in the same rounds.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <string>

#include "bench/ratio.h"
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

// Two codes timed in alternating rounds: each runs 4096 rounds of 16
// bodies, `body` and the anchor's `anchor`, which leave the stack the same.
// Without `others` (for opcodes of some cost) "op_ns" and "anchor_ns" are
// the times of one body each, a few stack opcodes included. With it, the
// body holds the opcode and `others` simple opcodes and the anchor
// `anchorOps` simple opcodes: "anchor_ns" is the anchor's time per opcode
// and "op_ns" the opcode's own, the body's time less its other opcodes' at
// the anchor's rate. "ratio" is op_ns over anchor_ns.
void OpAgainstAnchor(benchmark::State& state, const std::string& prefix, const std::string& body,
                     const std::string& anchor, int others = -1, int anchorOps = 0) {
  constexpr int kRounds = 4096, kBodies = 16, kLoopOps = 6;
  auto program = [&](const std::string& b) {
    std::string code = prefix + "611000" + "5b";  // PUSH2 4096, JUMPDEST
    for (int i = 0; i < kBodies; ++i) code += b;
    char dest[3];
    std::snprintf(dest, sizeof dest, "%02x", static_cast<unsigned>(prefix.size() / 2 + 3));
    return code + "6001900380" + "60" + dest + "57" + "00";  // the counter, JUMPI back; STOP
  };
  memstate::MemState st;
  Address from{}, ours{}, raw{};
  from[19] = 1;
  ours[19] = 0x42;
  raw[19] = 0x43;
  st.accounts[ours].Code = Code(program(body));
  st.accounts[raw].Code = Code(program(anchor));
  zyx::ethereum::Bytes input(64);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
  auto run = [&](const Address& to) {
    EVM vm({}, {from, 1}, st, Istanbul(), {});
    CallResult r = vm.Call(from, to, input, 100'000'000, 0);
    if (r.Err) state.SkipWithError(r.Err.what());
    benchmark::DoNotOptimize(r);
  };
  // The thread's CPU time: on a loaded machine the wall clock also counts
  // the time the thread waits for a core.
  auto cpuNs = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double tOurs = 0, tRaw = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      const double t0 = cpuNs();
      run(runOurs ? ours : raw);
      (runOurs ? tOurs : tRaw) += cpuNs() - t0;
    }
    oursFirst = !oursFirst;
  }
  const double bodies = static_cast<double>(state.iterations()) * kRounds * kBodies;
  const auto ns = [](double d) { return d; };
  double opNs = ns(tOurs) / bodies, anchorNs = ns(tRaw) / bodies;
  if (others >= 0) {
    anchorNs = ns(tRaw) / (bodies * (anchorOps + static_cast<double>(kLoopOps) / kBodies));
    opNs = (ns(tOurs) - ns(tRaw)) / bodies + (anchorOps - others) * anchorNs;
  }
  state.counters["anchor_ns"] = anchorNs;
  state.counters["op_ns"] = opNs;
  state.counters["ratio"] = anchorNs > 0 ? opNs / anchorNs : 0;
}

// Each against simple opcodes: PC POP for the context opcodes (X POP),
// PUSH1 ISZERO POP for the loads (PUSH1 X POP), PUSH1 PUSH1 ADD POP for the
// stores (PUSH1 PUSH1 X). The loop fuses a PUSH1 with the memory or call
// data access after it: those rows time the pair less a PUSH1 at the
// anchor's rate, the ...ByDup rows below the access alone.
void BM_Address(benchmark::State& state) { OpAgainstAnchor(state, "", "3050", "5850", 1, 2); }
BENCHMARK(BM_Address);
void BM_Caller(benchmark::State& state) { OpAgainstAnchor(state, "", "3350", "5850", 1, 2); }
BENCHMARK(BM_Caller);
void BM_CallValue(benchmark::State& state) { OpAgainstAnchor(state, "", "3450", "5850", 1, 2); }
BENCHMARK(BM_CallValue);
void BM_CallDataSize(benchmark::State& state) { OpAgainstAnchor(state, "", "3650", "5850", 1, 2); }
BENCHMARK(BM_CallDataSize);
void BM_CallDataLoad(benchmark::State& state) { OpAgainstAnchor(state, "", "60203550", "60201550", 2, 3); }
BENCHMARK(BM_CallDataLoad);
void BM_Mload(benchmark::State& state) { OpAgainstAnchor(state, "", "60205150", "60201550", 2, 3); }
BENCHMARK(BM_Mload);
void BM_Mstore(benchmark::State& state) { OpAgainstAnchor(state, "", "6007602052", "600760200150", 2, 4); }
BENCHMARK(BM_Mstore);
void BM_Mstore8(benchmark::State& state) { OpAgainstAnchor(state, "", "6007602053", "600760200150", 2, 4); }
BENCHMARK(BM_Mstore8);
// The same accesses at an offset the code did not push straight before
// them (a DUP of the offset, pushed once before the loop, under the
// loop's counter), which the loop does not fuse with a push: DUP2 X POP
// against DUP2 ISZERO POP, PUSH1 DUP3 X against PUSH1 DUP3 ADD POP.
void BM_CallDataLoadByDup(benchmark::State& state) { OpAgainstAnchor(state, "6020", "813550", "811550", 2, 3); }
BENCHMARK(BM_CallDataLoadByDup);
void BM_MloadByDup(benchmark::State& state) { OpAgainstAnchor(state, "6020", "815150", "811550", 2, 3); }
BENCHMARK(BM_MloadByDup);
void BM_MstoreByDup(benchmark::State& state) { OpAgainstAnchor(state, "6020", "60078252", "6007820150", 2, 4); }
BENCHMARK(BM_MstoreByDup);
void BM_Mstore8ByDup(benchmark::State& state) { OpAgainstAnchor(state, "6020", "60078253", "6007820150", 2, 4); }
BENCHMARK(BM_Mstore8ByDup);
// Pushes of an address (PUSH20) and of a whole word (PUSH32), then POP,
// against PC POP.
void BM_Push20(benchmark::State& state) {
  OpAgainstAnchor(state, "", "73" + std::string("1f2e3d4c5b6a79880716253443526170f1e2d3c4") + "50", "5850", 1, 2);
}
BENCHMARK(BM_Push20);
void BM_Push32(benchmark::State& state) {
  OpAgainstAnchor(
      state, "", "7f" + std::string("f3a5c2e19b7d4f8a6c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f47") + "50", "5850",
      1, 2);
}
BENCHMARK(BM_Push32);

// Three full-width words pushed before the loop, the modulus on top (a
// 254-bit prime): MULMOD as DUP2 DUP4 DUP6 MULMOD POP against MUL as DUP2
// DUP4 MUL POP, ADDMOD likewise against ADD.
const std::string kThreeWords =
    "7ff3a5c2e19b7d4f8a6c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f47"
    "7f9e3779b97f4a7c15f39cc0605cedc8341082276bf3a27251f86c6a11d0c18e95"
    "7f30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47";
void BM_MulModAgainstMul(benchmark::State& state) { OpAgainstAnchor(state, kThreeWords, "8183850950", "81830250"); }
BENCHMARK(BM_MulModAgainstMul);
void BM_AddModAgainstAdd(benchmark::State& state) { OpAgainstAnchor(state, kThreeWords, "8183850850", "81830150"); }
BENCHMARK(BM_AddModAgainstAdd);
// The same with both operands below the modulus, as modular arithmetic
// keeps them: their product has a quotient digit less.
const std::string kThreeReducedWords =
    "7f23a5c2e19b7d4f8a6c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f47"
    "7f1e3779b97f4a7c15f39cc0605cedc8341082276bf3a27251f86c6a11d0c18e95"
    "7f30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47";
void BM_MulModReducedAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeReducedWords, "8183850950", "81830250");
}
BENCHMARK(BM_MulModReducedAgainstMul);
// By 2^256 - 1 (not(0)), which 512-bit multiply-divide routines take
// with every product to recover its high word.
void BM_MulModByAllOnesAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(0, 132) + "7f" + std::string(64, 'f'), "8183850950", "81830250");
}
BENCHMARK(BM_MulModByAllOnesAgainstMul);
// By secp256k1's field prime, 2^256 - 2^32 - 977, whose top bit is set.
void BM_MulModByTopBitModulusAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(
      state, kThreeWords.substr(0, 132) + "7f" + std::string(48, 'f') + "fffffffefffffc2f", "8183850950", "81830250");
}
BENCHMARK(BM_MulModByTopBitModulusAgainstMul);
// By 2^96, a fixed-point scale (multiply-divide routines take the product
// modulo their denominator).
void BM_MulModByPowerOfTwoAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(0, 132) + "6c01" + std::string(24, '0'), "8183850950", "81830250");
}
BENCHMARK(BM_MulModByPowerOfTwoAgainstMul);
// By a 64-bit field's prime, 2^64 - 2^32 + 1.
void BM_MulModByOneLimbAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(0, 132) + "67ffffffff00000001", "8183850950", "81830250");
}
BENCHMARK(BM_MulModByOneLimbAgainstMul);
// By a 128-bit modulus.
void BM_MulModByTwoLimbsAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(0, 132) + "6f9e3779b97f4a7c15f39cc0605cedc834", "8183850950", "81830250");
}
BENCHMARK(BM_MulModByTwoLimbsAgainstMul);
// Each product taken from the last one's result, as modular arithmetic
// chains them: with x and n pushed before the loop, x = x * x mod n by
// DUP2 DUP4 DUP1 MULMOD SWAP3 POP against x = x * x by JUMPDEST DUP3
// DUP1 MUL SWAP3 POP; ADDMOD likewise (x = x + x mod n) against ADD.
// These time the result's way back into the stack besides the operation.
void BM_MulModChainedAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(66), "818380099250", "5b8280029250");
}
BENCHMARK(BM_MulModChainedAgainstMul);
void BM_AddModChainedAgainstAdd(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(66), "818380089250", "5b8280019250");
}
BENCHMARK(BM_AddModChainedAgainstAdd);
// DIV and MOD of a full-width word by a 128-bit one (DUP2 DUP4 DIV POP)
// against MUL of the same.
const std::string kTwoWords =
    "7ff3a5c2e19b7d4f8a6c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f47"
    "6f9e3779b97f4a7c15f39cc0605cedc834";
void BM_DivAgainstMul(benchmark::State& state) { OpAgainstAnchor(state, kTwoWords, "81830450", "81830250"); }
BENCHMARK(BM_DivAgainstMul);
void BM_ModAgainstMul(benchmark::State& state) { OpAgainstAnchor(state, kTwoWords, "81830650", "81830250"); }
BENCHMARK(BM_ModAgainstMul);
// The same by a four-limb divisor (the 254-bit prime), whose quotient is
// a single digit.
const std::string kWordAndPrime = kThreeWords.substr(0, 66) + kThreeWords.substr(132);
void BM_DivByFourLimbsAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kWordAndPrime, "81830450", "81830250");
}
BENCHMARK(BM_DivByFourLimbsAgainstMul);
void BM_ModByFourLimbsAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kWordAndPrime, "81830650", "81830250");
}
BENCHMARK(BM_ModByFourLimbsAgainstMul);
// DIV of a full-width word by 2^96, a fixed-point scale that multiply-
// divide routines take as their denominator.
void BM_DivByPowerOfTwoAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kThreeWords.substr(0, 66) + "6c01" + std::string(24, '0'), "81830450", "81830250");
}
BENCHMARK(BM_DivByPowerOfTwoAgainstMul);
// MOD of the largest word by secp256k1's prime, whose top bit is set (a
// hash reduced into the field).
void BM_ModByTopBitModulusAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(
      state, "7f" + std::string(64, 'f') + "7f" + std::string(48, 'f') + "fffffffefffffc2f", "81830650", "81830250");
}
BENCHMARK(BM_ModByTopBitModulusAgainstMul);
// Two DIVs a body by two 128-bit divisors in turn, so that each meets a
// divisor other than the last (DUP2 DUP5 DIV POP DUP3 DUP5 DIV POP),
// against MUL of the same.
void BM_DivByChangingDivisorAgainstMul(benchmark::State& state) {
  OpAgainstAnchor(state, kTwoWords + "6f8e3779b97f4a7c15f39cc0605cedc835", "8184045082840450", "8184025082840250");
}
BENCHMARK(BM_DivByChangingDivisorAgainstMul);

// MULMOD's arithmetic alone, outside the interpreter: 1,000 products each
// taken from the last one's result (x = x * y mod n, the latency a chained
// modular computation sees) against 1,000 MULs chained alike (x = x * y),
// by the 254-bit prime (below a fifth of the word) and by a modulus with
// its top bit set (secp256k1's prime). "ns" is one MULMOD's time.
void MulModFunctionAgainstMul(benchmark::State& state, const Uint256& n) {
  const Uint256 y(0x1082276bf3a27251, 0xf86c6a11d0c18e95, 0x15f39cc0605cedc8, 0x9e3779b97f4a7c15);
  Uint256 x(0x3e5b7d9f0a2c4e6b, 0x8d1f3a5c7e9b0d2f, 0x6c0e2b4d6f8a1c3e, 0xf3a5c2e19b7d4f8a), z = x;
  constexpr int kChain = 1000;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        for (int i = 0; i < kChain; ++i) x = MulMod(x, y, n);
        benchmark::DoNotOptimize(x);
      },
      [&] {
        for (int i = 0; i < kChain; ++i) {
          z = z * y;
          benchmark::DoNotOptimize(z);
        }
      });
  state.counters["ns"] = state.counters["ours_us"] * 1000.0 / kChain;
  state.counters["mul_ns"] = state.counters["raw_us"] * 1000.0 / kChain;
}
void BM_MulModFunctionAgainstMul(benchmark::State& state) {
  MulModFunctionAgainstMul(
      state, Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029));
}
BENCHMARK(BM_MulModFunctionAgainstMul);
void BM_MulModFunctionByTopBitModulusAgainstMul(benchmark::State& state) {
  MulModFunctionAgainstMul(state, Uint256(0xfffffffefffffc2f, ~0ULL, ~0ULL, ~0ULL));
}
BENCHMARK(BM_MulModFunctionByTopBitModulusAgainstMul);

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
