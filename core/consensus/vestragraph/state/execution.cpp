/*
 * Runs a block through the application and derives the next chain state from the answers.
 * ApplyBlock is the main path: it checks the block, execBlockOnProxyApp sends BeginBlock, the
 * transactions and EndBlock, the answers are saved, updateState builds the next State, and commit
 * has the application commit while the mempool is locked. Only then is the state saved, since it
 * has to carry the hash that the commit returns, and the events are published, either at once or
 * through Publisher's thread. ExecCommitBlock is a shorter path that executes and commits but
 * saves nothing and leaves the mempool alone.
 */
#include "core/consensus/vestragraph/state/execution.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/consensus/vestragraph/types/protobuf.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/metrics/per_namespace.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::state {

namespace abci_types = abci::types;

// ---- Metrics ----

Metrics NopMetrics() { return Metrics{std::make_shared<metrics::Histogram>(std::vector<double>{})}; }

Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues) {
  struct Families {
    std::shared_ptr<metrics::HistogramVec> blockProcessingTime;
  };
  const auto split = metrics::SplitLabelPairs(labelsAndValues);
  const auto& f = metrics::PerNamespace<Families>("state", ns, split.names, [&](metrics::Registry& reg) {
    std::vector<double> buckets;
    // Upper bounds of 1, 11, 21 and so on up to 91 ms; a slower block falls into the histogram's
    // +Inf bucket only.
    for (int i = 0; i < 10; ++i) buckets.push_back(1 + 10 * i);
    return Families{errors::Must(reg.NewHistogram(
        {ns, "state", "block_processing_time", "Time between BeginBlock and EndBlock in ms."}, buckets, split.names))};
  });
  return Metrics{metrics::Child(f.blockProcessingTime, split.values)};
}

BlockExecutorOption BlockExecutorWithMetrics(Metrics metrics) {
  return [metrics = std::move(metrics)](BlockExecutor& exec) { exec.SetMetrics(metrics); };
}

BlockExecutorOption BlockExecutorPublishingInBackground() {
  return [](BlockExecutor& exec) { exec.PublishInBackground(); };
}

// ---- Helpers ----

namespace {

std::string LowerHex(std::span<const uint8_t> b) { return encoding::HexEncode(b); }
std::string UpperHex(std::span<const uint8_t> b) { return encoding::HexEncodeUpper(b); }

// The payload of a synchronous call; an answer of another kind is an error.
template <class T>
errors::Result<std::shared_ptr<const T>> Answer(abci::client::SyncResult<T> r, std::string_view what) {
  // An error already present is kept. A missing answer is turned into one, so a caller that has
  // checked err may dereference value.
  if (!r.err && !r.value) r.err = format::Errorf("no %s response from the application", what);
  return r;
}

abci_types::Header HeaderToProto(const types::Header& h) {
  abci_types::Header pb;
  pb.Version.Block = h.Version.Block.value;
  pb.Version.App = h.Version.App.value;
  pb.ChainID = h.ChainID;
  pb.Height = h.Height;
  pb.Time = h.TimeStamp;
  pb.LastBlockId = h.LastBlockID.ToProto();
  pb.DataHash = h.TxsHash.Bytes();
  pb.ValidatorsHash = h.ValidatorsHash.Bytes();
  pb.NextValidatorsHash = h.NextValidatorsHash.Bytes();
  pb.ConsensusHash = h.ConsensusHash.Bytes();
  pb.AppHash = h.AppHash.Bytes();
  pb.LastResultsHash = h.LastResultsHash.Bytes();
  return pb;
}

abci_types::LastCommitInfo getBeginBlockValidatorInfo(const types::Block& block, cv_db::DB& stateDB) {
  abci_types::LastCommitInfo info;
  if (block.Height() < 1) return info;
  // The set is the one stored for the block's own height. This function has no error to return, so
  // the validators of that height have to be in stateDB before the block is executed.
  auto vals = errors::Must(LoadValidators(stateDB, block.Height()));
  for (const auto& v : vals->Validators) {
    abci_types::VoteInfo vote;
    vote.Validator.Address = v->PubKey ? v->PubKey->Address().Bytes() : v->Address.Bytes();
    vote.Validator.Power = v->VotingPower;
    vote.SignedLastBlock = false;
    info.Votes.push_back(std::move(vote));
  }
  return info;
}

}  // namespace

