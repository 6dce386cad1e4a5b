/*
 * Builds the peer-to-peer layer from the configuration, one function per part, with each result
 * passed on as an argument. createTransport installs its connection filters itself but hands the
 * peer filters back, because they belong to the switch and take effect only once createSwitch
 * receives them. The address book and the peer-exchange reactor attach themselves to a switch, so
 * both come after it, and the reactor needs the book. Configuration errors found here are returned
 * as results, not thrown.
 */
#include "core/consensus/vestragraph/node/p2p_wiring.h"

#include <algorithm>

#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/mempool/reactor.h"
#include "core/consensus/vestragraph/node/node.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "core/consensus/vestragraph/p2p/pex/reactor.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::node {

errors::Result<std::shared_ptr<const p2p::DefaultNodeInfo>> makeNodeInfo(
    const config::Config& cfg, const p2p::NodeKey& nodeKey, const state::txindex::TxIndexer& txIndexer,
    const types::GenesisDoc& genDoc, const state::State& st) {
  const std::string& fsVersion = cfg.FastSync->Version;
  if (fsVersion != "v0" && fsVersion != "v1") {
    return errors::Error::New(format::Sprintf("unknown fastsync version %s", fsVersion));
  }
  auto info = std::make_shared<p2p::DefaultNodeInfo>();
  info->ProtocolVersion = {
      version::P2PProtocol.Uint64(), st.Version.Consensus.Block.Uint64(), st.Version.Consensus.App.Uint64()};
  info->DefaultNodeID = nodeKey.ID();
  // What peers are told to dial: the external address wins whenever it is set, and the listen
  // address is only the fallback.
  info->ListenAddr = cfg.P2P->ExternalAddress.empty() ? cfg.P2P->ListenAddress : cfg.P2P->ExternalAddress;
  info->Network = genDoc.ChainID;
  info->Version = SoftwareVersion();
  std::vector<uint8_t> channels{
      blockchain::BlockchainChannel, consensus::KnownChannel, consensus::EventChannel, mempool::MempoolChannel};
  // The list announces four channels without peer exchange and five with it.
  if (cfg.P2P->PexReactor) channels.push_back(p2p::pex::kPexChannel);
  info->Channels = types::HexBytes(std::move(channels));
  info->Moniker = cfg.Moniker;
  // Whether indexing is on is read from the indexer's dynamic type: only the null indexer counts
  // as off, and any other type reports "on".
  const bool off = dynamic_cast<const state::txindex::null::TxIndex*>(&txIndexer) != nullptr;
  // Filled by position: the indexing flag first, then the RPC address.
  info->Other = {off ? "off" : "on", cfg.RPC->ListenAddress};
  // Validation comes last because it judges the finished record; callers then get a pointer to
  // const, since the transport and the switch share the same object.
  if (auto err = info->Validate()) return err;
  return std::shared_ptr<const p2p::DefaultNodeInfo>(info);
}

errors::Error queryPeerFilter(proxy::AppConns& app, const std::string& path) {
  abci::types::RequestQuery req;
  req.Path = path;
  auto res = app.Query()->QuerySync(req);
  // A query that fails outright refuses the peer just as a non-zero code does, so a broken
  // application connection lets nobody in.
  if (res.err) return res.err;
  if (res.value->Code != 0)
    return errors::Error::New(format::Sprintf("error querying abci app: %v", res.value->String()));
  return {};
}

std::pair<p2p::MultiplexTransportPtr, std::vector<p2p::PeerFilterFunc>> createTransport(
    const config::Config& cfg, std::shared_ptr<const p2p::DefaultNodeInfo> nodeInfo, const p2p::NodeKey& nodeKey,
    std::shared_ptr<proxy::AppConns> proxyApp) {
  auto mConfig = p2p::MConnConfigFrom(*cfg.P2P);
  // These two overwrite whatever the conversion from the configuration put there; the other
  // connection settings keep their configured values.
  mConfig.PingInterval = defaultPingInterval;
  mConfig.PongTimeout = defaultPongTimeout;
  auto transport = p2p::NewMultiplexTransport(std::move(nodeInfo), nodeKey, mConfig);
  std::vector<p2p::ConnFilterFunc> connFilters;
  std::vector<p2p::PeerFilterFunc> peerFilters;
  if (!cfg.P2P->AllowDuplicateIP) connFilters.push_back(p2p::ConnDuplicateIPFilter());
  if (cfg.FilterPeers) {
    // The filters outlive this call inside the transport and the switch. Holding the application
    // connections weakly keeps the filters from prolonging their life, and once they are gone each
    // filter refuses instead of accepting unchecked.
    std::weak_ptr<proxy::AppConns> app = proxyApp;
    connFilters.push_back(
        [app](const p2p::ConnSet&, const p2p::conn::NetConnPtr& c, const std::vector<p2p::IPAddr>&) -> errors::Error {
          auto a = app.lock();
          if (!a) return errors::Error::New("the application connections are gone");
          return queryPeerFilter(*a, format::Sprintf("/p2p/filter/addr/%s", c->RemoteAddr().String()));
        });
    // Asks about the peer's ID, where the connection filter above asks about the remote address; a
    // peer has to pass both queries.
    peerFilters.push_back([app](const p2p::IPeerSet&, const p2p::PeerPtr& p) -> errors::Error {
      auto a = app.lock();
      if (!a) return errors::Error::New("the application connections are gone");
      return queryPeerFilter(*a, format::Sprintf("/p2p/filter/id/%s", p->ID()));
    });
  }
  p2p::MultiplexTransportConnFilters(std::move(connFilters))(*transport);
  // Connections that never finish their handshake hold a thread or two each
  // for the handshake time-out: capped, they cannot starve the node. An
  // honest peer's handshake takes milliseconds, so sixteen at once leave room
  // for every peer that joins, and keep a flood within fifty threads even
  // where many inbound peers are allowed.
  constexpr int64_t kMaxUpgradingAtOnce = 16;
  // Twice the inbound limit, but never above the cap: 5 inbound peers give 10, while 40 would give
  // 80 and are held to 16.
  p2p::MultiplexTransportMaxUpgrading(static_cast<int>(std::min(2 * cfg.P2P->MaxNumInboundPeers, kMaxUpgradingAtOnce)))(
      *transport);
  return {transport, peerFilters};
}

