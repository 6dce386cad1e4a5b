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
  ZYX_PROTO_RECORD(PubKey, "zyx.core.abci.types.PubKey", FileDescriptorGzipped, MessageIndex,
                   (std::string, Type, "type"),
                   (Bytes, Data, "data"))
};

struct Validator {
  // Power: number 3; there is no field 2
  ZYX_PROTO_RECORD(Validator, "zyx.core.abci.types.Validator", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Address, "address"),
                   (int64_t, Power, "power", Num{3}))
};

struct ValidatorUpdate {
  ZYX_PROTO_RECORD(ValidatorUpdate, "zyx.core.abci.types.ValidatorUpdate", FileDescriptorGzipped, MessageIndex,
                   (types::PubKey, PubKey, "pub_key"),
                   (int64_t, Power, "power"))
};

struct VoteInfo {
  ZYX_PROTO_RECORD(VoteInfo, "zyx.core.abci.types.VoteInfo", FileDescriptorGzipped, MessageIndex,
                   (types::Validator, Validator, "validator"),
                   (bool, SignedLastBlock, "signed_last_block"))
};

struct LastCommitInfo {
  ZYX_PROTO_RECORD(LastCommitInfo, "zyx.core.abci.types.LastCommitInfo", FileDescriptorGzipped, MessageIndex,
                   (int32_t, Round, "round"),
                   (std::vector<VoteInfo>, Votes, "votes"))
};

struct Evidence {
  ZYX_PROTO_RECORD(Evidence, "zyx.core.abci.types.Evidence", FileDescriptorGzipped, MessageIndex,
                   (std::string, Type, "type"),
                   (types::Validator, Validator, "validator"),
                   (int64_t, Height, "height"),
                   (protowire::Time, Time, "time"),
                   (int64_t, TotalVotingPower, "total_voting_power"))
};

// The engine's count of the events and transactions one validator
// contributed to a block; its schema names are lower camel case.
struct Receipt {
  ZYX_PROTO_RECORD(Receipt, "zyx.core.abci.types.Receipt", FileDescriptorGzipped, MessageIndex,
                   (types::PubKey, PubKey, "pubKey"),
                   (int64_t, EventCnt, "eventCnt"),
                   (int64_t, TxCnt, "txCnt"))
};

}  // namespace zyx::abci::types
