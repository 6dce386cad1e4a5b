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
  ZYX_RECORD(RequestEcho, "zyx.core.abci.types.RequestEcho", ZYX_F(Message, "message"))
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
  ZYX_RECORD(RequestInfo, "zyx.core.abci.types.RequestInfo", ZYX_F(Version, "version"),
             ZYX_F(BlockVersion, "block_version"),
             ZYX_F(P2PVersion, "p2p_version"))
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
  ZYX_RECORD(RequestSetOption, "zyx.core.abci.types.RequestSetOption", ZYX_F(Key, "key"),
             ZYX_F(Value, "value"))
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
  ZYX_RECORD(RequestInitChain, "zyx.core.abci.types.RequestInitChain", ZYX_F(Time, "time"),
             ZYX_F(ChainId, "chain_id"),
             ZYX_F(ConsensusParams, "consensus_params"),
             ZYX_F(Validators, "validators"),
             ZYX_F(AppStateBytes, "app_state_bytes"))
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
  ZYX_RECORD(RequestQuery, "zyx.core.abci.types.RequestQuery", ZYX_F(Data, "data"),
             ZYX_F(Path, "path"), ZYX_F(Height, "height"),
             ZYX_F(Prove, "prove"))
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
  ZYX_RECORD(RequestBeginBlock, "zyx.core.abci.types.RequestBeginBlock", ZYX_F(Hash, "hash"),
             ZYX_F(Header, "header"),
             ZYX_F(LastCommitInfo, "last_commit_info"),
             ZYX_F(ByzantineValidators, "byzantine_validators"),
             ZYX_F(Receipts, "receipts"),
             ZYX_F(Transactions, "transactions"))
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
  ZYX_RECORD(RequestCheckTx, "zyx.core.abci.types.RequestCheckTx", ZYX_F(Tx, "tx"),
             ZYX_F(Type, "type"))
  ZYX_PROTO_METHODS(RequestCheckTx)
  ZYX_PROTO_MESSAGE(RequestCheckTx, FileDescriptorGzipped, 8)
  ZYX_PROTO_GET(Tx)
  ZYX_PROTO_GET(Type)
};

struct RequestDeliverTx {
  Bytes Tx{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestDeliverTx, "zyx.core.abci.types.RequestDeliverTx", ZYX_F(Tx, "tx"))
  ZYX_PROTO_METHODS(RequestDeliverTx)
  ZYX_PROTO_MESSAGE(RequestDeliverTx, FileDescriptorGzipped, 9)
  ZYX_PROTO_GET(Tx)
};

struct RequestEndBlock {
  int64_t Height = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestEndBlock, "zyx.core.abci.types.RequestEndBlock", ZYX_F(Height, "height"))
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
