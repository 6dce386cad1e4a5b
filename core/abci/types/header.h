// The block header as the application sees it, with its version and block
// identifier.
#pragma once

#include <cstdint>
#include <string>
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

struct Version {
  uint64_t Block = 0;
  uint64_t App = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Version, "zyx.core.abci.types.Version", F(&Version::Block, "Block", "Block"),
             F(&Version::App, "App", "App"))
  ZYX_PROTO_METHODS(Version)
  ZYX_PROTO_MESSAGE(Version, FileDescriptorGzipped, 32)
  ZYX_PROTO_GET(Block)
  ZYX_PROTO_GET(App)
};

struct PartSetHeader {
  int32_t Total = 0;
  Bytes Hash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PartSetHeader, "zyx.core.abci.types.PartSetHeader", F(&PartSetHeader::Total, "Total", "total"),
             F(&PartSetHeader::Hash, "Hash", "hash"))
  ZYX_PROTO_METHODS(PartSetHeader)
  ZYX_PROTO_MESSAGE(PartSetHeader, FileDescriptorGzipped, 34)
  ZYX_PROTO_GET(Total)
  ZYX_PROTO_GET(Hash)
};

struct BlockID {
  Bytes Hash{};
  PartSetHeader PartsHeader{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(BlockID, "zyx.core.abci.types.BlockID", F(&BlockID::Hash, "Hash", "hash"),
             F(&BlockID::PartsHeader, "PartsHeader", "parts_header"))
  ZYX_PROTO_METHODS(BlockID)
  ZYX_PROTO_MESSAGE(BlockID, FileDescriptorGzipped, 33)
  ZYX_PROTO_GET(Hash)
  ZYX_PROTO_GET(PartsHeader)
};

struct Header {
  types::Version Version{};
  std::string ChainID{};
  int64_t Height = 0;
  protowire::Time Time{};
  BlockID LastBlockId{};
  Bytes LastCommitHash{};
  Bytes DataHash{};
  Bytes ValidatorsHash{};
  Bytes NextValidatorsHash{};
  Bytes ConsensusHash{};
  Bytes AppHash{};
  Bytes LastResultsHash{};
  Bytes EvidenceHash{};
  Bytes ProposerAddress{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Header, "zyx.core.abci.types.Header", F(&Header::Version, "Version", "version"),
             F(&Header::ChainID, "ChainID", "chain_id"), F(&Header::Height, "Height", "height"),
             F(&Header::Time, "Time", "time"), F(&Header::LastBlockId, "LastBlockId", "last_block_id"),
             F(&Header::LastCommitHash, "LastCommitHash", "last_commit_hash"),
             F(&Header::DataHash, "DataHash", "data_hash"),
             F(&Header::ValidatorsHash, "ValidatorsHash", "validators_hash"),
             F(&Header::NextValidatorsHash, "NextValidatorsHash", "next_validators_hash"),
             F(&Header::ConsensusHash, "ConsensusHash", "consensus_hash"), F(&Header::AppHash, "AppHash", "app_hash"),
             F(&Header::LastResultsHash, "LastResultsHash", "last_results_hash"),
             F(&Header::EvidenceHash, "EvidenceHash", "evidence_hash"),
             F(&Header::ProposerAddress, "ProposerAddress", "proposer_address"))
  ZYX_PROTO_METHODS(Header)
  ZYX_PROTO_MESSAGE(Header, FileDescriptorGzipped, 31)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(ChainID)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(LastBlockId)
  ZYX_PROTO_GET(LastCommitHash)
  ZYX_PROTO_GET(DataHash)
  ZYX_PROTO_GET(ValidatorsHash)
  ZYX_PROTO_GET(NextValidatorsHash)
  ZYX_PROTO_GET(ConsensusHash)
  ZYX_PROTO_GET(AppHash)
  ZYX_PROTO_GET(LastResultsHash)
  ZYX_PROTO_GET(EvidenceHash)
  ZYX_PROTO_GET(ProposerAddress)
};

}  // namespace zyx::abci::types
