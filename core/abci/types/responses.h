// The response records, one per ABCI method. ResponseSetOption,
// ResponseCheckTx, ResponseDeliverTx, ResponseQuery and ResponseCommit also
// have their own JSON form (response_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/abci/types/event.h"
#include "core/abci/types/params.h"
#include "core/abci/types/response_json.h"
#include "core/abci/types/validator.h"
#include "libs/crypto/merkle/proof_records.h"

namespace zyx::abci::types {

// ---- Responses ----

struct ResponseException {
  std::string Error{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseException, "zyx.core.abci.types.ResponseException",
             ZYX_F(Error, "error"))
  ZYX_PROTO_METHODS(ResponseException)
  ZYX_PROTO_MESSAGE(ResponseException, FileDescriptorGzipped, 13)
  ZYX_PROTO_GET(Error)
};

struct ResponseEcho {
  std::string Message{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseEcho, "zyx.core.abci.types.ResponseEcho", ZYX_F(Message, "message"))
  ZYX_PROTO_METHODS(ResponseEcho)
  ZYX_PROTO_MESSAGE(ResponseEcho, FileDescriptorGzipped, 14)
  ZYX_PROTO_GET(Message)
};

struct ResponseFlush {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseFlush, "zyx.core.abci.types.ResponseFlush")
  ZYX_PROTO_METHODS(ResponseFlush)
  ZYX_PROTO_MESSAGE(ResponseFlush, FileDescriptorGzipped, 15)
};

struct ResponseInfo {
  std::string Data{};
  std::string Version{};
  uint64_t AppVersion = 0;
  int64_t LastBlockHeight = 0;
  Bytes LastBlockAppHash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseInfo, "zyx.core.abci.types.ResponseInfo", ZYX_F(Data, "data"),
             ZYX_F(Version, "version"),
             ZYX_F(AppVersion, "app_version"),
             ZYX_F(LastBlockHeight, "last_block_height"),
             ZYX_F(LastBlockAppHash, "last_block_app_hash"))
  ZYX_PROTO_METHODS(ResponseInfo)
  ZYX_PROTO_MESSAGE(ResponseInfo, FileDescriptorGzipped, 16)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Version)
  ZYX_PROTO_GET(AppVersion)
  ZYX_PROTO_GET(LastBlockHeight)
  ZYX_PROTO_GET(LastBlockAppHash)
};

struct ResponseSetOption {
  uint32_t Code = 0;
  std::string Log{};
  std::string Info{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseSetOption, "zyx.core.abci.types.ResponseSetOption",
             ZYX_F(Code, "code"), ZYX_F(Log, "log").Number(3),
             ZYX_F(Info, "info"))
  ZYX_PROTO_METHODS(ResponseSetOption)
  ZYX_PROTO_MESSAGE(ResponseSetOption, FileDescriptorGzipped, 17)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Info)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseSetOption)
};

struct ResponseInitChain {
  std::optional<types::ConsensusParams> ConsensusParams{};
  std::vector<ValidatorUpdate> Validators{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseInitChain, "zyx.core.abci.types.ResponseInitChain",
             ZYX_F(ConsensusParams, "consensus_params"),
             ZYX_F(Validators, "validators"))
  ZYX_PROTO_METHODS(ResponseInitChain)
  ZYX_PROTO_MESSAGE(ResponseInitChain, FileDescriptorGzipped, 18)
  ZYX_PROTO_GET(ConsensusParams)
  ZYX_PROTO_GET(Validators)
};

struct ResponseQuery {
  uint32_t Code = 0;
  std::string Log{};
  std::string Info{};
  int64_t Index = 0;
  Bytes Key{};
  Bytes Value{};
  std::optional<crypto::merkle::Proof> Proof{};
  int64_t Height = 0;
  std::string Codespace{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseQuery, "zyx.core.abci.types.ResponseQuery", ZYX_F(Code, "code"),
             ZYX_F(Log, "log").Number(3), ZYX_F(Info, "info"),
             ZYX_F(Index, "index"), ZYX_F(Key, "key"),
             ZYX_F(Value, "value"), ZYX_F(Proof, "proof"),
             ZYX_F(Height, "height"), ZYX_F(Codespace, "codespace"))
  ZYX_PROTO_METHODS(ResponseQuery)
  ZYX_PROTO_MESSAGE(ResponseQuery, FileDescriptorGzipped, 19)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Info)
  ZYX_PROTO_GET(Index)
  ZYX_PROTO_GET(Key)
  ZYX_PROTO_GET(Value)
  ZYX_PROTO_GET(Proof)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Codespace)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseQuery)
  // Success is code 0, whatever the log says.
  bool IsOK() const { return Code == 0; }
  bool IsErr() const { return Code != 0; }
};

