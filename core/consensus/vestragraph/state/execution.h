// The block executor: checks a decided block against the chain state, runs
// it on the application's consensus connection, stores the responses,
// applies validator and parameter updates, commits with the mempool locked,
// saves the new state and publishes the block's events. It also builds the
// node's own events.
//
//   state::BlockExecutor exec(stateDB, logger, proxyApp.Consensus(), mempool);
//   exec.SetEventBus(eventBus);
//   auto next = exec.ApplyBlock(current, {block->Hash()}, block);
//   if (next.err) ...;                    // next.value is the given state
//
// One caller at a time (the consensus core, or fast sync or replay before it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/log/logger.h"
#include "libs/metrics/metrics.h"

namespace zyx::vestragraph::state {

struct Metrics {
  // Milliseconds between BeginBlock and EndBlock, per block.
  std::shared_ptr<metrics::Histogram> BlockProcessingTime;
};

// A histogram registered nowhere: its observations are seen by no one.
Metrics NopMetrics();
// "block_processing_time" in subsystem "state" of the namespace on the
// process registry, buckets 1, 11, ... 91, labelled with the names at the
// even positions and bound to the values at the odd ones ("unknown" for a
// last name without a value). The family is made once per namespace.
Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues);

class BlockExecutor;
// When each step of a block's run on the application ended (the executor's
// own, for its trace).
struct BlockStepTimes;
using BlockExecutorOption = std::function<void(BlockExecutor&)>;
BlockExecutorOption BlockExecutorWithMetrics(Metrics metrics);
// The blocks' events are published on a thread of the executor's own, in
// commit order, so that ApplyBlock returns without waiting for the bus and
// its subscribers (a hand-over per transaction). At most a few blocks wait
// there; a further block waits for room. The events of a block still follow
// its saved state; the executor's end publishes what is left.
BlockExecutorOption BlockExecutorPublishingInBackground();

class BlockExecutor {
 public:
  BlockExecutor(cv_db::DBPtr db, log::Logger logger, proxy::AppConnConsensusPtr proxyApp, mempool::MempoolPtr mempool,
                const std::vector<BlockExecutorOption>& options = {});
  ~BlockExecutor();
  BlockExecutor(const BlockExecutor&) = delete;
  BlockExecutor& operator=(const BlockExecutor&) = delete;

  void SetEventBus(std::shared_ptr<types::BlockEventPublisher> publisher) { eventBus_ = std::move(publisher); }
  void SetLogger(log::Logger logger);
  void SetMetrics(Metrics metrics) { metrics_ = std::move(metrics); }
  void PublishInBackground();
  const cv_db::DBPtr& DB() const { return db_; }
  const cv_db::DBPtr& CVDB() const { return db_; }

  errors::Error ValidateBlock(const State& state, const types::Block& block) const;
  errors::Result<State> ApplyBlock(const State& state, const types::BlockID& blockID, const types::BlockPtr& block);
  // Commits with the mempool locked from the flush until after its update;
  // the application hash.
  errors::Result<std::vector<uint8_t>> Commit(const State& state, const types::Block& block,
                                              const std::vector<abci::types::ResponseDeliverTx>& deliverTxs);
  // This node's next event, unsigned: its place after LastEventIndex and
  // LastEventHash, the other parent, the signatures and what the mempool
  // gives within the event budget. Parameters that leave no room for the
  // event itself are fatal.
  types::EventPtr CreateEvent(const State& state, std::vector<types::BlockSignature> blockSigs, std::string otherParent,
                              std::vector<uint8_t> creatorPubkey);

 private:
  errors::Result<std::vector<uint8_t>> commit(const State& state, const types::Block& block,
                                              const std::vector<abci::types::ResponseDeliverTx>& deliverTxs,
                                              BlockStepTimes* times);

  cv_db::DBPtr db_;
  log::Logger logger_;
  // The transaction-path trace (types/trace.h): where a block's time on the
  // application goes.
  log::Logger latency_;
  proxy::AppConnConsensusPtr proxyApp_;
  std::shared_ptr<types::BlockEventPublisher> eventBus_;
  mempool::MempoolPtr mempool_;
  Metrics metrics_;
  struct Publisher;
  std::unique_ptr<Publisher> publisher_;
};

// Runs the block on the application and commits it, without checks, state,
// mempool or events (the replay of stored blocks); the application hash.
errors::Result<std::vector<uint8_t>> ExecCommitBlock(proxy::AppConnConsensus& appConn, const types::Block& block,
                                                     const log::Logger& logger, cv_db::DB& stateDB);

// The block's transaction results as its events carry them: one per
// transaction in the block's order, each with its stored response (none
// past the responses' end).
std::vector<types::TxResult> TxResultsOf(const types::Block& block, const ABCIResponses& responses);

}  // namespace zyx::vestragraph::state
