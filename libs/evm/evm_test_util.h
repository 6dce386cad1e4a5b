// Helpers the EVM tests share.
#pragma once

#include <string>

#include "libs/ethereum/chain_config.h"
#include "libs/ethereum/common.h"
#include "libs/evm/uint256.h"

namespace zyx::evm::testing_support {

// Bytecode from its hex text.
inline ethereum::Bytes Code(const std::string& hex) {
  ethereum::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Every fork up to Istanbul from block 0, chain id 1.
inline ethereum::ChainConfig Istanbul() {
  ethereum::ChainConfig c;
  c.HomesteadBlock = c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = c.ConstantinopleBlock =
      c.PetersburgBlock = c.IstanbulBlock = 0;
  c.ChainID = Uint256(1).ToBytes32();
  return c;
}

}  // namespace zyx::evm::testing_support