struct ResponseBeginBlock {
  std::vector<Event> Events{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseBeginBlock, "zyx.core.abci.types.ResponseBeginBlock",
             ZYX_F(Events, "events"))
  ZYX_PROTO_METHODS(ResponseBeginBlock)
  ZYX_PROTO_MESSAGE(ResponseBeginBlock, FileDescriptorGzipped, 20)
  ZYX_PROTO_GET(Events)
};

// ResponseCheckTx and ResponseDeliverTx share their fields.
#define ZYX_ABCI_TX_RESULT(Self, full_name, index)                                                                \
  struct Self {                                                                                              \
    uint32_t Code = 0;                                                                                       \
    Bytes Data{};                                                                                              \
    std::string Log{};                                                                                         \
    std::string Info{};                                                                                        \
    int64_t GasWanted = 0;                                                                                   \
    int64_t GasUsed = 0;                                                                                     \
    std::vector<Event> Events{};                                                                               \
    std::string Codespace{};                                                                                   \
    std::vector<uint8_t> XXX_unrecognized{};                                                                   \
    ZYX_RECORD(Self, full_name, ZYX_F(Code, "code"), ZYX_F(Data, "data"),              \
               ZYX_F(Log, "log"), ZYX_F(Info, "info"),                                  \
               ZYX_F(GasWanted, "gas_wanted"), ZYX_F(GasUsed, "gas_used"),      \
               ZYX_F(Events, "events"), ZYX_F(Codespace, "codespace"))          \
    ZYX_PROTO_METHODS(Self)                                                                                  \
    ZYX_PROTO_MESSAGE(Self, FileDescriptorGzipped, index)                                                                                  \
    ZYX_PROTO_GET(Code)                                                                                  \
    ZYX_PROTO_GET(Data)                                                                                  \
    ZYX_PROTO_GET(Log)                                                                                  \
    ZYX_PROTO_GET(Info)                                                                                  \
    ZYX_PROTO_GET(GasWanted)                                                                                  \
    ZYX_PROTO_GET(GasUsed)                                                                                  \
    ZYX_PROTO_GET(Events)                                                                                  \
    ZYX_PROTO_GET(Codespace)                                                                                  \
    ZYX_ABCI_RESPONSE_JSON_METHODS(Self)                                                                     \
    bool IsOK() const { return Code == 0; }                                                                  \
    bool IsErr() const { return Code != 0; }                                                                 \
  };
ZYX_ABCI_TX_RESULT(ResponseCheckTx, "zyx.core.abci.types.ResponseCheckTx", 21)
ZYX_ABCI_TX_RESULT(ResponseDeliverTx, "zyx.core.abci.types.ResponseDeliverTx", 22)
#undef ZYX_ABCI_TX_RESULT

struct ResponseEndBlock {
  std::vector<ValidatorUpdate> ValidatorUpdates{};
  std::optional<ConsensusParams> ConsensusParamUpdates{};
  std::vector<Event> Events{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseEndBlock, "zyx.core.abci.types.ResponseEndBlock",
             ZYX_F(ValidatorUpdates, "validator_updates"),
             ZYX_F(ConsensusParamUpdates, "consensus_param_updates"),
             ZYX_F(Events, "events"))
  ZYX_PROTO_METHODS(ResponseEndBlock)
  ZYX_PROTO_MESSAGE(ResponseEndBlock, FileDescriptorGzipped, 23)
  ZYX_PROTO_GET(ValidatorUpdates)
  ZYX_PROTO_GET(ConsensusParamUpdates)
  ZYX_PROTO_GET(Events)
};

struct ResponseCommit {
  Bytes Data;  // number 2; there is no field 1
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseCommit, "zyx.core.abci.types.ResponseCommit",
             ZYX_F(Data, "data").Number(2))
  ZYX_PROTO_METHODS(ResponseCommit)
  ZYX_PROTO_MESSAGE(ResponseCommit, FileDescriptorGzipped, 24)
  ZYX_PROTO_GET(Data)
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseCommit)
};

}  // namespace zyx::abci::types
