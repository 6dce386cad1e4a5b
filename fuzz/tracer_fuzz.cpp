// A JavaScript tracer script as a debug_traceTransaction caller sends it,
// run over a short fixed program (a store, a log, an addition, a failing
// jump) with a heap cap of 16 MB and a budget of 100 ms per step: a script
// that does not compile or lacks a method is refused, one that throws,
// runs too long or returns no JSON fails with an error, and any text the
// result has is one valid JSON value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"
#include "fuzz/check.h"
#include "libs/ethereum/chain_config.h"
#include "libs/evm/evm.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/json/json.h"

namespace {

namespace evm = zyx::evm;
namespace tracers = zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers;

evm::Address Addr(uint8_t last) {
  evm::Address a{};
  a[19] = last;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // longer scripts only cost more of the same
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  auto t = tracers::Tracer::New(script, std::chrono::milliseconds(100), size_t{16} << 20);
  if (t.err) return 0;
  evm::memstate::MemState st;
  st.accounts[Addr(1)].Balance = evm::Uint256(1'000'000);
  // PUSH1 7 PUSH1 0 SSTORE; PUSH1 0 PUSH1 0 LOG0; PUSH1 1 PUSH1 2 ADD; PUSH1 99 JUMP
  st.accounts[Addr(2)].Code = {
      0x60, 0x07, 0x60, 0x00, 0x55, 0x60, 0x00, 0x60, 0x00, 0xa0, 0x60, 0x01, 0x60, 0x02, 0x01, 0x60, 0x63, 0x56};
  zyx::ethereum::ChainConfig cfg;
  cfg.HomesteadBlock = cfg.EIP150Block = cfg.EIP155Block = cfg.EIP158Block = cfg.ByzantiumBlock =
      cfg.ConstantinopleBlock = cfg.PetersburgBlock = cfg.IstanbulBlock = 0;
  cfg.ChainID = evm::Uint256(1).ToBytes32();
  evm::BlockContext block;
  block.GetHash = [](uint64_t) { return evm::Hash{}; };
  block.GasLimit = 1'000'000;
  block.BlockNumber = 3;
  evm::TxContext tx;
  tx.Origin = Addr(1);
  evm::Config vmcfg;
  vmcfg.Tracer = t.value.get();
  t.value->SetFallbackState(&st);
  {
    evm::EVM vm(block, tx, st, cfg, vmcfg);
    static_cast<void>(vm.Call(Addr(1), Addr(2), {}, 100000, evm::Uint256(0)));
  }
  auto result = t.value->GetResult();
  // A failed step leaves the result's text beside its error; a failed or
  // empty result leaves only the error.
  if (result.value.empty()) {
    ZYX_FUZZ_CHECK(result.err);
    return 0;
  }
  ZYX_FUZZ_CHECK(zyx::json::Valid(result.value));
  return 0;
}
