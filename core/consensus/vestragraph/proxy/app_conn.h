// The three narrow connections to the application: consensus (chain
// initialisation and block execution), mempool (transaction checks) and
// query (echo, info, query). Each forwards its calls unchanged to one ABCI
// client and adds no state, lock or check of its own; a call runs on the
// caller's thread under whatever lock its client takes.
#pragma once

#include <memory>
#include <string>

#include "core/abci/client/client.h"

namespace zyx::vestragraph::proxy {

namespace abci_client = abci::client;
namespace abci_types = abci::types;

class AppConnConsensus {
 public:
  virtual ~AppConnConsensus() = default;
  virtual abci_client::SyncResult<abci_types::ResponseBeginBlock> BeginBlockSync(
      const abci_types::RequestBeginBlock& req) = 0;
  virtual abci_client::SyncResult<abci_types::ResponseCommit> CommitSync() = 0;
  virtual abci_client::ReqResPtr DeliverTxAsync(const abci_types::RequestDeliverTx& req) = 0;
  virtual abci_client::SyncResult<abci_types::ResponseEndBlock> EndBlockSync(
      const abci_types::RequestEndBlock& req) = 0;
  virtual errors::Error Error() const = 0;
  virtual abci_client::SyncResult<abci_types::ResponseInitChain> InitChainSync(
      const abci_types::RequestInitChain& req) = 0;
  virtual void SetResponseCallback(abci_client::Callback cb) = 0;
};

class AppConnMempool {
 public:
  virtual ~AppConnMempool() = default;
  virtual abci_client::ReqResPtr CheckTxAsync(const abci_types::RequestCheckTx& req) = 0;
  virtual errors::Error Error() const = 0;
  virtual abci_client::ReqResPtr FlushAsync() = 0;
  virtual errors::Error FlushSync() = 0;
  virtual void SetResponseCallback(abci_client::Callback cb) = 0;
};

class AppConnQuery {
 public:
  virtual ~AppConnQuery() = default;
  virtual abci_client::SyncResult<abci_types::ResponseEcho> EchoSync(const std::string& msg) = 0;
  virtual errors::Error Error() const = 0;
  virtual abci_client::SyncResult<abci_types::ResponseInfo> InfoSync(const abci_types::RequestInfo& req) = 0;
  virtual abci_client::SyncResult<abci_types::ResponseQuery> QuerySync(const abci_types::RequestQuery& req) = 0;
  // The client's QueryThen and InfoThen: `done` runs once with the Sync
  // call's outcome, possibly on another thread after this returns.
  virtual void QueryThen(abci_types::RequestQuery req, abci_client::Client::QueryDone done) { done(QuerySync(req)); }
  virtual void InfoThen(const abci_types::RequestInfo& req, abci_client::Client::InfoDone done) { done(InfoSync(req)); }
};

using AppConnConsensusPtr = std::shared_ptr<AppConnConsensus>;
using AppConnMempoolPtr = std::shared_ptr<AppConnMempool>;
using AppConnQueryPtr = std::shared_ptr<AppConnQuery>;

// Each wraps the client (which must not be null) in the connection of that
// kind.
AppConnConsensusPtr NewAppConnConsensus(abci_client::ClientPtr client);
AppConnMempoolPtr NewAppConnMempool(abci_client::ClientPtr client);
AppConnQueryPtr NewAppConnQuery(abci_client::ClientPtr client);

}  // namespace zyx::vestragraph::proxy
