// The server side of ABCIApplication over an Application, for test peers
// and example applications (the node itself only ever calls the service):
// Echo answers with the request's message, Flush with an empty answer, the
// other nine methods call the application.
#pragma once

#include "core/abci/grpc/server/server.h"
#include "core/abci/types/application.h"

namespace zyx::abci::grpc {

// Registers the eleven methods on srv; app must outlive the serving.
void RegisterABCIApplication(Server& srv, types::Application& app);

}  // namespace zyx::abci::grpc
