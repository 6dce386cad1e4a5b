// The messages of the node's gRPC broadcast service BroadcastAPI (schema
// file "core/consensus/vestragraph/rpc/grpc/types.proto", package
// "vestragraph.rpc.grpc"), on the protobuf-form codec: Size, Marshal,
// MarshalTo, MarshalToSizedBuffer, Unmarshal (no reset first), Equal,
// Reset, String (the compact text form), Descriptor and a getter per field
// that also answers for an absent record (core/abci/types/message.h).
// Unknown fields are kept and written back after the known ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/abci/types/responses.h"
#include "libs/protowire/codec.h"
#include "libs/protowire/message.h"

namespace zyx::vestragraph::rpc::grpc {

using protowire::Bytes;

// The gzip-compressed serialized file descriptor, embedded at build time.
std::span<const uint8_t> FileDescriptorGzipped();
// The top-level index in that file of the message with this short name, or
// -1 (generated with the file).
int MessageIndex(std::string_view name);

struct RequestPing {
  ZYX_PROTO_RECORD(RequestPing, "vestragraph.rpc.grpc.RequestPing", FileDescriptorGzipped, MessageIndex)
};

struct RequestBroadcastTx {
  ZYX_PROTO_RECORD(RequestBroadcastTx, "vestragraph.rpc.grpc.RequestBroadcastTx", FileDescriptorGzipped, MessageIndex,
                   (Bytes, Tx, "tx", kOmitEmpty))
};

struct ResponsePing {
  ZYX_PROTO_RECORD(ResponsePing, "vestragraph.rpc.grpc.ResponsePing", FileDescriptorGzipped, MessageIndex)
};

// The node's broadcast result: code (0 for success), data, log and the
// transaction's hash.
struct ResponseBroadcastTx {
  ZYX_PROTO_RECORD(ResponseBroadcastTx, "vestragraph.rpc.grpc.ResponseBroadcastTx", FileDescriptorGzipped, MessageIndex,
                   (uint32_t, Code, "code", kOmitEmpty),
                   (Bytes, Data, "data", kOmitEmpty),
                   (std::string, Log, "log", kOmitEmpty),
                   (Bytes, Hash, "hash", kOmitEmpty))
};

// The commit form: the check and execution results, the transaction's hash
// and a height (0 from this system's node).
struct ResponseBroadcastTxCommit {
  ZYX_PROTO_RECORD(ResponseBroadcastTxCommit, "vestragraph.rpc.grpc.ResponseBroadcastTxCommit", FileDescriptorGzipped,
                   MessageIndex,
                   (std::optional<abci::types::ResponseCheckTx>, CheckTx, "check_tx", kOmitEmpty),
                   (std::optional<abci::types::ResponseDeliverTx>, DeliverTx, "deliver_tx", kOmitEmpty),
                   (Bytes, Hash, "hash", kOmitEmpty),
                   (int64_t, Height, "height", kOmitEmpty))
};

// Registers the five messages under "vestragraph.rpc.grpc.*" and the schema
// file (core/abci/types/registry.h). Idempotent; runs after the ABCI
// schema's abci::types::RegisterTypes, whose file this one imports.
void RegisterTypes();

}  // namespace zyx::vestragraph::rpc::grpc