// Where a block's time goes, taken only while the trace is on: each field
// is the steady clock at the end of its step.
struct BlockStepTimes {
  using Clock = std::chrono::steady_clock;
  // ApplyBlock takes differences only after stored is set. A run that returns early leaves the
  // later points at the clock's epoch.
  Clock::time_point start, begun, sent, answered, saved, flushed, appCommitted, updated, stored;
};

namespace {

// What the response callback fills while the block runs; shared with the
// callback, which stays installed on the connection after the block.
struct DeliverTally {
  std::mutex mu;
  ABCIResponses responses;
  size_t next = 0;
  int64_t valid = 0;
  int64_t invalid = 0;
};

errors::Result<ABCIResponses> execBlockOnProxyApp(const log::Logger& logger, proxy::AppConnConsensus& conn,
                                                  const types::Block& block, cv_db::DB& stateDB,
                                                  BlockStepTimes* times = nullptr) {
  // Shared ownership keeps the tally alive for a late answer: the callback holds its own
  // reference, and its own logger, after this function has returned, also on the early error
  // returns.
  auto tally = std::make_shared<DeliverTally>();
  tally->responses = NewABCIResponses(block.Body.size());
  conn.SetResponseCallback([tally, logger](const abci::client::RequestPtr&, const abci::client::ResponsePtr& res) {
    const auto* r = res ? res->GetDeliverTx() : nullptr;
    // An answer of another kind must not advance next, or later results would land on the wrong
    // transactions.
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(tally->mu);
    // A rejected transaction is counted and still fills its slot below; it does not stop the
    // block.
    if (r->Code != 0) {
      logger.Error("Invalid tx", {"code", r->Code, "log", r->Log});
      ++tally->invalid;
    } else {
      ++tally->valid;
    }
    // Answers come in request order: entry i belongs to transaction i. An
    // answer beyond the block's count has no slot.
    if (tally->next < tally->responses.DeliverTxs.size()) tally->responses.DeliverTxs[tally->next] = *r;
    ++tally->next;
  });

  abci_types::RequestBeginBlock begin;
  begin.Hash = block.Hash().Bytes();
  if (block.Header) begin.Header = HeaderToProto(*block.Header);
  begin.LastCommitInfo = getBeginBlockValidatorInfo(block, stateDB);
  auto receipts = types::cv2pb.Receipts(block.Receipts);
  if (receipts.err) return errors::Result<ABCIResponses>({}, receipts.err);
  begin.Receipts = std::move(receipts.value);
  begin.Transactions = block.Body.Body();
  auto bb = Answer(conn.BeginBlockSync(begin), "BeginBlock");
  if (bb.err) {
    logger.Error("Error in proxyAppConn.BeginBlock", {"err", bb.err});
    return errors::Result<ABCIResponses>({}, bb.err);
  }
  if (times) times->begun = BlockStepTimes::Clock::now();

  for (const auto& tx : block.Body.items) {
    abci_types::RequestDeliverTx req;
    req.Tx = tx.bytes;
    conn.DeliverTxAsync(req);
    // The send itself hands back nothing that is checked here, so a broken connection shows only
    // in Error(). Asking after each send stops the loop at the first failure; transactions already
    // sent are then left without an EndBlock.
    if (auto err = conn.Error()) return errors::Result<ABCIResponses>({}, err);
  }
  if (times) times->sent = BlockStepTimes::Clock::now();

  abci_types::RequestEndBlock end;
  end.Height = block.Height();
  // With answers in request order, the EndBlock answer comes after those to the DeliverTx
  // requests, which is what makes the tally complete when it is read below.
  auto eb = Answer(conn.EndBlockSync(end), "EndBlock");
  if (eb.err) {
    logger.Error("Error in proxyAppConn.EndBlock", {"err", eb.err});
    return errors::Result<ABCIResponses>({}, eb.err);
  }
  if (times) times->answered = BlockStepTimes::Clock::now();

  // Held to the end of the function, so the result is copied while the callback, which is still
  // installed, cannot change the tally.
  std::lock_guard<std::mutex> lock(tally->mu);
  tally->responses.BeginBlock = *bb.value;
  tally->responses.EndBlock = *eb.value;
  logger.Info("Executed Block",
              {"height", block.Height(), "validTxs", tally->valid, "invalidTxs", tally->invalid, "hash", block.Hex()});
  return tally->responses;
}

errors::Error validateValidatorUpdates(const std::vector<abci_types::ValidatorUpdate>& updates,
                                       const types::ValidatorParams& params) {
  for (const auto& u : updates) {
    if (u.Power < 0) return format::Errorf("voting power can't be negative %v", u);
    // Power 0 asks for removal and skips the key type check, so a validator whose key type is not
    // allowed can still be removed.
    if (u.Power == 0) continue;
    if (!params.IsValidPubkeyType(u.PubKey.Type)) {
      return format::Errorf("validator %v is using pubkey %s, which is unsupported for consensus", u, u.PubKey.Type);
    }
  }
  return {};
}

errors::Result<State> updateState(const State& state, const types::BlockID& blockID, const types::Header& header,
                                  const ABCIResponses& responses, const std::vector<types::ValidatorPtr>& updates) {
  // Works on a copy of the newest set in the queue, so a failure further down leaves state as it
  // was.
  auto nValSet = CopySet(*state.NValidators.Back());
  std::vector<types::ValidatorPtr> kept;
  for (const auto& u : updates) {
    // An update with power 0 for an address outside the set has nothing to remove and is dropped
    // with a printed line. With only A in the set, the updates A=0 and B=0 keep just the first,
    // while B=5 is kept as an addition.
    if (nValSet->HasAddress(u->Address.Bytes()) || u->VotingPower != 0) {
      kept.push_back(u);
    } else {
      types::PrintStdoutLine({"validatorUpdates Validator not exist ", u->Address.String()});
    }
  }
  int64_t lastHeightValsChanged = state.LastHeightValidatorsChanged;
  if (!kept.empty()) {
    types::PrintStdoutLine({"Now Validator Set", nValSet->String()});
    types::ValidatorSet shown;
    shown.Validators = kept;
    types::PrintStdoutLine({"Validator Updates", shown.String()});
    if (auto err = nValSet->UpdateWithChangeSet(kept)) {
      return errors::Result<State>(state, format::Errorf("error changing validator set: %v", err));
    }
    types::PrintStdoutLine({"Update Valset end", nValSet->String()});
    // A validator change carried by block 10 is recorded with height 13, whereas a change of the
    // consensus parameters below is recorded with height 11. Without updates the earlier heights
    // are carried over.
    lastHeightValsChanged = header.Height + 3;
  }

  types::ConsensusParams nextParams = state.ConsensusParams;
  int64_t lastHeightParamsChanged = state.LastHeightConsensusParamsChanged;
  if (const auto& up = responses.EndBlock.ConsensusParamUpdates) {
    nextParams = state.ConsensusParams.Update(&*up);
    if (auto err = nextParams.Validate()) {
      return errors::Result<State>(state, format::Errorf("error updating consensus params: %v", err));
    }
    lastHeightParamsChanged = header.Height + 1;
  }

  // AppHash is left unset here, since the application returns it only on commit; ApplyBlock fills
  // it in before saving.
  State next;
  next.Version = state.Version;
  next.ChainID = state.ChainID;
  next.LastEventHash = state.LastEventHash;
  next.LastEventIndex = state.LastEventIndex;
  next.LastBlockHeight = header.Height;
  next.LastBlockID = blockID;
  next.LastBlockTime = header.TimeStamp;
  next.Heads = state.GetAllHeaders();
  // The set for the next block comes from the front of the old queue and the one just updated goes
  // in at the back, so an update waits behind the sets already queued.
  next.Validators = CopySet(*state.NValidators.Front());
  next.NValidators = state.NValidators.PushBack(*nValSet);
  next.LastValidators = state.Validators ? CopySet(*state.Validators) : nullptr;
  next.LastHeightValidatorsChanged = lastHeightValsChanged;
  next.ConsensusParams = nextParams;
  next.LastHeightConsensusParamsChanged = lastHeightParamsChanged;
  next.LastResultsHash = types::HexBytes(responses.ResultsHash());
  return next;
}

// A publish fails only when the bus is stopped (the node is going down); the
// block is committed either way, so nothing here may stop the executor.
void fireEvents(types::BlockEventPublisher& bus, const types::BlockPtr& block, const ABCIResponses& responses,
                const std::vector<types::ValidatorPtr>& updates) {
  types::EventDataNewBlock nb;
  nb.Block = block;
  nb.ResultBeginBlock = responses.BeginBlock;
  nb.ResultEndBlock = responses.EndBlock;
  static_cast<void>(bus.PublishEventNewBlock(nb));

  types::EventDataNewBlockHeader nh;
  nh.Header = block->Header;
  nh.NumTxs = static_cast<int64_t>(block->Body.size());
  nh.ResultBeginBlock = responses.BeginBlock;
  nh.ResultEndBlock = responses.EndBlock;
  static_cast<void>(bus.PublishEventNewBlockHeader(nh));

  for (auto& result : TxResultsOf(*block, responses)) {
    types::EventDataTx tx;
    tx.TxResult = std::move(result);
    static_cast<void>(bus.PublishEventTx(tx));
  }

  if (!updates.empty()) {
    types::EventDataValidatorSetUpdates vu;
    vu.ValidatorUpdates = updates;
    static_cast<void>(bus.PublishEventValidatorSetUpdates(vu));
  }
}

}  // namespace