// The three reactors share one pointer type, so the compiler does not notice swapped arguments.
// The parameters run mempool, blockchain, consensus, while the registration below runs mempool,
// consensus, blockchain.
p2p::SwitchPtr createSwitch(const config::Config& cfg, p2p::MultiplexTransportPtr transport, p2p::Metrics metrics,
                            std::vector<p2p::PeerFilterFunc> peerFilters, p2p::ReactorPtr mempoolReactor,
                            p2p::ReactorPtr bcReactor, p2p::ReactorPtr consensusReactor,
                            std::shared_ptr<const p2p::DefaultNodeInfo> nodeInfo, const p2p::NodeKey& nodeKey,
                            const log::Logger& p2pLogger) {
  auto sw = p2p::NewSwitch(
      cfg.P2P, transport, {p2p::WithMetrics(std::move(metrics)), p2p::SwitchPeerFilters(std::move(peerFilters))});
  sw->SetLogger(p2pLogger);
  sw->AddReactor("MEMPOOL", std::move(mempoolReactor));
  sw->AddReactor("CONSENSUS", std::move(consensusReactor));
  sw->AddReactor("BLOCKCHAIN", std::move(bcReactor));
  sw->SetNodeInfo(std::move(nodeInfo));
  sw->SetNodeKey(nodeKey);
  p2pLogger.Info("P2P Node ID", {"ID", nodeKey.ID(), "file", cfg.NodeKeyFile()});
  return sw;
}

errors::Result<std::shared_ptr<p2p::pex::AddrBook>> createAddrBookAndSetOnSwitch(
    const config::Config& cfg, p2p::Switch& sw, const log::Logger& p2pLogger, const p2p::NodeKey& nodeKey) {
  const std::string path = cfg.P2P->AddrBookFile();
  std::shared_ptr<p2p::pex::AddrBook> book = p2p::pex::NewAddrBook(path, cfg.P2P->AddrBookStrict);
  book->SetLogger(p2pLogger.With({"book", path}));
  // Joins the node's own ID to the address before parsing it, and prefixes a parse error with the
  // configuration field at fault.
  const auto ourAddress = [&](const std::string& addr, const char* what) -> errors::Error {
    auto na = p2p::NewNetAddressString(p2p::IDAddressString(nodeKey.ID(), addr));
    if (na.err) return errors::WrapPrefix(what, na.err);
    book->AddOurAddress(na.value);
    return {};
  };
  // The external and the listen address are both recorded when both are set; an empty one is
  // skipped without error.
  if (!cfg.P2P->ExternalAddress.empty()) {
    if (auto err = ourAddress(cfg.P2P->ExternalAddress, "p2p.external_address is incorrect")) return err;
  }
  if (!cfg.P2P->ListenAddress.empty()) {
    if (auto err = ourAddress(cfg.P2P->ListenAddress, "p2p.laddr is incorrect")) return err;
  }
  // Reached only when each configured address has parsed, so a failure above leaves the switch
  // without a book. Switch and caller then share the same book.
  sw.SetAddrBook(book);
  return book;
}

std::shared_ptr<p2p::pex::Reactor> createPEXReactorAndAddToSwitch(
    std::shared_ptr<p2p::pex::AddrBook> book, const config::Config& cfg, p2p::Switch& sw, const log::Logger& logger) {
  p2p::pex::ReactorConfig rc;
  rc.SeedMode = cfg.P2P->SeedMode;
  // The period is converted to a nanosecond count: 28 h is 100,800 s, or 100,800,000,000,000 ns.
  rc.SeedDisconnectWaitPeriod = time::Duration(std::chrono::nanoseconds(defaultSeedDisconnectWaitPeriod).count());
  rc.PersistentPeersMaxDialPeriod = cfg.P2P->PersistentPeersMaxDialPeriod;
  // Blank entries vanish and spaces around a seed are cut, so "a, ,b" yields "a" and "b".
  rc.Seeds = splitAndTrimEmpty(cfg.P2P->Seeds, ",", " ");
  auto r = p2p::pex::NewReactor(std::move(book), rc);
  r->SetLogger(logger.With({"module", "pex"}));
  // The switch and the caller end up sharing one reactor.
  sw.AddReactor("PEX", r);
  return r;
}

}  // namespace zyx::vestragraph::node
