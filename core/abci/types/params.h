// The consensus parameters an application reads at genesis and may change
// at the end of a block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

struct BlockParams {
  int64_t MaxBytes = 0;
  int64_t MaxGas = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(BlockParams, "zyx.core.abci.types.BlockParams", ZYX_F(MaxBytes, "max_bytes"),
             ZYX_F(MaxGas, "max_gas"))
  ZYX_PROTO_METHODS(BlockParams)
  ZYX_PROTO_MESSAGE(BlockParams, FileDescriptorGzipped, 26)
  ZYX_PROTO_GET(MaxBytes)
  ZYX_PROTO_GET(MaxGas)
};

struct EvidenceParams {
  int64_t MaxAgeNumBlocks = 0;
  time::Duration MaxAgeDuration{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(EvidenceParams, "zyx.core.abci.types.EvidenceParams",
             ZYX_F(MaxAgeNumBlocks, "max_age_num_blocks"),
             ZYX_F(MaxAgeDuration, "max_age_duration"))
  ZYX_PROTO_METHODS(EvidenceParams)
  ZYX_PROTO_MESSAGE(EvidenceParams, FileDescriptorGzipped, 27)
  ZYX_PROTO_GET(MaxAgeNumBlocks)
  ZYX_PROTO_GET(MaxAgeDuration)
};

struct ValidatorParams {
  std::vector<std::string> PubKeyTypes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ValidatorParams, "zyx.core.abci.types.ValidatorParams",
             ZYX_F(PubKeyTypes, "pub_key_types"))
  ZYX_PROTO_METHODS(ValidatorParams)
  ZYX_PROTO_MESSAGE(ValidatorParams, FileDescriptorGzipped, 28)
  ZYX_PROTO_GET(PubKeyTypes)
};

struct ConsensusParams {
  std::optional<BlockParams> Block{};
  std::optional<EvidenceParams> Evidence{};
  std::optional<ValidatorParams> Validator{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ConsensusParams, "zyx.core.abci.types.ConsensusParams", ZYX_F(Block, "block"),
             ZYX_F(Evidence, "evidence"),
             ZYX_F(Validator, "validator"))
  ZYX_PROTO_METHODS(ConsensusParams)
  ZYX_PROTO_MESSAGE(ConsensusParams, FileDescriptorGzipped, 25)
  ZYX_PROTO_GET(Block)
  ZYX_PROTO_GET(Evidence)
  ZYX_PROTO_GET(Validator)
};

}  // namespace zyx::abci::types
