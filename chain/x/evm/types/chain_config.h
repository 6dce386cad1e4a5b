// The chain's EVM fork schedule as the module keeps it among its
// parameters: a height per hard fork, negative meaning never.
#pragma once

#include <string>

#include "framework/chain-app/types/int.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/chain_config.h"
#include "libs/record/record.h"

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

  ZYX_RECORD(ChainConfig, "types.ChainConfig", F(&ChainConfig::HomesteadBlock, "HomesteadBlock", "homestead_block"),
             F(&ChainConfig::DAOForkBlock, "DAOForkBlock", "dao_fork_block"),
             F(&ChainConfig::DAOForkSupport, "DAOForkSupport", "dao_fork_support"),
             F(&ChainConfig::EIP150Block, "EIP150Block", "eip150_block"),
             F(&ChainConfig::EIP150Hash, "EIP150Hash", "eip150_hash"),
             F(&ChainConfig::EIP155Block, "EIP155Block", "eip155_block"),
             F(&ChainConfig::EIP158Block, "EIP158Block", "eip158_block"),
             F(&ChainConfig::ByzantiumBlock, "ByzantiumBlock", "byzantium_block"),
             F(&ChainConfig::ConstantinopleBlock, "ConstantinopleBlock", "constantinople_block"),
             F(&ChainConfig::PetersburgBlock, "PetersburgBlock", "petersburg_block"),
             F(&ChainConfig::IstanbulBlock, "IstanbulBlock", "istanbul_block"),
             F(&ChainConfig::MuirGlacierBlock, "MuirGlacierBlock", "muir_glacier_block"),
             F(&ChainConfig::YoloV2Block, "YoloV2Block", "yoloV2_block"),
             F(&ChainConfig::EWASMBlock, "EWASMBlock", "ewasm_block"));
};

// Every fork up to Muir Glacier at 0, DAO fork support on, the zero EIP-150
// hash, YoloV2 and eWASM at -1.
ChainConfig DefaultChainConfig();

// A chain id (or any Int) as a 256-bit two's-complement word.
ethereum::Word IntToWord(const Int& v);
// A height: absent when negative; past 2^64-1 it is a height never reached.
std::optional<uint64_t> HeightOf(const Int& v);

}  // namespace zyx::chain::evm::types
