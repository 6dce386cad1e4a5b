// Arbitrary EVM code under a gas limit, as a contract anyone may deploy:
// the first two bytes pick the gas (at most 131,071, so a run stays within
// milliseconds), the third whether the rest is the code of a called
// contract or the init code of a creation. The same run twice from the same
// state gives the same answer, gas left, error, state root and logs, and
// the gas used never exceeds the limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "libs/ethereum/chain_config.h"
#include "libs/evm/evm.h"
#include "libs/evm/memstate/memstate.h"

namespace {

namespace evm = zyx::evm;

evm::Address Addr(uint8_t last) {
  evm::Address a{};
  a[0] = 0xfe;
  a[19] = last;
  return a;
}

zyx::ethereum::ChainConfig Istanbul() {
  zyx::ethereum::ChainConfig c;
  c.HomesteadBlock = c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = c.ConstantinopleBlock =
      c.PetersburgBlock = c.IstanbulBlock = 0;
  c.ChainID = evm::Uint256(1).ToBytes32();
  return c;
}

struct Outcome {
  evm::Bytes ret;
  uint64_t left = 0;
  std::string err;
  evm::Hash root{}, logs{};
};

Outcome Run(const evm::memstate::MemState& initial, bool create, const evm::Bytes& code, uint64_t gas) {
  evm::memstate::MemState st = initial;
  evm::BlockContext block;
  block.GetHash = [](uint64_t n) {
    evm::Hash h{};
    h[31] = static_cast<uint8_t>(n);
    return h;
  };
  block.Coinbase = Addr(0xcb);
  block.GasLimit = 10'000'000;
  block.BlockNumber = 7;
  block.Time = 1'600'000'000;
  block.Difficulty = evm::Uint256(1);
  evm::TxContext tx;
  tx.Origin = Addr(1);
  tx.GasPrice = evm::Uint256(1);
  static const auto* const config = new zyx::ethereum::ChainConfig(Istanbul());
  evm::EVM vm(block, tx, st, *config, {});
  Outcome out;
  if (create) {
    auto r = vm.Create(Addr(1), code, gas, evm::Uint256(5));
    out.ret = std::move(r.Ret);
    out.left = r.LeftOverGas;
    out.err = r.Err ? r.Err.Text() : "";
  } else {
    auto r = vm.Call(Addr(1), Addr(2), evm::Bytes{1, 2, 3, 4}, gas, evm::Uint256(5));
    out.ret = std::move(r.Ret);
    out.left = r.LeftOverGas;
    out.err = r.Err ? r.Err.Text() : "";
  }
  st.Finalise(true);
  out.root = st.Root();
  out.logs = st.LogsHash();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t gas = (static_cast<uint64_t>(data[0]) << 9 | static_cast<uint64_t>(data[1]) << 1) | 1;
  const bool create = data[2] % 2 == 1;
  const evm::Bytes code(data + 3, data + size);
  evm::memstate::MemState st;
  st.accounts[Addr(1)].Balance = evm::Uint256(1'000'000'000);
  if (!create) st.accounts[Addr(2)].Code = code;
  st.accounts[Addr(3)].Code = code;  // a callee the code may reach by address
  st.accounts[Addr(3)].Balance = evm::Uint256(9);
  const Outcome a = Run(st, create, code, gas);
  const Outcome b = Run(st, create, code, gas);
  ZYX_FUZZ_CHECK(a.left <= gas);
  ZYX_FUZZ_CHECK(a.ret == b.ret && a.left == b.left && a.err == b.err);
  ZYX_FUZZ_CHECK(a.root == b.root && a.logs == b.logs);
  return 0;
}
