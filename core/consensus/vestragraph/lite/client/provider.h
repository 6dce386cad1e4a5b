// The node-backed source of the light client: full commits, validator sets
// and signed blocks asked of a node through the typed node client.
//
//   auto source = lite::client::NewProvider(chain_id, node_client);
//
// The newest height itself is never asked for (its commit may still move):
// a lookup without an upper bound takes the node's latest height minus one.
// Every failure of the node's validator query becomes ErrUnknownValidators.
#pragma once

#include <memory>
#include <string>

#include "core/consensus/vestragraph/lite/provider.h"
#include "core/consensus/vestragraph/rpc/client/client.h"

namespace zyx::vestragraph::lite::client {

// The node-client operations the source may use (Block, Commit, Status and
// Validators among them).
using SignStatusClient = rpc::client::RouteClient;
using SignStatusClientPtr = std::shared_ptr<SignStatusClient>;

class Provider : public SourceProvider {
 public:
  Provider(std::string chain_id, SignStatusClientPtr client);

  // The logger with "module" = "lite/client".
  void SetLogger(log::Logger logger) override;
  rpc::client::StatusClient& StatusClient() { return *client_; }

  errors::Result<FullCommit> LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                              int64_t max_height) override;
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string& chain_id, int64_t height) override;
  // The node's block at `height`, with the signatures it holds so far.
  errors::Result<types::BlockPtr> SignedBlock(const std::string& chain_id, int64_t height) override;

 private:
  errors::Result<rpc::client::ResultCommit> FetchLatestCommit(int64_t min_height, int64_t max_height);
  errors::Result<FullCommit> FillFullCommit(const types::SignedHeader& shdr);

  log::Logger logger_;
  std::string chain_id_;
  SignStatusClientPtr client_;
};

std::shared_ptr<Provider> NewProvider(std::string chain_id, SignStatusClientPtr client);

}  // namespace zyx::vestragraph::lite::client
