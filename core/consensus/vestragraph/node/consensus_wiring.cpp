/*
 * Brings the application level with the stored chain, then builds the fast-sync reactor, the
 * consensus core and its gossip reactor over one block executor and one block store. The handshake
 * has to come first, because makeConsensus takes the state that holds after it. Fast sync is built
 * before the gossip reactor it hands over to, so the link between them goes through a shared
 * holder that is filled near the end. A validator with no event state file gets its watermark
 * before the core exists, so no core is built when none can be found.
 */
#include "core/consensus/vestragraph/node/consensus_wiring.h"

#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor.h"
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/consensus/replay/replay.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::node {

namespace {

// The consensus gossip reactor as fast sync sees it.
class consensusForFastSync final : public blockchain::v0::consensusReactor {
 public:
  // Shares ownership of the gossip reactor, so the reactor lives as long as fast sync can still
  // call it through here.
  explicit consensusForFastSync(std::shared_ptr<consensus::Reactor> r) : r_(std::move(r)) {}
  errors::Error FastForward(const types::BlockPtr& block, const std::shared_ptr<types::Frame>& frame,
                            bool caughtUp) override {
    return r_->FastForward(block, frame, caughtUp);
  }
  int64_t GetAnchorBlock() override { return r_->GetAnchorBlock(); }
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override {
    r_->SwitchToConsensus(st, blocksSynced);
  }

 private:
  std::shared_ptr<consensus::Reactor> r_;
};

// A validator whose event state file is missing takes its watermark from the
// last of its own events this node's consensus store holds; with none there,
// the node does not start (signing again could sign an index twice).
errors::Error adoptEventWatermark(const types::PrivValidatorPtr& pv, consensus::store::Store& store,
                                  const log::Logger& logger) {
  // The cast gives null for a validator that is not kept in a file, and for a null one; neither
  // has an event state file to restore, so both pass.
  auto file = std::dynamic_pointer_cast<privval::FilePV>(pv);
  if (!file || !file->EventStateMissing()) return {};
  const std::string path = file->LastEventSignState.filePath;
  const std::string addr = types::HexBytes(file->GetPubKey()->Address()).String();
  auto own = store.ParticipantEvents(addr, -1);
  // A failed read and an empty list end the same way: neither shows which index was signed last,
  // so no watermark can be chosen.
  if (own.err || own.value.empty()) return privval::MissingEventStateError(path);
  // Takes the last entry as the newest own event, which relies on the store listing them oldest
  // first. With an older one as watermark, later indexes could be signed twice.
  auto last = store.GetEvent(own.value.back());
  if (last.err) return privval::MissingEventStateError(path);
  if (auto err = file->AdoptEventWatermark(*last.value->Event)) return err;
  logger.Info("Event state file written from the consensus store's last own event",
              {"path", path, "index", last.value->Event->Index});
  return {};
}

}  // namespace

// The state passed in is the one from before the replay, which can move the stored state on. The
// caller has to load the state again afterwards and not go on with this one.
errors::Error handshake(const cv_db::DBPtr& stateDB, const state::State& st,
                        const std::shared_ptr<store::BlockStore>& blockStore, const types::GenesisDoc& genesis,
                        const std::shared_ptr<types::EventBus>& eventBus, proxy::AppConns& app,
                        const log::Logger& consensusLogger) {
  consensus::replay::Handshaker h(stateDB, st, blockStore, genesis);
  h.SetLogger(consensusLogger);
  // Set before Handshake runs, so that events of the blocks it replays go to this bus.
  h.SetEventBus(eventBus);
  if (auto err = h.Handshake(app)) {
    return errors::Error::New(format::Sprintf("error during handshake: %v", err));
  }
  return {};
}

errors::Result<ConsensusParts> makeConsensus(
    const config::Config& config, const state::State& st, const std::shared_ptr<state::BlockExecutor>& blockExec,
    const std::shared_ptr<store::BlockStore>& blockStore, const std::shared_ptr<mempool::CListMempool>& mempool,
    const std::shared_ptr<types::EventBus>& eventBus, const types::PrivValidatorPtr& privValidator, bool fastSync,
    const NodeMetrics& metrics, const log::Logger& logger, const log::Logger& consensusLogger) {
  ConsensusParts parts;
  // 15. Fast-sync reactor. The consensus reactor is made in the next step;
  // fast sync reaches it through this holder, filled there.
  auto consensusHolder = std::make_shared<std::shared_ptr<blockchain::v0::consensusReactor>>();
  const std::string& fsVersion = config.FastSync->Version;
  if (fsVersion == "v0") {
    // The fast-sync reactor and the core each get their own copy of the state, so neither works on
    // the caller's.
    parts.fastSync =
        std::make_shared<blockchain::v0::BlockchainReactor>(st.Copy(), blockExec, blockStore, fastSync, privValidator);
  } else if (fsVersion == "v1") {
    blockchain::v1::ReactorOptions o;
    // Captures the holder and not what it points to, which is still null here. Each call reads the
    // holder anew, so it finds the gossip reactor once that is filled in; a call before then gets
    // null.
    o.consensus = [consensusHolder] { return *consensusHolder; };
    parts.fastSync = std::make_shared<blockchain::v1::BlockchainReactor>(st.Copy(), blockExec, blockStore, fastSync, o);
  } else {
    return errors::WrapPrefix("could not create blockchain reactor",
                              errors::Error::New(format::Sprintf("unknown fastsync version %s", fsVersion)));
  }
  parts.fastSync->SetLogger(logger.With({"module", "blockchain"}));

  // 16. Consensus store, core and gossip reactor.
  auto inmem = consensus::store::NewInmemStore(consensusLogger, 10000);
  if (inmem.err) return inmem.err;
  auto ds = std::make_shared<consensus::store::DataStore>(inmem.value, blockStore, false);
  if (auto err = adoptEventWatermark(privValidator, *ds, logger)) return err;
  parts.core = std::make_shared<consensus::Core>(
      *config.Consensus, st.Copy(), consensus::WrapBlockExecutor(blockExec), ds, consensus::MempoolNotifier(mempool));
  parts.core->SetLogger(consensusLogger);
  parts.core->SetPrivValidator(privValidator);
  // The same flag went to the fast-sync reactor. The two must agree on whether fast sync runs
  // first, since consensus then waits for SwitchToConsensus.
  parts.reactor = consensus::NewReactor(parts.core, fastSync, {consensus::ReactorMetrics(metrics.consensus)});
  parts.reactor->SetLogger(consensusLogger);
  parts.reactor->SetEventBus(eventBus);
  *consensusHolder = std::make_shared<consensusForFastSync>(parts.reactor);
  // Only v0 is handed the adapter directly, and only after the holder is filled, or it would be
  // given null. For v1 the cast gives null and the step is skipped, as its callback reads the
  // holder itself.
  if (auto v0 = std::dynamic_pointer_cast<blockchain::v0::BlockchainReactor>(parts.fastSync)) {
    v0->SetConsensusReactor(*consensusHolder);
  }
  return parts;
}

}  // namespace zyx::vestragraph::node
