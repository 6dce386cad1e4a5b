/*
 * Answers whether a fork applies at a block height by comparing it with the configured first
 * block, and builds chain id words.
 */
#include "libs/ethereum/chain_config.h"

namespace zyx::ethereum {
namespace {

// The fork block itself counts as active, and a fork at 0 is active from the start, unlike an
// absent one.
bool Active(const std::optional<uint64_t>& fork, uint64_t num) { return fork.has_value() && *fork <= num; }

}  // namespace

bool ChainConfig::IsHomestead(uint64_t num) const { return Active(HomesteadBlock, num); }
bool ChainConfig::IsEIP150(uint64_t num) const { return Active(EIP150Block, num); }
bool ChainConfig::IsEIP155(uint64_t num) const { return Active(EIP155Block, num); }
bool ChainConfig::IsEIP158(uint64_t num) const { return Active(EIP158Block, num); }
bool ChainConfig::IsByzantium(uint64_t num) const { return Active(ByzantiumBlock, num); }
bool ChainConfig::IsConstantinople(uint64_t num) const { return Active(ConstantinopleBlock, num); }
bool ChainConfig::IsPetersburg(uint64_t num) const {
  // With Constantinople at 100 and Petersburg unset, block 150 is active; setting Petersburg to
  // 200 makes it inactive.
  return Active(PetersburgBlock, num) || (!PetersburgBlock && Active(ConstantinopleBlock, num));
}
bool ChainConfig::IsIstanbul(uint64_t num) const { return Active(IstanbulBlock, num); }
bool ChainConfig::IsMuirGlacier(uint64_t num) const { return Active(MuirGlacierBlock, num); }
bool ChainConfig::IsYoloV2(uint64_t num) const { return Active(YoloV2Block, num); }
bool ChainConfig::IsEWASM(uint64_t num) const { return Active(EWASMBlock, num); }

Word ChainIDWord(int64_t id) {
  Word w{};
  const uint64_t u = static_cast<uint64_t>(id);
  // Sign extension: -1 becomes 32 bytes of 0xff, while 1 is zeros ending in 0x01.
  const uint8_t fill = id < 0 ? 0xff : 0x00;
  for (size_t i = 0; i < 24; ++i) w[i] = fill;
  for (size_t i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(u >> (8 * i));
  return w;
}

}  // namespace zyx::ethereum
