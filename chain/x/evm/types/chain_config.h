// The chain's EVM fork schedule as the module keeps it among its
// parameters: a height per hard fork, negative meaning never.
#pragma once

#include <string>

#include "framework/chain-app/types/int.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/chain_config.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::chain::evm::types {

using sdk::types::Int;

struct ChainConfig {
  Int HomesteadBlock;
  Int DAOForkBlock;
  bool DAOForkSupport = false;
  Int EIP150Block;
  std::string EIP150Hash;
  Int EIP155Block;
  Int EIP158Block;
  Int ByzantiumBlock;
  Int ConstantinopleBlock;
  Int PetersburgBlock;
  Int IstanbulBlock;
  Int MuirGlacierBlock;
  Int YoloV2Block;
  Int EWASMBlock;

  // Every height set: an unset one (a key missing from the JSON) fails
  // with ErrInvalidChainConfig naming the field; a non-empty all-blank
  // EIP-150 hash fails with "hash cannot be blank". Negative heights pass.
  errors::Error Validate() const;
  // The EVM's schedule for the chain id: negative heights never apply, the
  // EIP-150 hash is read leniently. Expects a validated record.
  ethereum::ChainConfig EthereumConfig(const Int& chain_id) const;
  // Not negative; no height is compared.
  bool IsHomestead() const;
  bool IsIstanbul() const;
  // The YAML text (empty when a height is unset).
  std::string String() const;

  ZYX_RECORD(ChainConfig, "types.ChainConfig", ZYX_F(HomesteadBlock, "homestead_block"),
             ZYX_F(DAOForkBlock, "dao_fork_block"), ZYX_F(DAOForkSupport, "dao_fork_support"),
             ZYX_F(EIP150Block, "eip150_block"), ZYX_F(EIP150Hash, "eip150_hash"), ZYX_F(EIP155Block, "eip155_block"),
             ZYX_F(EIP158Block, "eip158_block"), ZYX_F(ByzantiumBlock, "byzantium_block"),
             ZYX_F(ConstantinopleBlock, "constantinople_block"), ZYX_F(PetersburgBlock, "petersburg_block"),
             ZYX_F(IstanbulBlock, "istanbul_block"), ZYX_F(MuirGlacierBlock, "muir_glacier_block"),
             ZYX_F(YoloV2Block, "yoloV2_block"), ZYX_F(EWASMBlock, "ewasm_block"));
  ZYX_AMINO_OUT_OF_LINE(ChainConfig);
};

// Every fork up to Muir Glacier at 0, DAO fork support on, the zero EIP-150
// hash, YoloV2 and eWASM at -1.
ChainConfig DefaultChainConfig();

// A chain id (or any Int) as a 256-bit two's-complement word.
ethereum::Word IntToWord(const Int& v);
// A height: absent when negative; past 2^64-1 it is a height never reached.
std::optional<uint64_t> HeightOf(const Int& v);

}  // namespace zyx::chain::evm::types
