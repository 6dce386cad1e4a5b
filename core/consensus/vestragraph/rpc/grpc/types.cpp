#include "core/consensus/vestragraph/rpc/grpc/types.h"

#include <mutex>

#include "core/abci/types/registry.h"

namespace zyx::vestragraph::rpc::grpc {

void RegisterTypes() {
  static std::once_flag once;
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

}  // namespace zyx::vestragraph::rpc::grpc
