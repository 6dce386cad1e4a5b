// The block header as the application sees it, with its version and block
// identifier.
#pragma once

#include <cstdint>
#include <string>
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

// Declares records whose fields are given as (type, member, text name) triples, which one macro
// expands into the struct body. The third entry is the name that the text form prints, so this
// record shows Block and App capitalised while the others use lower case with underscores.
// PartSetHeader sits inside BlockID, and BlockID and Version sit inside Header, all by value.
struct Version {
  ZYX_PROTO_RECORD(Version, "zyx.core.abci.types.Version", FileDescriptorGzipped, MessageIndex,
                   (uint64_t, Block, "Block"),
                   (uint64_t, App, "App"))
};

struct PartSetHeader {
  ZYX_PROTO_RECORD(PartSetHeader, "zyx.core.abci.types.PartSetHeader", FileDescriptorGzipped, MessageIndex,
                   (int32_t, Total, "total"),
                   (Bytes, Hash, "hash"))
};

struct BlockID {
  ZYX_PROTO_RECORD(BlockID, "zyx.core.abci.types.BlockID", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Hash, "hash"),
                   (PartSetHeader, PartsHeader, "parts_header"))
};

// The version type is written types::Version because the member Version hides the type's name
// inside this struct. The nested records have no absent state: an empty header still prints
// version:<> and last_block_id.
struct Header {
  ZYX_PROTO_RECORD(Header, "zyx.core.abci.types.Header", FileDescriptorGzipped, MessageIndex,
                   (types::Version, Version, "version"),
                   (std::string, ChainID, "chain_id"),
                   (int64_t, Height, "height"),
                   (protowire::Time, Time, "time"),
                   (BlockID, LastBlockId, "last_block_id"),
                   (Bytes, LastCommitHash, "last_commit_hash"),
                   (Bytes, DataHash, "data_hash"),
                   (Bytes, ValidatorsHash, "validators_hash"),
                   (Bytes, NextValidatorsHash, "next_validators_hash"),
                   (Bytes, ConsensusHash, "consensus_hash"),
                   (Bytes, AppHash, "app_hash"),
                   (Bytes, LastResultsHash, "last_results_hash"),
                   (Bytes, EvidenceHash, "evidence_hash"),
                   (Bytes, ProposerAddress, "proposer_address"))
};

}  // namespace zyx::abci::types
