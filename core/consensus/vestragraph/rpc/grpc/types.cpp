/*
 * Holds the out-of-line codec members of the broadcast messages and their entry into the
 * process-wide type registry. Registration maps each full message name to its C++ type and the
 * schema path to its compressed descriptor.
 */
#include "core/consensus/vestragraph/rpc/grpc/types.h"

#include <mutex>

#include "core/abci/types/registry.h"

namespace zyx::vestragraph::rpc::grpc {

void RegisterTypes() {
  static std::once_flag once;
  // The once flag makes repeated and concurrent calls harmless: later callers wait for a running
  // registration, then return without registering again.
  std::call_once(once, [] {
    using abci::types::RegisterType;
    RegisterType<RequestPing>("vestragraph.rpc.grpc.RequestPing");
    RegisterType<RequestBroadcastTx>("vestragraph.rpc.grpc.RequestBroadcastTx");
    RegisterType<ResponsePing>("vestragraph.rpc.grpc.ResponsePing");
    RegisterType<ResponseBroadcastTx>("vestragraph.rpc.grpc.ResponseBroadcastTx");
    RegisterType<ResponseBroadcastTxCommit>("vestragraph.rpc.grpc.ResponseBroadcastTxCommit");
    abci::types::RegisterFile("core/consensus/vestragraph/rpc/grpc/types.proto", FileDescriptorGzipped());
  });
}

// Expands to the codec and message members that the record macros in the header declare, one pair
// of lines per message.
ZYX_PROTO_DEFINE(RequestPing)
ZYX_PROTO_MESSAGE_DEFINE(RequestPing)
ZYX_PROTO_DEFINE(RequestBroadcastTx)
ZYX_PROTO_MESSAGE_DEFINE(RequestBroadcastTx)
ZYX_PROTO_DEFINE(ResponsePing)
ZYX_PROTO_MESSAGE_DEFINE(ResponsePing)
ZYX_PROTO_DEFINE(ResponseBroadcastTx)
ZYX_PROTO_MESSAGE_DEFINE(ResponseBroadcastTx)
ZYX_PROTO_DEFINE(ResponseBroadcastTxCommit)
ZYX_PROTO_MESSAGE_DEFINE(ResponseBroadcastTxCommit)

}  // namespace zyx::vestragraph::rpc::grpc
