/*
 * Brings up three ABCI clients from one creator and hands them out as query, mempool and consensus
 * connections. OnStart makes, starts and then stores them one by one under mtx_, and the accessors
 * read under the same mutex, so another thread gets either a null pointer or a connection whose
 * client has started. Callers should therefore fetch connections only after a successful start.
 */
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"

#include "core/consensus/vestragraph/version/version.h"

namespace zyx::vestragraph::proxy {

multiAppConn::multiAppConn(ClientCreatorPtr clientCreator)
    : AppConns(log::NewNopLogger(), "multiAppConn"), clientCreator(std::move(clientCreator)) {}

// The lock covers only the copying of the pointer; calls made through the returned connection run
// without mtx_.
AppConnConsensusPtr multiAppConn::Consensus() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return consensusConn;
}

AppConnMempoolPtr multiAppConn::Mempool() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return mempoolConn;
}

AppConnQueryPtr multiAppConn::Query() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return queryConn;
}

// The first error ends the loop, so later kinds are not tried: if the mempool client fails to
// start, no consensus client is made.
errors::Error multiAppConn::OnStart() {
  struct Step {
    const char* kind;
    const char* create_text;
    const char* start_text;
    void (*store)(multiAppConn&, abci_client::ClientPtr);
  };
  static const Step steps[] = {
      {"query", "Error creating ABCI client (query connection)", "Error starting ABCI client (query connection)",
       [](multiAppConn& m, abci_client::ClientPtr c) { m.queryConn = NewAppConnQuery(std::move(c)); }},
      {"mempool", "Error creating ABCI client (mempool connection)", "Error starting ABCI client (mempool connection)",
       [](multiAppConn& m, abci_client::ClientPtr c) { m.mempoolConn = NewAppConnMempool(std::move(c)); }},
      {"consensus", "Error creating ABCI client (consensus connection)",
       "Error starting ABCI client (consensus connection)",
       [](multiAppConn& m, abci_client::ClientPtr c) { m.consensusConn = NewAppConnConsensus(std::move(c)); }},
  };
  for (const auto& step : steps) {
    auto made = clientCreator->NewABCIClient();
    if (made.err) return errors::WrapPrefix(step.create_text, made.err);
    // Set before Start so that whatever the client logs while starting already names its
    // connection.
    made.value->SetLogger(Logger.With({"module", "abci-client", "connection", step.kind}));
    if (auto err = made.value->Start()) return errors::WrapPrefix(step.start_text, err);
    // Taken only now, so a slow Start does not hold up the accessors, and released at the end of
    // each pass.
    std::lock_guard<std::mutex> lock(mtx_);
    step.store(*this, std::move(made.value));
  }
  return {};
}

AppConnsPtr NewAppConns(ClientCreatorPtr clientCreator) {
  return std::make_shared<multiAppConn>(std::move(clientCreator));
}

AppConnsPtr NewMultiAppConn(ClientCreatorPtr clientCreator) { return NewAppConns(std::move(clientCreator)); }

// Built on the first call, which C++ makes thread-safe for a local static; the reference stays
// valid until the program exits.
const abci::types::RequestInfo& RequestInfo() {
  static const abci::types::RequestInfo info = [] {
    abci::types::RequestInfo r;
    r.Version = version::Version();
    r.BlockVersion = version::BlockProtocol.Uint64();
    r.P2PVersion = version::P2PProtocol.Uint64();
    return r;
  }();
  return info;
}

}  // namespace zyx::vestragraph::proxy
