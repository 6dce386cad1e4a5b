// The EVM's fork schedule: for each hard fork the first block it applies
// to, absent meaning never.
#pragma once

#include <cstdint>
#include <optional>

#include "libs/ethereum/common.h"

namespace zyx::ethereum {

struct ChainConfig {
  // The chain id as a 256-bit two's-complement word (what CHAINID pushes).
  Word ChainID{};

  std::optional<uint64_t> HomesteadBlock;
  std::optional<uint64_t> DAOForkBlock;
  bool DAOForkSupport = false;
  std::optional<uint64_t> EIP150Block;
  Hash EIP150Hash{};
  std::optional<uint64_t> EIP155Block;
  std::optional<uint64_t> EIP158Block;
  std::optional<uint64_t> ByzantiumBlock;
  std::optional<uint64_t> ConstantinopleBlock;
  std::optional<uint64_t> PetersburgBlock;
  std::optional<uint64_t> IstanbulBlock;
  std::optional<uint64_t> MuirGlacierBlock;
  std::optional<uint64_t> YoloV2Block;
  std::optional<uint64_t> EWASMBlock;

  bool IsHomestead(uint64_t num) const;
  bool IsEIP150(uint64_t num) const;
  bool IsEIP155(uint64_t num) const;
  bool IsEIP158(uint64_t num) const;
  bool IsByzantium(uint64_t num) const;
  bool IsConstantinople(uint64_t num) const;
  // Petersburg also counts as active where Constantinople is and no
  // Petersburg height is set.
  bool IsPetersburg(uint64_t num) const;
  bool IsIstanbul(uint64_t num) const;
  bool IsMuirGlacier(uint64_t num) const;
  bool IsYoloV2(uint64_t num) const;
  bool IsEWASM(uint64_t num) const;

  bool operator==(const ChainConfig&) const = default;
};

// The chain id word of a signed 64-bit number.
Word ChainIDWord(int64_t id);

}  // namespace zyx::ethereum
