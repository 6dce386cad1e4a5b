// The consensus parameters an application reads at genesis and may change
// at the end of a block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

// Declares the parameter groups and the record that gathers them. The groups come first because
// ConsensusParams holds them in std::optional, which needs complete types.
struct BlockParams {
  ZYX_PROTO_RECORD(BlockParams, "zyx.core.abci.types.BlockParams", FileDescriptorGzipped, MessageIndex,
                   (int64_t, MaxBytes, "max_bytes"),
                   (int64_t, MaxGas, "max_gas"))
};

// The duration counts nanoseconds, and it is printed even when zero, as max_age_duration:<>.
struct EvidenceParams {
  ZYX_PROTO_RECORD(EvidenceParams, "zyx.core.abci.types.EvidenceParams", FileDescriptorGzipped, MessageIndex,
                   (int64_t, MaxAgeNumBlocks, "max_age_num_blocks"),
                   (time::Duration, MaxAgeDuration, "max_age_duration"))
};

struct ValidatorParams {
  ZYX_PROTO_RECORD(ValidatorParams, "zyx.core.abci.types.ValidatorParams", FileDescriptorGzipped, MessageIndex,
                   (std::vector<std::string>, PubKeyTypes, "pub_key_types"))
};

// Each group can be absent, which differs from being present with zero values: an empty optional
// says nothing about the group, while BlockParams{} states zero limits. Check the optional before
// reading through it.
struct ConsensusParams {
  ZYX_PROTO_RECORD(ConsensusParams, "zyx.core.abci.types.ConsensusParams", FileDescriptorGzipped, MessageIndex,
                   (std::optional<BlockParams>, Block, "block"),
                   (std::optional<EvidenceParams>, Evidence, "evidence"),
                   (std::optional<ValidatorParams>, Validator, "validator"))
};

}  // namespace zyx::abci::types
