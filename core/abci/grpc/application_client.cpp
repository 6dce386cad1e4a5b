/*
 * Implements the client interface by turning each service method into one call on a shared
 * connection. The method table generates the overrides, so a method added there gets its stub
 * without a change here.
 */
#include "core/abci/grpc/application_client.h"

namespace zyx::abci::grpc {

std::string ABCIApplicationMethod(std::string_view method) {
  return "/" + std::string(kABCIApplicationService) + "/" + std::string(method);
}

namespace {

class Stub final : public ABCIApplicationClient {
 public:
  explicit Stub(std::shared_ptr<ClientConn> cc) : cc_(std::move(cc)) {}

// The method name supplies both the C++ types and, through #Name, the last part of the path. Each
// path is built once, at the first call, and C++ makes that initialisation thread-safe.
#define ZYX_ABCI_GRPC_METHOD(Name, Params, AppParams, Args)                                   \
  errors::Result<types::Response##Name> Name(                                                 \
      const sync::Context& ctx, const types::Request##Name& req, const Opts& opts) override { \
    static const std::string path = ABCIApplicationMethod(#Name);                             \
    return Call<types::Response##Name>(*cc_, ctx, path, req, opts);                           \
  }
  ZYX_ABCI_SERVICE_METHODS(ZYX_ABCI_GRPC_METHOD)
#undef ZYX_ABCI_GRPC_METHOD

 private:
  std::shared_ptr<ClientConn> cc_;
};

}  // namespace

std::unique_ptr<ABCIApplicationClient> NewABCIApplicationClient(std::shared_ptr<ClientConn> cc) {
  return std::make_unique<Stub>(std::move(cc));
}

}  // namespace zyx::abci::grpc
