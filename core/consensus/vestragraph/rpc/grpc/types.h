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
#include <vector>

#include "core/abci/types/responses.h"
#include "libs/protowire/codec.h"
#include "libs/protowire/message.h"

namespace zyx::vestragraph::rpc::grpc {

using protowire::Bytes;

// The gzip-compressed serialized file descriptor, embedded at build time.
std::span<const uint8_t> FileDescriptorGzipped();

struct RequestPing {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestPing, "vestragraph.rpc.grpc.RequestPing")
  ZYX_PROTO_METHODS(RequestPing)
  ZYX_PROTO_MESSAGE(RequestPing, FileDescriptorGzipped, 0)
};

struct RequestBroadcastTx {
  Bytes Tx{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(RequestBroadcastTx, "vestragraph.rpc.grpc.RequestBroadcastTx",
             ZYX_F(Tx, "tx", kOmitEmpty))
  ZYX_PROTO_METHODS(RequestBroadcastTx)
  ZYX_PROTO_MESSAGE(RequestBroadcastTx, FileDescriptorGzipped, 1)
  ZYX_PROTO_GET(Tx)
};

struct ResponsePing {
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponsePing, "vestragraph.rpc.grpc.ResponsePing")
  ZYX_PROTO_METHODS(ResponsePing)
  ZYX_PROTO_MESSAGE(ResponsePing, FileDescriptorGzipped, 2)
};

// The node's broadcast result: code (0 for success), data, log and the
// transaction's hash.
struct ResponseBroadcastTx {
  uint32_t Code = 0;
  Bytes Data{};
  std::string Log{};
  Bytes Hash{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseBroadcastTx, "vestragraph.rpc.grpc.ResponseBroadcastTx",
             ZYX_F(Code, "code", kOmitEmpty),
             ZYX_F(Data, "data", kOmitEmpty),
             ZYX_F(Log, "log", kOmitEmpty),
             ZYX_F(Hash, "hash", kOmitEmpty))
  ZYX_PROTO_METHODS(ResponseBroadcastTx)
  ZYX_PROTO_MESSAGE(ResponseBroadcastTx, FileDescriptorGzipped, 3)
  ZYX_PROTO_GET(Code)
  ZYX_PROTO_GET(Data)
  ZYX_PROTO_GET(Log)
  ZYX_PROTO_GET(Hash)
};

// The commit form: the check and execution results, the transaction's hash
// and a height (0 from this system's node).
struct ResponseBroadcastTxCommit {
  std::optional<abci::types::ResponseCheckTx> CheckTx{};
  std::optional<abci::types::ResponseDeliverTx> DeliverTx{};
  Bytes Hash{};
  int64_t Height = 0;
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(ResponseBroadcastTxCommit, "vestragraph.rpc.grpc.ResponseBroadcastTxCommit",
             ZYX_F(CheckTx, "check_tx", kOmitEmpty),
             ZYX_F(DeliverTx, "deliver_tx", kOmitEmpty),
             ZYX_F(Hash, "hash", kOmitEmpty),
             ZYX_F(Height, "height", kOmitEmpty))
  ZYX_PROTO_METHODS(ResponseBroadcastTxCommit)
  ZYX_PROTO_MESSAGE(ResponseBroadcastTxCommit, FileDescriptorGzipped, 4)
  ZYX_PROTO_GET(CheckTx)
  ZYX_PROTO_GET(DeliverTx)
  ZYX_PROTO_GET(Hash)
  ZYX_PROTO_GET(Height)
};

// Registers the five messages under "vestragraph.rpc.grpc.*" and the schema
// file (core/abci/types/registry.h). Idempotent; runs after the ABCI
// schema's abci::types::RegisterTypes, whose file this one imports.
void RegisterTypes();

}  // namespace zyx::vestragraph::rpc::grpc
