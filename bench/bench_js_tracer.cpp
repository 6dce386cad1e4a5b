// A JavaScript tracer's cost per executed opcode: the same loop run bare,
// under the built-in opcount tracer and under the call tracer.
#include <benchmark/benchmark.h>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"
#include "libs/evm/evm.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"

namespace {

namespace tracers = zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers;
using zyx::evm::Address;

// JUMPDEST PUSH1 0 JUMP: three opcodes (12 gas) a round until the gas runs out.
constexpr uint64_t kGas = 200000;

void RunLoop(benchmark::State& state, const char* tracerName) {
  zyx::evm::memstate::MemState db;
  Address from{}, to{};
  from[19] = 1;
  to[19] = 0xcc;
  db.accounts[to].Code = zyx::evm::testing_support::Code("5b600056");
  const auto config = zyx::evm::testing_support::Istanbul();
  int64_t steps = 0;
  for (auto _ : state) {
    std::unique_ptr<tracers::Tracer> tracer;
    zyx::evm::Config cfg;
    if (tracerName != nullptr) {
      auto made = tracers::Tracer::New(tracerName);
      if (made.err) {
        state.SkipWithError(made.err.Text().c_str());
        return;
      }
      tracer = std::move(made.value);
      cfg.Tracer = tracer.get();
    }
    zyx::evm::EVM vm(zyx::evm::BlockContext{}, zyx::evm::TxContext{}, db, config, cfg);
    auto r = vm.Call(from, to, {}, kGas, zyx::evm::Uint256());
    benchmark::DoNotOptimize(r.LeftOverGas);
    if (tracer) {
      auto out = tracer->GetResult();
      benchmark::DoNotOptimize(out.value);
    }
    steps += static_cast<int64_t>(kGas / 12 * 3);  // about 12 gas a round of three opcodes
  }
  state.counters["opcodes/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void BM_LoopBare(benchmark::State& state) { RunLoop(state, nullptr); }
void BM_LoopOpcountTracer(benchmark::State& state) { RunLoop(state, "opcountTracer"); }
void BM_LoopCallTracer(benchmark::State& state) { RunLoop(state, "callTracer"); }
BENCHMARK(BM_LoopBare);
BENCHMARK(BM_LoopOpcountTracer);
BENCHMARK(BM_LoopCallTracer);

}  // namespace
