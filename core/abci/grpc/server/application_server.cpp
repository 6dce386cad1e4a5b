/*
 * Registers the ABCI methods on a server: Echo and Flush answer by themselves, the rest forward to
 * app, which the handlers hold by reference.
 */
#include "core/abci/grpc/server/application_server.h"

#include "core/abci/grpc/application_client.h"

namespace zyx::abci::grpc {

void RegisterABCIApplication(Server& srv, types::Application& app) {
  using namespace types;
  srv.Handle<RequestEcho, ResponseEcho>(ABCIApplicationMethod("Echo"), [](const RequestEcho& r) {
    ResponseEcho res;
    res.Message = r.Message;
    return errors::Result<ResponseEcho>(res);
  });
  srv.Handle<RequestFlush, ResponseFlush>(
      ABCIApplicationMethod("Flush"), [](const RequestFlush&) { return errors::Result<ResponseFlush>(); });
// Expanded once per entry of ZYX_ABCI_APP_METHODS. Args brings its own parentheses and may name
// the lambda's `req`, so methods with and without a parameter share this body; Params and
// AppParams go unused.
#define ZYX_ABCI_GRPC_SERVE(Name, Params, AppParams, Args)                                                   \
  srv.Handle<Request##Name, Response##Name>(ABCIApplicationMethod(#Name), [&app](const Request##Name& req) { \
    return errors::Result<Response##Name>(app.Name Args);                                                    \
  });
  ZYX_ABCI_APP_METHODS(ZYX_ABCI_GRPC_SERVE)
#undef ZYX_ABCI_GRPC_SERVE
}

}  // namespace zyx::abci::grpc
