// Validators as the application sees them: keys, voting power, the last
// commit's votes, misbehaviour evidence and the engine's per-validator
// receipts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

struct PubKey {
  std::string Type{};
  Bytes Data{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(PubKey, "zyx.core.abci.types.PubKey", ZYX_F(Type, "type"),
             ZYX_F(Data, "data"))
  ZYX_PROTO_METHODS(PubKey)
  ZYX_PROTO_MESSAGE(PubKey, FileDescriptorGzipped, 38)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Data)
};

struct Validator {
  Bytes Address{};
  int64_t Power = 0;  // number 3; there is no field 2
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Validator, "zyx.core.abci.types.Validator", ZYX_F(Address, "address"),
             ZYX_F(Power, "power").Number(3))
  ZYX_PROTO_METHODS(Validator)
  ZYX_PROTO_MESSAGE(Validator, FileDescriptorGzipped, 35)
  ZYX_PROTO_GET(Address)
  ZYX_PROTO_GET(Power)
};

struct ValidatorUpdate {
  types::PubKey PubKey{};
  int64_t Power = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ValidatorUpdate, "zyx.core.abci.types.ValidatorUpdate",
             ZYX_F(PubKey, "pub_key"), ZYX_F(Power, "power"))
  ZYX_PROTO_METHODS(ValidatorUpdate)
  ZYX_PROTO_MESSAGE(ValidatorUpdate, FileDescriptorGzipped, 36)
  ZYX_PROTO_GET(PubKey)
  ZYX_PROTO_GET(Power)
};

struct VoteInfo {
  types::Validator Validator{};
  bool SignedLastBlock = false;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(VoteInfo, "zyx.core.abci.types.VoteInfo", ZYX_F(Validator, "validator"),
             ZYX_F(SignedLastBlock, "signed_last_block"))
  ZYX_PROTO_METHODS(VoteInfo)
  ZYX_PROTO_MESSAGE(VoteInfo, FileDescriptorGzipped, 37)
  ZYX_PROTO_GET(Validator)
  ZYX_PROTO_GET(SignedLastBlock)
};

struct LastCommitInfo {
  int32_t Round = 0;
  std::vector<VoteInfo> Votes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(LastCommitInfo, "zyx.core.abci.types.LastCommitInfo", ZYX_F(Round, "round"),
             ZYX_F(Votes, "votes"))
  ZYX_PROTO_METHODS(LastCommitInfo)
  ZYX_PROTO_MESSAGE(LastCommitInfo, FileDescriptorGzipped, 29)
  ZYX_PROTO_GET(Round)
  ZYX_PROTO_GET(Votes)
};

struct Evidence {
  std::string Type{};
  types::Validator Validator{};
  int64_t Height = 0;
  protowire::Time Time{};
  int64_t TotalVotingPower = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Evidence, "zyx.core.abci.types.Evidence", ZYX_F(Type, "type"),
             ZYX_F(Validator, "validator"), ZYX_F(Height, "height"),
             ZYX_F(Time, "time"),
             ZYX_F(TotalVotingPower, "total_voting_power"))
  ZYX_PROTO_METHODS(Evidence)
  ZYX_PROTO_MESSAGE(Evidence, FileDescriptorGzipped, 39)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Validator)
  ZYX_PROTO_GET(Height)
  ZYX_PROTO_GET(Time)
  ZYX_PROTO_GET(TotalVotingPower)
};

// The engine's count of the events and transactions one validator
// contributed to a block; its schema names are lower camel case.
struct Receipt {
  types::PubKey PubKey{};
  int64_t EventCnt = 0;
  int64_t TxCnt = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Receipt, "zyx.core.abci.types.Receipt", ZYX_F(PubKey, "pubKey"),
             ZYX_F(EventCnt, "eventCnt"), ZYX_F(TxCnt, "txCnt"))
  ZYX_PROTO_METHODS(Receipt)
  ZYX_PROTO_MESSAGE(Receipt, FileDescriptorGzipped, 40)
  ZYX_PROTO_GET(PubKey)
  ZYX_PROTO_GET(EventCnt)
  ZYX_PROTO_GET(TxCnt)
};

}  // namespace zyx::abci::types
