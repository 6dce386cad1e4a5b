// The node's consensus as assembly builds it: the application brought up
// to the stored chain (the handshake), the fast-sync reactor of the
// configured version, and the consensus core over the consensus store with
// its gossip reactor, which fast sync hands over to. A validator whose
// event state file is missing takes its watermark from its last own event
// in that store; with none there, the node does not start.
#pragma once

#include <memory>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/node/node.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::node {

// Replays the stored blocks the application lacks; fails with "error
// during handshake: %v".
errors::Error handshake(const cv_db::DBPtr& stateDB, const state::State& st,
                        const std::shared_ptr<store::BlockStore>& blockStore, const types::GenesisDoc& genesis,
                        const std::shared_ptr<types::EventBus>& eventBus, proxy::AppConns& app,
                        const log::Logger& consensusLogger);

struct ConsensusParts {
  std::shared_ptr<p2p::BaseReactor> fastSync;
  std::shared_ptr<consensus::Core> core;
  std::shared_ptr<consensus::Reactor> reactor;
};

// Fails with "could not create blockchain reactor: unknown fastsync
// version %s" for a version other than v0 and v1.
errors::Result<ConsensusParts> makeConsensus(
    const config::Config& config, const state::State& st, const std::shared_ptr<state::BlockExecutor>& blockExec,
    const std::shared_ptr<store::BlockStore>& blockStore, const std::shared_ptr<mempool::CListMempool>& mempool,
    const std::shared_ptr<types::EventBus>& eventBus, const types::PrivValidatorPtr& privValidator, bool fastSync,
    const NodeMetrics& metrics, const log::Logger& logger, const log::Logger& consensusLogger);

}  // namespace zyx::vestragraph::node
