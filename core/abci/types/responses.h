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
  // The one response without a request or a service method of the same name.
  ZYX_PROTO_RECORD(ResponseException, "zyx.core.abci.types.ResponseException", FileDescriptorGzipped, MessageIndex,
                   (std::string, Error, "error"))
};

struct ResponseEcho {
  ZYX_PROTO_RECORD(ResponseEcho, "zyx.core.abci.types.ResponseEcho", FileDescriptorGzipped, MessageIndex,
                   (std::string, Message, "message"))
};

// Has no fields, so its proto3 encoding is zero bytes, as with RequestFlush.
struct ResponseFlush {
  ZYX_PROTO_RECORD(ResponseFlush, "zyx.core.abci.types.ResponseFlush", FileDescriptorGzipped, MessageIndex)
};

// Data is text here, though the fields named Data in the transaction results and ResponseCommit
// are Bytes. Version is likewise text, while AppVersion is a number.
struct ResponseInfo {
  ZYX_PROTO_RECORD(ResponseInfo, "zyx.core.abci.types.ResponseInfo", FileDescriptorGzipped, MessageIndex,
                   (std::string, Data, "data"),
                   (std::string, Version, "version"),
                   (uint64_t, AppVersion, "app_version"),
                   (int64_t, LastBlockHeight, "last_block_height"),
                   (Bytes, LastBlockAppHash, "last_block_app_hash"))
};

// Num{3} places log at field 3 and leaves number 2 unused. Dropping it would shift the wire form,
// so bytes from a peer would no longer match, while the JSON form, which goes by names, would look
// unchanged.
struct ResponseSetOption {
  ZYX_PROTO_RECORD(ResponseSetOption, "zyx.core.abci.types.ResponseSetOption", FileDescriptorGzipped, MessageIndex,
                   (uint32_t, Code, "code"),
                   (std::string, Log, "log", Num{3}),
                   (std::string, Info, "info"))
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseSetOption)
};

// ConsensusParams is qualified with types:: for the same reason as in RequestInitChain: the member
// hides the type's name. An unset optional means no parameters were given.
struct ResponseInitChain {
  ZYX_PROTO_RECORD(ResponseInitChain, "zyx.core.abci.types.ResponseInitChain", FileDescriptorGzipped, MessageIndex,
                   (std::optional<types::ConsensusParams>, ConsensusParams, "consensus_params"),
                   (std::vector<ValidatorUpdate>, Validators, "validators"))
};

// Skips number 2 before log, as ResponseSetOption does. Key, Value and Proof can each be unset,
// and JSON then shows null for them; an empty but set Key or Value shows "". Index and Height are
// 64-bit, so JSON writes them as quoted numbers.
struct ResponseQuery {
  ZYX_PROTO_RECORD(ResponseQuery, "zyx.core.abci.types.ResponseQuery", FileDescriptorGzipped, MessageIndex,
                   (uint32_t, Code, "code"),
                   (std::string, Log, "log", Num{3}),
                   (std::string, Info, "info"),
                   (int64_t, Index, "index"),
                   (Bytes, Key, "key"),
                   (Bytes, Value, "value"),
                   (std::optional<crypto::merkle::Proof>, Proof, "proof"),
                   (int64_t, Height, "height"),
                   (std::string, Codespace, "codespace"))
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseQuery)
  // Success is code 0, whatever the log says.
  bool IsOK() const { return Code == 0; }
  // The exact opposite of IsOK, so one of the two holds for every code.
  bool IsErr() const { return Code != 0; }
};

struct ResponseBeginBlock {
  ZYX_PROTO_RECORD(ResponseBeginBlock, "zyx.core.abci.types.ResponseBeginBlock", FileDescriptorGzipped, MessageIndex,
                   (std::vector<Event>, Events, "events"))
};

// ResponseCheckTx and ResponseDeliverTx share their fields.
#define ZYX_ABCI_TX_RESULT(Self, full_name)                                  \
  struct Self {                                                              \
    ZYX_PROTO_RECORD(Self, full_name, FileDescriptorGzipped, MessageIndex, \
                     (uint32_t, Code, "code"), \
                     (Bytes, Data, "data"), \
                     (std::string, Log, "log"), \
                     (std::string, Info, "info"), \
                     (int64_t, GasWanted, "gas_wanted"), \
                     (int64_t, GasUsed, "gas_used"), \
                     (std::vector<Event>, Events, "events"), \
                     (std::string, Codespace, "codespace")) \
    ZYX_ABCI_RESPONSE_JSON_METHODS(Self)                                     \
    bool IsOK() const { return Code == 0; }                                  \
    bool IsErr() const { return Code != 0; }                                 \
  };
// Each use makes a separate struct, so the two results have their own schema names and cannot be
// mixed up by the compiler, yet a field added to the macro reaches both. Data takes the second
// place here, so log is third without a Num, the same number it has in ResponseSetOption and
// ResponseQuery. Both still need their own DEFINE lines in responses.cpp.
ZYX_ABCI_TX_RESULT(ResponseCheckTx, "zyx.core.abci.types.ResponseCheckTx")
ZYX_ABCI_TX_RESULT(ResponseDeliverTx, "zyx.core.abci.types.ResponseDeliverTx")
#undef ZYX_ABCI_TX_RESULT

struct ResponseEndBlock {
  // ConsensusParams needs no types:: here, because the member is called ConsensusParamUpdates and
  // does not hide the type. The optional tells "no change sent" apart from parameters that are
  // present but zero.
  ZYX_PROTO_RECORD(ResponseEndBlock, "zyx.core.abci.types.ResponseEndBlock", FileDescriptorGzipped, MessageIndex,
                   (std::vector<ValidatorUpdate>, ValidatorUpdates, "validator_updates"),
                   (std::optional<ConsensusParams>, ConsensusParamUpdates, "consensus_param_updates"),
                   (std::vector<Event>, Events, "events"))
};

// Carries no code, so it has no IsOK or IsErr. Data left unset is written in JSON as
// {"data":null}, and set but empty as {"data":""}; callers that compare the texts will see the
// difference.
struct ResponseCommit {
  // Data: number 2; there is no field 1
  ZYX_PROTO_RECORD(ResponseCommit, "zyx.core.abci.types.ResponseCommit", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Data, "data", Num{2}))
  ZYX_ABCI_RESPONSE_JSON_METHODS(ResponseCommit)
};

}  // namespace zyx::abci::types
