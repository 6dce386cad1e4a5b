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
  ZYX_RECORD(Version, "zyx.core.abci.types.Version", ZYX_F(Block, "Block"),
             ZYX_F(App, "App"))
  ZYX_PROTO_METHODS(Version)
  ZYX_PROTO_MESSAGE(Version, FileDescriptorGzipped, 32)
  ZYX_PROTO_GET(Block)
  ZYX_PROTO_GET(App)
};

struct PartSetHeader {
  int32_t Total = 0;
  Bytes Hash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PartSetHeader, "zyx.core.abci.types.PartSetHeader", ZYX_F(Total, "total"),
             ZYX_F(Hash, "hash"))
  ZYX_PROTO_METHODS(PartSetHeader)
  ZYX_PROTO_MESSAGE(PartSetHeader, FileDescriptorGzipped, 34)
  ZYX_PROTO_GET(Total)
  ZYX_PROTO_GET(Hash)
};

struct BlockID {
  Bytes Hash{};
  PartSetHeader PartsHeader{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(BlockID, "zyx.core.abci.types.BlockID", ZYX_F(Hash, "hash"),
             ZYX_F(PartsHeader, "parts_header"))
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
  ZYX_RECORD(Header, "zyx.core.abci.types.Header", ZYX_F(Version, "version"),
             ZYX_F(ChainID, "chain_id"), ZYX_F(Height, "height"),
             ZYX_F(Time, "time"), ZYX_F(LastBlockId, "last_block_id"),
             ZYX_F(LastCommitHash, "last_commit_hash"),
             ZYX_F(DataHash, "data_hash"),
             ZYX_F(ValidatorsHash, "validators_hash"),
             ZYX_F(NextValidatorsHash, "next_validators_hash"),
             ZYX_F(ConsensusHash, "consensus_hash"), ZYX_F(AppHash, "app_hash"),
             ZYX_F(LastResultsHash, "last_results_hash"),
             ZYX_F(EvidenceHash, "evidence_hash"),
             ZYX_F(ProposerAddress, "proposer_address"))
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