std::vector<types::TxResult> TxResultsOf(const types::Block& block, const ABCIResponses& responses) {
  // One entry per transaction, whatever the number of answers. With three transactions and two
  // answers the third entry has its height, index and transaction, and its Result stays at the
  // default.
  std::vector<types::TxResult> out(block.Body.size());
  for (size_t i = 0; i < block.Body.size(); ++i) {
    out[i].Height = block.Height();
    out[i].Index = static_cast<uint32_t>(i);
    out[i].Tx = block.Body[i];
    if (i < responses.DeliverTxs.size()) out[i].Result = responses.DeliverTxs[i];
  }
  return out;
}

// ---- BlockExecutor ----

// The blocks waiting for their events to be published, and the thread that
// publishes them one block after the other.
struct BlockExecutor::Publisher {
  struct Block {
    // Held by each entry so that the bus lives until this block's events are out, whatever becomes
    // of the executor's own pointer.
    std::shared_ptr<types::BlockEventPublisher> bus;
    types::BlockPtr block;
    ABCIResponses responses;
    std::vector<types::ValidatorPtr> updates;
  };
  // Enough to even out a slow subscriber over a few blocks; more would only
  // hold memory.
  static constexpr size_t kPending = 4;

  std::mutex mu;
  // Serves two waits, the worker's for a block and Add's for room, which is why the signals are
  // notify_all: a single wake-up could reach the wrong waiter.
  std::condition_variable changed;
  std::deque<Block> pending;
  bool ending = false;
  // Has to stay the last member. Members are initialised in the order they are declared, and the
  // thread uses the ones above as soon as it runs.
  std::thread worker{[this] { run(); }};

