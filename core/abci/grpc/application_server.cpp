/*
 * Binds the ABCI service's method paths on a server to one types::Application. Echo and Flush are
 * answered here without it; the other handlers pass the call to app and wrap what it returns as a
 * success. Those handlers hold app by reference, so it must outlive srv's use of them.
 */
#include "core/abci/grpc/application_server.h"

#include "core/abci/grpc/application_client.h"

namespace zyx::abci::grpc {

void RegisterABCIApplication(Server& srv, types::Application& app) {
  using namespace types;
  srv.Handle<RequestEcho, ResponseEcho>(ABCIApplicationMethod("Echo"), [](const RequestEcho& r) {
    ResponseEcho res;
    res.Message = r.Message;
    return errors::Result<ResponseEcho>(res);
  });
  srv.Handle<RequestFlush, ResponseFlush>(ABCIApplicationMethod("Flush"),
                                          [](const RequestFlush&) { return errors::Result<ResponseFlush>(); });
  // Written out by hand because app.Commit() takes no argument, while the macro below passes the
  // request on.
  srv.Handle<RequestCommit, ResponseCommit>(ABCIApplicationMethod("Commit"), [&app](const RequestCommit&) {
    return errors::Result<ResponseCommit>(app.Commit());
  });
// One name yields path, record types and call: Info becomes RequestInfo, ResponseInfo and
// app.Info(r).
#define ZYX_ABCI_GRPC_SERVE(Name)                                                                       \
  srv.Handle<Request##Name, Response##Name>(ABCIApplicationMethod(#Name), [&app](const Request##Name& r) { \
    return errors::Result<Response##Name>(app.Name(r));                                                  \
  });
  ZYX_ABCI_GRPC_SERVE(Info)
  ZYX_ABCI_GRPC_SERVE(SetOption)
  ZYX_ABCI_GRPC_SERVE(DeliverTx)
  ZYX_ABCI_GRPC_SERVE(CheckTx)
  ZYX_ABCI_GRPC_SERVE(Query)
  ZYX_ABCI_GRPC_SERVE(InitChain)
  ZYX_ABCI_GRPC_SERVE(BeginBlock)
  ZYX_ABCI_GRPC_SERVE(EndBlock)
#undef ZYX_ABCI_GRPC_SERVE
}

}  // namespace zyx::abci::grpc
