// The BN254 precompiles (6 add, 7 mul, 8 pairing on two pairs) against
// their first implementation (the test oracle) and, as the anchor, one
// libsodium Ed25519 verification, all three in alternating rounds of one
// benchmark. Goals: add and mul at 50 Mgas/s or more, the two-pair pairing
// in 2 ms or less.
//
// Counters: ours_us / before_us / anchor_us per call, Mgas_s and
// before_Mgas_s at the Istanbul prices, speedup (before over ours) and
// vs_anchor (ours over one verification).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <string>

#include "libs/evm/evm.h"
#include "libs/evm/precompiles.h"
#include "libs/testsupport/bn254oracle/bn254oracle.h"

namespace {

using namespace zyx::evm;
using Clock = std::chrono::steady_clock;

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const Precompile& At(uint8_t n) {
  Rules r;
  r.IsHomestead = r.IsEIP150 = r.IsEIP155 = r.IsEIP158 = r.IsByzantium = r.IsConstantinople = r.IsPetersburg =
      r.IsIstanbul = true;
  Address a{};
  a[19] = n;
  return *FindPrecompile(a, r);
}

struct Verification {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  std::array<uint8_t, crypto_sign_BYTES> sig;
  std::array<uint8_t, 100> msg{};
  Verification() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
  }
  bool operator()() const { return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0; }
};

// Ours, the oracle and the anchor once per iteration, the order rotating.
void Compare(benchmark::State& state, uint8_t address, zyx::errors::Result<Bytes> (*before)(const Bytes&),
             const Bytes& input) {
  const Precompile& p = At(address);
  const uint64_t gas = p.RequiredGas(input);
  const Bytes want = before(input).value;
  const Verification verify;
  Clock::duration t[3]{};
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int which = (first + k) % 3;
      const auto t0 = Clock::now();
      if (which == 0) {
        CallResult r = RunPrecompile(p, input, gas);
        if (r.Err || r.Ret != want) state.SkipWithError("ours differs from the first implementation");
        benchmark::DoNotOptimize(r);
      } else if (which == 1) {
        auto r = before(input);
        benchmark::DoNotOptimize(r);
      } else if (!verify()) {
        state.SkipWithError("the anchor's signature does not verify");
      }
      t[which] += Clock::now() - t0;
    }
    first = (first + 1) % 3;
  }
  const double n = static_cast<double>(state.iterations());
  const auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["ours_us"] = us(t[0]);
  state.counters["before_us"] = us(t[1]);
  state.counters["anchor_us"] = us(t[2]);
  state.counters["Mgas_s"] = static_cast<double>(gas) / us(t[0]);
  state.counters["before_Mgas_s"] = static_cast<double>(gas) / us(t[1]);
  state.counters["speedup"] = us(t[1]) / us(t[0]);
  state.counters["vs_anchor"] = us(t[0]) / us(t[2]);
}

// The generator of G1, its double, and the generator of G2.
const std::string kG1 = std::string(63, '0') + "1" + std::string(63, '0') + "2";
const std::string kG1x2 =
    "030644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3"
    "15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4";
const std::string kG2 =
    "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
    "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
    "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"
    "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa";

void BM_Bn254Add(benchmark::State& state) { Compare(state, 6, bn254oracle::Add, Hex(kG1 + kG1x2)); }
BENCHMARK(BM_Bn254Add);

// A full-width scalar: the cost of a multiple does not depend on its bits
// beyond their count.
void BM_Bn254Mul(benchmark::State& state) {
  Compare(state, 7, bn254oracle::Mul, Hex(kG1x2 + "2bd3e6d0f3b142924f5ca7b49ce5b9d54c4703d7ae5648e61d02268b1a0a9fb7"));
}
BENCHMARK(BM_Bn254Mul);

// e(P, Q) e(-P, Q), which is 1.
void BM_Bn254Pairing(benchmark::State& state) {
  const std::string minusTwo = "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd45";
  const std::string one = std::string(63, '0') + "1";
  Compare(state, 8, bn254oracle::Pairing, Hex(kG1 + kG2 + one + minusTwo + kG2));
}
BENCHMARK(BM_Bn254Pairing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