  ~Publisher() {
    {
      // The lock is released before join, because the worker needs mu to see ending and to take
      // the remaining blocks.
      std::lock_guard<std::mutex> l(mu);
      ending = true;
    }
    changed.notify_all();
    worker.join();
  }

  void Add(Block b) {
    std::unique_lock<std::mutex> l(mu);
    // Holds up the caller, and with it ApplyBlock, while four blocks wait. The block being
    // published has already left the queue, so up to five can be held at once.
    changed.wait(l, [&] { return pending.size() < kPending; });
    pending.push_back(std::move(b));
    changed.notify_all();
  }

  // What is left at the end is published before the thread ends.
  void run() {
    sync::NameThread("zyx-blk-events");
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      changed.wait(l, [&] { return ending || !pending.empty(); });
      // Tests the queue and not ending, so blocks still queued are published first. With an empty
      // queue the wait above can only have finished because ending was set.
      if (pending.empty()) return;
      Block b = std::move(pending.front());
      pending.pop_front();
      changed.notify_all();
      // Publishing runs unlocked, so a slow subscriber does not keep Add from queueing the next
      // block.
      l.unlock();
      fireEvents(*b.bus, b.block, b.responses, b.updates);
      // Drops this entry's hold on the block, its answers and the bus before mu is taken again, so
      // that freeing them does not hold up Add.
      b = Block{};
      l.lock();
    }
  }
};

