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
  ZYX_PROTO_RECORD(RequestEcho, "zyx.core.abci.types.RequestEcho", FileDescriptorGzipped, MessageIndex,
                   (std::string, Message, "message"))
};

// Has no fields, so its proto3 encoding is zero bytes. It is still a type of its own, with its own
// name and place in the schema.
struct RequestFlush {
  ZYX_PROTO_RECORD(RequestFlush, "zyx.core.abci.types.RequestFlush", FileDescriptorGzipped, MessageIndex)
};

struct RequestInfo {
  ZYX_PROTO_RECORD(RequestInfo, "zyx.core.abci.types.RequestInfo", FileDescriptorGzipped, MessageIndex,
                   (std::string, Version, "version"),
                   (uint64_t, BlockVersion, "block_version"),
                   (uint64_t, P2PVersion, "p2p_version"))
};

// Key and Value are proto strings, which proto3 expects to hold UTF-8. Binary content belongs in a
// Bytes field, such as Data in RequestQuery.
struct RequestSetOption {
  ZYX_PROTO_RECORD(RequestSetOption, "zyx.core.abci.types.RequestSetOption", FileDescriptorGzipped, MessageIndex,
                   (std::string, Key, "key"),
                   (std::string, Value, "value"))
};

// The optional keeps absent consensus parameters apart from present ones that are all zero. The
// types:: qualifier is needed because the member has the same name as its type, and inside the
// struct the plain name would mean the member.
struct RequestInitChain {
  ZYX_PROTO_RECORD(RequestInitChain, "zyx.core.abci.types.RequestInitChain", FileDescriptorGzipped, MessageIndex,
                   (protowire::Time, Time, "time"),
                   (std::string, ChainId, "chain_id"),
                   (std::optional<types::ConsensusParams>, ConsensusParams, "consensus_params"),
                   (std::vector<ValidatorUpdate>, Validators, "validators"),
                   (Bytes, AppStateBytes, "app_state_bytes"))
};

// Data is Bytes, which can be unset as well as empty; Path is a plain string, where the two look
// the same.
struct RequestQuery {
  ZYX_PROTO_RECORD(RequestQuery, "zyx.core.abci.types.RequestQuery", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Data, "data"),
                   (std::string, Path, "path"),
                   (int64_t, Height, "height"),
                   (bool, Prove, "prove"))
};

// Header and LastCommitInfo are held by value, so code can read them without a presence check,
// unlike the optional ConsensusParams in RequestInitChain. Transactions holds plain byte vectors,
// so an element can be empty but not unset, as a Bytes field can.
struct RequestBeginBlock {
  ZYX_PROTO_RECORD(RequestBeginBlock, "zyx.core.abci.types.RequestBeginBlock", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Hash, "hash"),
                   (types::Header, Header, "header"),
                   (types::LastCommitInfo, LastCommitInfo, "last_commit_info"),
                   (std::vector<Evidence>, ByzantineValidators, "byzantine_validators"),
                   (std::vector<Receipt>, Receipts, "receipts"),
                   (std::vector<std::vector<uint8_t>>, Transactions, "transactions"))
};

// Type is New (0) or Recheck (1). Proto3 reads a missing enum field as 0, so a request that leaves
// it out counts as New.
struct RequestCheckTx {
  ZYX_PROTO_RECORD(RequestCheckTx, "zyx.core.abci.types.RequestCheckTx", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Tx, "tx"),
                   (CheckTxType, Type, "type"))
};

// Unlike RequestCheckTx, it carries no type: the transaction bytes are the whole request.
struct RequestDeliverTx {
  ZYX_PROTO_RECORD(RequestDeliverTx, "zyx.core.abci.types.RequestDeliverTx", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Tx, "tx"))
};

struct RequestEndBlock {
  ZYX_PROTO_RECORD(RequestEndBlock, "zyx.core.abci.types.RequestEndBlock", FileDescriptorGzipped, MessageIndex,
                   (int64_t, Height, "height"))
};

// Empty like RequestFlush; the result of the commit travels back in ResponseCommit.
struct RequestCommit {
  ZYX_PROTO_RECORD(RequestCommit, "zyx.core.abci.types.RequestCommit", FileDescriptorGzipped, MessageIndex)
};

}  // namespace zyx::abci::types
