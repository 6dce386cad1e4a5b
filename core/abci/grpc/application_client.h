// The client stub of the gRPC service ABCIApplication: each operation is one
// unary call of "/zyx.core.abci.types.ABCIApplication/<Method>" carrying the
// bare encoding of the request record (no envelope, no framing) and giving
// the response record, or the call's error unchanged (no retry).
//
//   auto cc = Dial("unix:///tmp/app.sock");   // made, owned, closed by the caller
//   auto app = NewABCIApplicationClient(cc.value);
//   auto res = app->Echo(sync::Context::Background(), {.Message = "hello"}, {WaitForReady()});
//
// The call context's deadline and cancellation apply to the call; the call
// options are passed on unchanged and in their order. Any thread may call.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/abci/grpc/conn.h"
#include "core/abci/types/methods.h"
#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/sync/context.h"

namespace zyx::abci::grpc {

// The service's full name and the method path of a method name.
inline constexpr std::string_view kABCIApplicationService = "zyx.core.abci.types.ABCIApplication";
std::string ABCIApplicationMethod(std::string_view method);

// The eleven operations, one per method of the service table
// (core/abci/types/methods.h).
class ABCIApplicationClient {
 public:
  using Opts = std::vector<CallOption>;
  virtual ~ABCIApplicationClient() = default;

#define ZYX_ABCI_GRPC_STUB_DECL(Name, Params, AppParams, Args) \
  virtual errors::Result<types::Response##Name> Name(          \
      const sync::Context& ctx, const types::Request##Name& req, const Opts& opts = {}) = 0;
  ZYX_ABCI_SERVICE_METHODS(ZYX_ABCI_GRPC_STUB_DECL)
#undef ZYX_ABCI_GRPC_STUB_DECL
};

// A stub over the connection; it holds only the connection (shared, so the
// stub keeps it alive; closing stays the caller's business).
std::unique_ptr<ABCIApplicationClient> NewABCIApplicationClient(std::shared_ptr<ClientConn> cc);

}  // namespace zyx::abci::grpc