// Starts with an event bus and metrics that do nothing, so both can be used before real ones are
// set. Options run last, in the order given, when the other members are already in place; of two
// that set the same thing, the later wins.
BlockExecutor::BlockExecutor(cv_db::DBPtr db, log::Logger logger, proxy::AppConnConsensusPtr proxyApp,
                             mempool::MempoolPtr mempool, const std::vector<BlockExecutorOption>& options)
    : db_(std::move(db)),
      logger_(std::move(logger)),
      proxyApp_(std::move(proxyApp)),
      eventBus_(std::make_shared<types::NopEventBus>()),
      mempool_(std::move(mempool)),
      metrics_(NopMetrics()) {
  latency_ = logger_.With({"module", types::kLatencyModule});
  for (const auto& opt : options) opt(*this);
}

void BlockExecutor::SetLogger(log::Logger logger) {
  logger_ = std::move(logger);
  // latency_ is derived from logger_, so it has to be rebuilt when that changes.
  latency_ = logger_.With({"module", types::kLatencyModule});
}

// Defined here because destroying the publisher needs the complete Publisher type. Its destructor
// waits until the blocks still queued have been published, so this can take a while.
BlockExecutor::~BlockExecutor() = default;

void BlockExecutor::PublishInBackground() {
  // A second call keeps the existing publisher and the blocks in its queue.
  if (!publisher_) publisher_ = std::make_unique<Publisher>();
}

errors::Error BlockExecutor::ValidateBlock(const State& state, const types::Block& block) const {
  // Has to come first: the next line dereferences the header without a check of its own.
  if (auto err = block.ValidateBasic()) return err;
  const auto& h = *block.Header;
  if (!(h.Version == state.Version.Consensus)) {
    return format::Errorf("wrong Block.Header.Version. Expected %v, got %v", state.Version.Consensus, h.Version);
  }
  if (h.ChainID != state.ChainID) {
    return format::Errorf("wrong Block.Header.ChainID. Expected %v, got %v", state.ChainID, h.ChainID);
  }
  // Blocks apply strictly one after the other: after height 7 only 8 is accepted, neither 7 again
  // nor 9.
  if (h.Height != state.LastBlockHeight + 1) {
    return format::Errorf("wrong Block.Header.Height. Expected %v, got %v", state.LastBlockHeight + 1, h.Height);
  }
  if (!(h.TimeStamp > state.LastBlockTime)) {
    return format::Errorf("Block time %v not greater than last block time %v", h.TimeStamp, state.LastBlockTime);
  }
  return {};
}

