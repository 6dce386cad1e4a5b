/*
 * Gives each kind of connection its own class over an ABCI client, so a holder reaches only the
 * calls its role needs. A request goes straight to the held client, and the result, error or
 * request handle comes back as the client gave it. No order of calls is enforced here: beginning,
 * delivering, ending and committing a block in turn is up to the caller.
 */
#include "core/consensus/vestragraph/proxy/app_conn.h"

namespace zyx::vestragraph::proxy {

namespace {

class appConnConsensus final : public AppConnConsensus {
 public:
  explicit appConnConsensus(abci_client::ClientPtr c) : appConn(std::move(c)) {}
  abci_client::SyncResult<abci_types::ResponseBeginBlock> BeginBlockSync(
      const abci_types::RequestBeginBlock& req) override {
    return appConn->BeginBlockSync(req);
  }
  abci_client::SyncResult<abci_types::ResponseCommit> CommitSync() override { return appConn->CommitSync(); }
  // Returns the client's request handle, not a SyncResult as the block calls around it do.
  abci_client::ReqResPtr DeliverTxAsync(const abci_types::RequestDeliverTx& req) override {
    return appConn->DeliverTxAsync(req);
  }
  abci_client::SyncResult<abci_types::ResponseEndBlock> EndBlockSync(const abci_types::RequestEndBlock& req) override {
    return appConn->EndBlockSync(req);
  }
  errors::Error Error() const override { return appConn->Error(); }
  abci_client::SyncResult<abci_types::ResponseInitChain> InitChainSync(
      const abci_types::RequestInitChain& req) override {
    return appConn->InitChainSync(req);
  }
  // The callback is set on the client, not on this wrapper, so wrappers over one client would
  // share it. multiAppConn makes a client for each connection, which keeps the consensus and
  // mempool callbacks apart.
  void SetResponseCallback(abci_client::Callback cb) override { appConn->SetResponseCallback(std::move(cb)); }

 private:
  abci_client::ClientPtr appConn;
};

class appConnMempool final : public AppConnMempool {
 public:
  explicit appConnMempool(abci_client::ClientPtr c) : appConn(std::move(c)) {}
  abci_client::ReqResPtr CheckTxAsync(const abci_types::RequestCheckTx& req) override {
    return appConn->CheckTxAsync(req);
  }
  errors::Error Error() const override { return appConn->Error(); }
  abci_client::ReqResPtr FlushAsync() override { return appConn->FlushAsync(); }
  errors::Error FlushSync() override { return appConn->FlushSync(); }
  void SetResponseCallback(abci_client::Callback cb) override { appConn->SetResponseCallback(std::move(cb)); }

 private:
  abci_client::ClientPtr appConn;
};

class appConnQuery final : public AppConnQuery {
 public:
  explicit appConnQuery(abci_client::ClientPtr c) : appConn(std::move(c)) {}
  abci_client::SyncResult<abci_types::ResponseEcho> EchoSync(const std::string& msg) override {
    return appConn->EchoSync(msg);
  }
  errors::Error Error() const override { return appConn->Error(); }
  abci_client::SyncResult<abci_types::ResponseInfo> InfoSync(const abci_types::RequestInfo& req) override {
    return appConn->InfoSync(req);
  }
  abci_client::SyncResult<abci_types::ResponseQuery> QuerySync(const abci_types::RequestQuery& req) override {
    return appConn->QuerySync(req);
  }
  // Overrides the interface's default, which runs QuerySync and calls done before returning.
  // Without this the client's own QueryThen would never be used and the caller would wait for the
  // answer.
  void QueryThen(abci_types::RequestQuery req, abci_client::Client::QueryDone done) override {
    appConn->QueryThen(std::move(req), std::move(done));
  }
  void InfoThen(const abci_types::RequestInfo& req, abci_client::Client::InfoDone done) override {
    appConn->InfoThen(req, std::move(done));
  }

 private:
  abci_client::ClientPtr appConn;
};

}  // namespace

// Construction calls nothing on the client, so wrapping neither starts it nor needs it started.
AppConnConsensusPtr NewAppConnConsensus(abci_client::ClientPtr client) {
  return std::make_shared<appConnConsensus>(std::move(client));
}
AppConnMempoolPtr NewAppConnMempool(abci_client::ClientPtr client) {
  return std::make_shared<appConnMempool>(std::move(client));
}
AppConnQueryPtr NewAppConnQuery(abci_client::ClientPtr client) {
  return std::make_shared<appConnQuery>(std::move(client));
}

}  // namespace zyx::vestragraph::proxy
