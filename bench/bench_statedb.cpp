// The EVM state database over in-memory stores and the real account
// keeper: one transfer's state work (load both accounts, two balance
// changes, finalise), 1000 slot writes each read back, and one whole
// state transition of a call that logs.
#include <benchmark/benchmark.h>

#include "chain/gateway/ethereum/evm/bytecode_test.h"
#include "chain/gateway/ethereum/evm/state_transition.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "framework/chain-app/store/types/gas.h"

namespace {

using namespace zyx::chain::gateway::ethereum::evm;
using namespace zyx::chain::gateway::ethereum::evm::testing_support;

void BM_Transfer(benchmark::State& state) {
  StateEnv env;
  env.PutAccount(Addr(1), 1'000'000'000'000);
  env.PutAccount(Addr(2), 1);
  for (auto _ : state) {
    (void)env.db->Reset({});  // the accounts are loaded from the store again
    env.db->SubBalance(Addr(1), U(3));
    env.db->AddBalance(Addr(2), U(3));
    env.db->Finalise(true);
  }
}
BENCHMARK(BM_Transfer);

void BM_SetGetState1000(benchmark::State& state) {
  StateEnv env;
  env.PutAccount(Addr(1), 1);
  uint64_t round = 1;
  for (auto _ : state) {
    (void)env.db->Reset({});
    for (uint32_t i = 0; i < 1000; ++i) {
      eth::Hash key{};
      key[28] = static_cast<uint8_t>(i >> 24);
      key[29] = static_cast<uint8_t>(i >> 16);
      key[30] = static_cast<uint8_t>(i >> 8);
      key[31] = static_cast<uint8_t>(i);
      eth::Hash value{};
      value[0] = static_cast<uint8_t>(round);
      value[31] = static_cast<uint8_t>(i | 1);
      env.db->SetState(Addr(1), key, value);
      benchmark::DoNotOptimize(env.db->GetState(Addr(1), key));
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SetGetState1000);

// Intrinsic gas, the EVM run with one LOG1, the gas charges, the refund and
// the finalisation.
void BM_TransitionCallWithLog(benchmark::State& state) {
  StateEnv env;
  env.ctx = env.ctx.WithGasMeter(zyx::sdk::store::types::NewInfiniteGasMeter());
  env.db->WithContext(env.ctx);
  env.PutAccount(Addr(1), 1'000'000'000'000);
  env.PutAccount(Addr(2));
  env.db->SetCode(Addr(2), LogRuntime());
  (void)env.db->Commit(true);
  StateTransition t;
  t.Recipient = Addr(2);
  t.GasLimit = 100000;
  t.Price = zyx::sdk::types::BigInteger(1);
  t.ChainID = zyx::sdk::types::BigInteger(8);
  t.Csdb = env.db;
  t.THash = H(7);
  t.Sender = Addr(1);
  for (auto _ : state) {
    env.db->DeleteLogs(t.THash);  // one log list, not a growing one
    env.db->Prepare(t.THash, H(9), 0);
    auto out = t.TransitionCSDB(env.ctx, false, "zyx");
    if (out.vmerr) state.SkipWithError(out.vmerr.Text().c_str());
    benchmark::DoNotOptimize(out.res.Data);
  }
}
BENCHMARK(BM_TransitionCallWithLog);

}  // namespace