// On failure the state in the result depends on how far the run got: up to a failed updateState it
// is the one passed in, after a failed commit it is the next state without the new AppHash.
// Callers therefore have to look at err before using the value.
errors::Result<State> BlockExecutor::ApplyBlock(const State& state, const types::BlockID& blockID,
                                                const types::BlockPtr& block) {
  using R = errors::Result<State>;
  if (!block) return R(state, ErrInvalidBlock(errors::Error::New("nil block")));
  if (auto err = ValidateBlock(state, *block)) return R(state, ErrInvalidBlock(err));

  const auto start = std::chrono::steady_clock::now();
  std::optional<BlockStepTimes> times;
  if (log::DebugEnabled(latency_)) times.emplace().start = start;
  // Null while the trace is off, which the later steps take as the sign not to record their times.
  BlockStepTimes* const t = times ? &*times : nullptr;
  auto executed = execBlockOnProxyApp(logger_, *proxyApp_, *block, *db_, t);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  logger_.Debug("Exec Block On ProxyApp ",
                {"duration", time::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count())});
  // Observed before the error check, so failed runs count too.
  metrics_.BlockProcessingTime->Observe(std::chrono::duration<double, std::milli>(elapsed).count());
  if (executed.err) return R(state, ErrProxyAppConn(executed.err));
  const ABCIResponses& responses = executed.value;

  // The answers go to the database before the application is asked to commit, so they are not lost
  // if the process stops between that commit and the saving of the state.
  SaveABCIResponses(*db_, block->Height(), responses);
  if (t) t->saved = BlockStepTimes::Clock::now();

  const auto& abciUpdates = responses.EndBlock.ValidatorUpdates;
  if (auto err = validateValidatorUpdates(abciUpdates, state.ConsensusParams.Validator)) {
    return R(state, format::Errorf("error in validator updates: %v", err));
  }
  auto updates = types::pb2cv.ValidatorUpdates(abciUpdates);
  if (updates.err) return R(state, updates.err);
  if (!updates.value.empty()) {
    logger_.Info("Updates to validators", {"updates", types::ValidatorListString(updates.value)});
  }

  // Runs before commit, so updates or parameters that are refused stop the block while the
  // application has not yet committed it.
  auto next = updateState(state, blockID, *block->Header, responses, updates.value);
  if (next.err) return R(state, format::Errorf("commit failed for application: %v", next.err));

  // Gets the next state and not the current one, so the limits handed to the mempool already
  // follow changed consensus parameters.
  auto appHash = commit(next.value, *block, responses.DeliverTxs, t);
  if (appHash.err) return R(std::move(next.value), format::Errorf("commit failed for application: %v", appHash.err));

  types::PrintStdoutLine(
      {"debug apphash in applyBlock after commit got apphash", LowerHex(appHash.value), "set to state.AppHash"});
  next.value.AppHash = types::HexBytes(appHash.value);
  SaveState(*db_, next.value);
  if (t) {
    t->stored = BlockStepTimes::Clock::now();
    // Each span is cut to whole microseconds, so the parts can add up to less than total_us: two
    // steps of 1.6 give 1 and 1 against a total of 3.
    auto us = [](BlockStepTimes::Clock::time_point from, BlockStepTimes::Clock::time_point to) {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
    };
    // The steps in their order; "deliver_us" is the DeliverTx requests
    // handed to the connection, "answers_us" the wait for their answers
    // (EndBlock's comes last).
    const int64_t txs = static_cast<int64_t>(block->Body.size());
    const int64_t begin = us(t->start, t->begun), deliver = us(t->begun, t->sent), answers = us(t->sent, t->answered);
    const int64_t save = us(t->answered, t->saved), flush = us(t->saved, t->flushed);
    const int64_t app = us(t->flushed, t->appCommitted), pool = us(t->appCommitted, t->updated);
    const int64_t saved = us(t->updated, t->stored), total = us(t->start, t->stored);
    latency_.Debug(
        "Block executed",
        {"height",
         block->Height(),
         "at",
         types::TraceMicros(),
         "transactions",
         txs,
         "begin_us",
         begin,
         "deliver_us",
         deliver,
         "answers_us",
         answers,
         "save_us",
         save,
         "flush_us",
         flush,
         "app_commit_us",
         app,
         "mempool_us",
         pool,
         "state_us",
         saved,
         "total_us",
         total});
  }
  if (publisher_) {
    // responses refers to executed.value, which is moved from here, so nothing after this may read
    // it.
    publisher_->Add({eventBus_, block, std::move(executed.value), std::move(updates.value)});
  } else {
    fireEvents(*eventBus_, block, responses, updates.value);
  }
  return next;
}

