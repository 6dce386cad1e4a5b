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
#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/sync/context.h"

namespace zyx::abci::grpc {

// The service's full name and the method path of a method name.
inline constexpr std::string_view kABCIApplicationService = "zyx.core.abci.types.ABCIApplication";
std::string ABCIApplicationMethod(std::string_view method);

// The eleven operations in slot order.
class ABCIApplicationClient {
 public:
  using Opts = std::vector<CallOption>;
  virtual ~ABCIApplicationClient() = default;

  virtual errors::Result<types::ResponseBeginBlock> BeginBlock(const sync::Context& ctx,
                                                               const types::RequestBeginBlock& req,
                                                               const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseCheckTx> CheckTx(const sync::Context& ctx, const types::RequestCheckTx& req,
                                                         const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseCommit> Commit(const sync::Context& ctx, const types::RequestCommit& req,
                                                       const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseDeliverTx> DeliverTx(const sync::Context& ctx,
                                                             const types::RequestDeliverTx& req,
                                                             const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseEcho> Echo(const sync::Context& ctx, const types::RequestEcho& req,
                                                   const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseEndBlock> EndBlock(const sync::Context& ctx,
                                                           const types::RequestEndBlock& req,
                                                           const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseFlush> Flush(const sync::Context& ctx, const types::RequestFlush& req,
                                                     const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseInfo> Info(const sync::Context& ctx, const types::RequestInfo& req,
                                                   const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseInitChain> InitChain(const sync::Context& ctx,
                                                             const types::RequestInitChain& req,
                                                             const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseQuery> Query(const sync::Context& ctx, const types::RequestQuery& req,
                                                     const Opts& opts = {}) = 0;
  virtual errors::Result<types::ResponseSetOption> SetOption(const sync::Context& ctx,
                                                             const types::RequestSetOption& req,
                                                             const Opts& opts = {}) = 0;
};

// A stub over the connection; it holds only the connection (shared, so the
// stub keeps it alive; closing stays the caller's business).
std::unique_ptr<ABCIApplicationClient> NewABCIApplicationClient(std::shared_ptr<ClientConn> cc);

}  // namespace zyx::abci::grpc
