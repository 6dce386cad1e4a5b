// The node's peer-to-peer layer as assembly builds it: the node information
// it announces, the transport with its fixed time-outs and filters (among
// them the application's address and ID filters), the switch with its named
// reactors, the address book with the node's own addresses and the
// peer-exchange reactor.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/metrics.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::proxy {
class AppConns;
}
namespace zyx::vestragraph::p2p::pex {
class AddrBook;
class Reactor;
}  // namespace zyx::vestragraph::p2p::pex

namespace zyx::vestragraph::node {

inline constexpr std::chrono::seconds defaultPingInterval{60};
inline constexpr std::chrono::seconds defaultPongTimeout{45};
// Twenty-eight hours.
inline constexpr std::chrono::hours defaultSeedDisconnectWaitPeriod{28};

// Fails with "unknown fastsync version %s" for a version other than v0 and
// v1, and with the record's validation error.
errors::Result<std::shared_ptr<const p2p::DefaultNodeInfo>> makeNodeInfo(
    const config::Config& cfg, const p2p::NodeKey& nodeKey, const state::txindex::TxIndexer& txIndexer,
    const types::GenesisDoc& genDoc, const state::State& st);

// The query the application filters answer: code 0 accepts, any other code
// refuses with "error querying abci app: %v".
errors::Error queryPeerFilter(proxy::AppConns& app, const std::string& path);

std::pair<p2p::MultiplexTransportPtr, std::vector<p2p::PeerFilterFunc>> createTransport(
    const config::Config& cfg, std::shared_ptr<const p2p::DefaultNodeInfo> nodeInfo, const p2p::NodeKey& nodeKey,
    std::shared_ptr<proxy::AppConns> proxyApp);

p2p::SwitchPtr createSwitch(const config::Config& cfg, p2p::MultiplexTransportPtr transport, p2p::Metrics metrics,
                            std::vector<p2p::PeerFilterFunc> peerFilters, p2p::ReactorPtr mempoolReactor,
                            p2p::ReactorPtr bcReactor, p2p::ReactorPtr consensusReactor,
                            std::shared_ptr<const p2p::DefaultNodeInfo> nodeInfo, const p2p::NodeKey& nodeKey,
                            const log::Logger& p2pLogger);

errors::Result<std::shared_ptr<p2p::pex::AddrBook>> createAddrBookAndSetOnSwitch(
    const config::Config& cfg, p2p::Switch& sw, const log::Logger& p2pLogger, const p2p::NodeKey& nodeKey);

std::shared_ptr<p2p::pex::Reactor> createPEXReactorAndAddToSwitch(
    std::shared_ptr<p2p::pex::AddrBook> book, const config::Config& cfg, p2p::Switch& sw, const log::Logger& logger);

}  // namespace zyx::vestragraph::node