errors::Result<std::vector<uint8_t>> BlockExecutor::Commit(
    const State& state, const types::Block& block, const std::vector<abci_types::ResponseDeliverTx>& deliverTxs) {
  return commit(state, block, deliverTxs, nullptr);
}

errors::Result<std::vector<uint8_t>> BlockExecutor::commit(const State& state, const types::Block& block,
                                                           const std::vector<abci_types::ResponseDeliverTx>& deliverTxs,
                                                           BlockStepTimes* times) {
  using R = errors::Result<std::vector<uint8_t>>;
  // The lock spans flush, commit and update, so another holder cannot get between the
  // application's commit and the mempool's update. The guard below releases it on each way out,
  // the early error returns included.
  mempool_->Lock();
  struct Unlock {
    mempool::Mempool& mp;
    ~Unlock() { mp.Unlock(); }
  } unlock{*mempool_};

  if (auto err = mempool_->FlushAppConn()) {
    logger_.Error("Client error during mempool.FlushAppConn", {"err", err});
    return R({}, err);
  }
  if (times) times->flushed = BlockStepTimes::Clock::now();
  auto res = Answer(proxyApp_->CommitSync(), "Commit");
  if (res.err) {
    logger_.Error("Client error during proxyAppConn.CommitSync", {"err", res.err});
    return R({}, res.err);
  }
  if (times) times->appCommitted = BlockStepTimes::Clock::now();
  // An answer without data gives an empty hash, not an error.
  const std::vector<uint8_t> appHash = res.value->Data.value_or(std::vector<uint8_t>{});
  types::PrintStdoutLine({"debug apphash blockExec commit got apphash ", LowerHex(appHash)});
  logger_.Info("Committed State", {"height", block.Height(), "txs", static_cast<int64_t>(block.Body.size()), "appHash",
                                   UpperHex(appHash)});
  // The guard saves building the text of the whole block when debug logging is off.
  if (log::DebugEnabled(logger_)) logger_.Debug(block.String());

  auto err = mempool_->Update(
      block.Height(), block.Body, deliverTxs, mempool::PreCheckAminoMaxBytes(state.ConsensusParams.Event.MaxBytes),
      mempool::PostCheckMaxGas(state.ConsensusParams.Event.MaxGas));
  if (times) times->updated = BlockStepTimes::Clock::now();
  logger_.Info("debug apphash return apphash in commit ", {"appHash", UpperHex(appHash)});
  // The hash is returned even if the mempool update failed. ApplyBlock then sees err and returns
  // without saving the state, although the application has committed.
  return R(appHash, err);
}

// Validator updates in the answers are not acted on here; the caller gets just the hash from the
// application's commit, or an empty one together with the error.
errors::Result<std::vector<uint8_t>> ExecCommitBlock(proxy::AppConnConsensus& appConn, const types::Block& block,
                                                     const log::Logger& logger, cv_db::DB& stateDB) {
  using R = errors::Result<std::vector<uint8_t>>;
  auto executed = execBlockOnProxyApp(logger, appConn, block, stateDB);
  if (executed.err) {
    logger.Error("Error executing block on proxy app", {"height", block.Height(), "err", executed.err});
    return R({}, executed.err);
  }
  auto res = Answer(appConn.CommitSync(), "Commit");
  if (res.err) {
    logger.Error("Client error during proxyAppConn.CommitSync", {"err", res.err});
    return R({}, res.err);
  }
  return R(res.value->Data.value_or(std::vector<uint8_t>{}), {});
}

}  // namespace zyx::vestragraph::state
