// Call data sent to the system contracts (what eth_call passes on): decoded
// against each contract's ABI, only errors come back, and each decoded text
// holds no more bytes than arrived (several arguments may point at one tail,
// so their sum may exceed the input).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "chain/x/evm/contracts/internal.h"
#include "fuzz/check.h"

namespace contracts = ::zyx::chain::evm::contracts;
namespace eth = ::zyx::ethereum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  contracts::RegisterContracts();
  const std::span<const uint8_t> input(data, size);
  for (uint16_t a : {0x100, 0x101, 0x102, 0x10}) {
    eth::Address addr{};
    addr[18] = static_cast<uint8_t>(a >> 8);
    addr[19] = static_cast<uint8_t>(a);
    const auto module = contracts::GetModuleContract(addr);
    const auto token = contracts::GetSubCoinContract(addr);
    const auto& abi = module ? *module->ABI : *token->ABI;
    if (input.size() < 4) continue;
    auto d = contracts::detail::decodeTxParams(abi, input);
    if (d.err) {
      ZYX_FUZZ_CHECK(d.value.args.empty());
      continue;
    }
    for (const auto& [name, v] : d.value.args) {
      if (const auto* s = std::get_if<std::string>(&v)) ZYX_FUZZ_CHECK(s->size() <= input.size());
    }
  }
  return 0;
}
