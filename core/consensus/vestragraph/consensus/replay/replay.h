// The start-up handshake between the engine and the application: ask the
// application where it is, send InitChain to an application at genesis,
// replay the stored blocks it has not executed and insist that its hash then
// is the one the chain expects. Runs once on the node's construction thread,
// before any engine thread.
//
//   replay::Handshaker h(stateDB, state, blockStore, genDoc);
//   h.SetLogger(consensusLogger);
//   h.SetEventBus(eventBus);
//   if (auto err = h.Handshake(*proxyApp)) ...;   // "error during handshake: %v" for the node
//
// Returned errors: "error calling Info: %v", "got a negative last block
// height (%d) from the app", "error on replay: %v". Databases that
// contradict each other, and an application hash that differs from the
// chain's, are fatal (Panic) with the texts of the heights and hashes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::store {
class BlockStore;
}

namespace zyx::vestragraph::consensus::replay {

class Handshaker {
 public:
  Handshaker(state_db::cv_db::DBPtr stateDB, const state::State& st,
             std::shared_ptr<vestragraph::store::BlockStore> store, types::GenesisDoc genDoc);

  void SetLogger(log::Logger l) { logger_ = std::move(l); }
  void SetEventBus(std::shared_ptr<types::BlockEventPublisher> eventBus) { eventBus_ = std::move(eventBus); }
  // Blocks replayed so far, by either replay path.
  int NBlocks() const { return nBlocks_; }

  errors::Error Handshake(proxy::AppConns& proxyApp);
  // The genesis step (an application at height 0) and the decision between
  // the application's, the store's and the state's heights.
  errors::Result<std::vector<uint8_t>> ReplayBlocks(state::State st, const std::vector<uint8_t>& appHash,
                                                    int64_t appBlockHeight, proxy::AppConns& proxyApp);

 private:
  errors::Result<std::vector<uint8_t>> replayBlocks(state::State& st, proxy::AppConns& proxyApp, int64_t appBlockHeight,
                                                    int64_t storeBlockHeight, bool mutateState);
  errors::Result<state::State> replayBlock(const state::State& st, int64_t height,
                                           const proxy::AppConnConsensusPtr& proxyApp);
  errors::Error initChain(state::State& st, proxy::AppConns& proxyApp);

  state_db::cv_db::DBPtr stateDB_;
  state::State initialState_;
  std::shared_ptr<vestragraph::store::BlockStore> store_;
  std::shared_ptr<types::BlockEventPublisher> eventBus_;
  types::GenesisDoc genDoc_;
  log::Logger logger_;
  int nBlocks_ = 0;
};

// Fatal when the hash differs from the block header's / the state's.
void assertAppHashEqualsOneFromBlock(const std::vector<uint8_t>& appHash, const types::Block& block);
void assertAppHashEqualsOneFromState(const std::vector<uint8_t>& appHash, const state::State& st);

// The application of the last block again, from the results saved for it:
// DeliverTx answers the saved results in order, EndBlock the saved one,
// Commit the given hash; nothing reaches the real application.
proxy::AppConnConsensusPtr newMockProxyApp(std::vector<uint8_t> appHash, state::ABCIResponses abciResponses);

}  // namespace zyx::vestragraph::consensus::replay
