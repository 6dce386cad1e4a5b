// The request records, one per ABCI method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/abci/types/header.h"
#include "core/abci/types/params.h"
#include "core/abci/types/validator.h"

namespace zyx::abci::types {

// ---- Requests ----

struct RequestEcho {
  std::string Message{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestEcho, "zyx.core.abci.types.RequestEcho", F(&RequestEcho::Message, "Message", "message"))
  ZYX_PROTO_METHODS(RequestEcho)
  ZYX_PROTO_MESSAGE(RequestEcho, FileDescriptorGzipped, 1)
  ZYX_PROTO_GET(Message)
};

struct RequestFlush {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestFlush, "zyx.core.abci.types.RequestFlush")
  ZYX_PROTO_METHODS(RequestFlush)
  ZYX_PROTO_MESSAGE(RequestFlush, FileDescriptorGzipped, 2)
};

struct RequestInfo {
  std::string Version{};
  uint64_t BlockVersion = 0;
  uint64_t P2PVersion = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestInfo, "zyx.core.abci.types.RequestInfo", F(&RequestInfo::Version, "Version", "version"),
             F(&RequestInfo::BlockVersion, "BlockVersion", "block_version"),
             F(&RequestInfo::P2PVersion, "P2PVersion", "p2p_version"))
  ZYX_PROTO_METHODS(RequestInfo)
  ZYX_PROTO_MESSAGE(RequestInfo, FileDescriptorGzipped, 3)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(BlockVersion)
  ZYX_PROTO_GET(P2PVersion)
};

struct RequestSetOption {
  std::string Key{};
  std::string Value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestSetOption, "zyx.core.abci.types.RequestSetOption", F(&RequestSetOption::Key, "Key", "key"),
             F(&RequestSetOption::Value, "Value", "value"))
  ZYX_PROTO_METHODS(RequestSetOption)
  ZYX_PROTO_MESSAGE(RequestSetOption, FileDescriptorGzipped, 4)
  ZYX_PROTO_GET(Key)
  ZYX_PROTO_GET(Value)
};

struct RequestInitChain {
  protowire::Time Time{};
  std::string ChainId{};
  std::optional<types::ConsensusParams> ConsensusParams{};
  std::vector<ValidatorUpdate> Validators{};
  Bytes AppStateBytes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestInitChain, "zyx.core.abci.types.RequestInitChain", F(&RequestInitChain::Time, "Time", "time"),
             F(&RequestInitChain::ChainId, "ChainId", "chain_id"),
             F(&RequestInitChain::ConsensusParams, "ConsensusParams", "consensus_params"),
             F(&RequestInitChain::Validators, "Validators", "validators"),
             F(&RequestInitChain::AppStateBytes, "AppStateBytes", "app_state_bytes"))
  ZYX_PROTO_METHODS(RequestInitChain)
  ZYX_PROTO_MESSAGE(RequestInitChain, FileDescriptorGzipped, 5)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(ChainId)
  ZYX_PROTO_GET(ConsensusParams)
  ZYX_PROTO_GET(Validators)
  ZYX_PROTO_GET(AppStateBytes)
};

struct RequestQuery {
  Bytes Data{};
  std::string Path{};
  int64_t Height = 0;
  bool Prove = false;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestQuery, "zyx.core.abci.types.RequestQuery", F(&RequestQuery::Data, "Data", "data"),
             F(&RequestQuery::Path, "Path", "path"), F(&RequestQuery::Height, "Height", "height"),
             F(&RequestQuery::Prove, "Prove", "prove"))
  ZYX_PROTO_METHODS(RequestQuery)
  ZYX_PROTO_MESSAGE(RequestQuery, FileDescriptorGzipped, 6)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Path)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Prove)
};

struct RequestBeginBlock {
  Bytes Hash{};
  types::Header Header{};
  types::LastCommitInfo LastCommitInfo{};
  std::vector<Evidence> ByzantineValidators{};
  std::vector<Receipt> Receipts{};
  std::vector<std::vector<uint8_t>> Transactions{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestBeginBlock, "zyx.core.abci.types.RequestBeginBlock", F(&RequestBeginBlock::Hash, "Hash", "hash"),
             F(&RequestBeginBlock::Header, "Header", "header"),
             F(&RequestBeginBlock::LastCommitInfo, "LastCommitInfo", "last_commit_info"),
             F(&RequestBeginBlock::ByzantineValidators, "ByzantineValidators", "byzantine_validators"),
             F(&RequestBeginBlock::Receipts, "Receipts", "receipts"),
             F(&RequestBeginBlock::Transactions, "Transactions", "transactions"))
  ZYX_PROTO_METHODS(RequestBeginBlock)
  ZYX_PROTO_MESSAGE(RequestBeginBlock, FileDescriptorGzipped, 7)
  ZYX_PROTO_GET(Hash)
  ZYX_PROTO_GET(Header)
  ZYX_PROTO_GET(LastCommitInfo)
  ZYX_PROTO_GET(ByzantineValidators)
  ZYX_PROTO_GET(Receipts)
  ZYX_PROTO_GET(Transactions)
};

struct RequestCheckTx {
  Bytes Tx{};
  CheckTxType Type = CheckTxType::New;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestCheckTx, "zyx.core.abci.types.RequestCheckTx", F(&RequestCheckTx::Tx, "Tx", "tx"),
             F(&RequestCheckTx::Type, "Type", "type"))
  ZYX_PROTO_METHODS(RequestCheckTx)
  ZYX_PROTO_MESSAGE(RequestCheckTx, FileDescriptorGzipped, 8)
  ZYX_PROTO_GET(Tx)
  ZYX_PROTO_GET(Type)
};

struct RequestDeliverTx {
  Bytes Tx{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestDeliverTx, "zyx.core.abci.types.RequestDeliverTx", F(&RequestDeliverTx::Tx, "Tx", "tx"))
  ZYX_PROTO_METHODS(RequestDeliverTx)
  ZYX_PROTO_MESSAGE(RequestDeliverTx, FileDescriptorGzipped, 9)
  ZYX_PROTO_GET(Tx)
};

struct RequestEndBlock {
  int64_t Height = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestEndBlock, "zyx.core.abci.types.RequestEndBlock", F(&RequestEndBlock::Height, "Height", "height"))
  ZYX_PROTO_METHODS(RequestEndBlock)
  ZYX_PROTO_MESSAGE(RequestEndBlock, FileDescriptorGzipped, 10)
  ZYX_PROTO_GET(Height)
};

struct RequestCommit {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestCommit, "zyx.core.abci.types.RequestCommit")
  ZYX_PROTO_METHODS(RequestCommit)
  ZYX_PROTO_MESSAGE(RequestCommit, FileDescriptorGzipped, 11)
};

}  // namespace zyx::abci::types
