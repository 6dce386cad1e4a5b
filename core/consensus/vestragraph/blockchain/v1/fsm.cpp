/*
 * Runs fast sync as a state machine over a block pool: it waits for a peer, collects and advances
 * through blocks, then hands over to consensus. Each event enters through Handle, which calls the
 * current state's handler under one mutex, applies the state it returns and runs that state's
 * enter action. States are constant tables compared by address, and their enter actions arm the
 * state timer or make the hand-over. Requests to the network, error reports and timer arming go
 * out through the reactor pointer, while peers, heights and blocks live in the pool.
 */
#include "core/consensus/vestragraph/blockchain/v1/fsm.h"

#include "core/consensus/vestragraph/blockchain/signatures.h"
#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::blockchain::v1 {

std::string EventString(bReactorEvent ev) {
  switch (ev) {
    case startFSMEv: return "startFSMEv";
    case statusResponseEv: return "statusResponseEv";
    case blockResponseEv: return "blockResponseEv";
    case processedBlockEv: return "processedBlockEv";
    case makeRequestsEv: return "makeRequestsEv";
    case stopFSMEv: return "stopFSMEv";
    case peerRemoveEv: return "peerRemoveEv";
    case stateTimeoutEv: return "stateTimeoutEv";
  }
  return "event unknown";
}

std::string bcReactorMessage::String() const {
  std::string dataStr;
  switch (event) {
    case startFSMEv:
    case makeRequestsEv:
    case stopFSMEv: break;
    case statusResponseEv: dataStr = format::Sprintf("peer=%v height=%v", data.peerID, data.height); break;
    case blockResponseEv:
      // A response without data or without a block is printed with height 0, so logging a message
      // does not depend on its payload being complete.
      dataStr = format::Sprintf("peer=%v block.height=%v length=%v", data.peerID,
                                data.data && data.data->block ? data.data->block->Height() : 0, data.length);
      break;
    case processedBlockEv: dataStr = format::Sprintf("error=%v", data.err); break;
    case peerRemoveEv: dataStr = format::Sprintf("peer: %v is being removed by the switch", data.peerID); break;
    case stateTimeoutEv: dataStr = format::Sprintf("state=%v", data.stateName); break;
    default: dataStr = "cannot interpret message data";
  }
  return format::Sprintf("%v: %v", EventString(event), dataStr);
}

StateTimer::StateTimer(std::function<void(const std::string&)> onExpiry)
    : onExpiry_(std::move(onExpiry)), timer_([this] { Fire(); }) {}

// The name is stored before the timer is armed, so that even a very short period finds the new
// name when it expires.
void StateTimer::Reset(const std::string& name, std::chrono::nanoseconds timeout) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    name_ = name;
  }
  static_cast<void>(timer_.Reset(timeout));  // whether it was armed does not matter
}

bool StateTimer::Stop() { return timer_.Stop(); }

std::string StateTimer::Name() const {
  std::lock_guard<std::mutex> lk(mu_);
  return name_;
}

// Name returns a copy and releases the mutex before the callback runs, so the callback may itself
// call Reset or Name without deadlock.
void StateTimer::Fire() {
  if (onExpiry_) onExpiry_(Name());
}

// A state: its name, its event handler, its enter action and its time-out.
struct bcReactorFSMState {
  using Handle = const bcReactorFSMState* (*)(BcReactorFSM&, bReactorEvent, const bReactorEventData&,
                                              errors::Error& err);
  using Enter = void (*)(BcReactorFSM&);
  // A time-out event carries this name back, and the handlers compare it to tell their own expiry
  // from one armed in another state.
  const char* name;
  Handle handle;
  // Null when entering the state needs no action. It runs on a change of state, not when a handler
  // returns the state it is already in.
  Enter enter;
  // A pointer to member lets the constant table serve machines with different periods, as the
  // value is read from each machine's own timeouts_. Null means that the state has no time-out.
  std::chrono::nanoseconds FSMTimeouts::* timeout;
};

// Nesting gives these functions access to the machine's members, while static linkage to no object
// keeps them usable as the plain function pointers of the state table.
struct BcReactorFSM::Handlers {
  static const bcReactorFSMState* unknownHandle(BcReactorFSM& f, bReactorEvent ev, const bReactorEventData& d,
                                                errors::Error& err);
  static const bcReactorFSMState* waitForPeerHandle(BcReactorFSM& f, bReactorEvent ev, const bReactorEventData& d,
                                                    errors::Error& err);
  static const bcReactorFSMState* waitForBlockHandle(BcReactorFSM& f, bReactorEvent ev, const bReactorEventData& d,
                                                     errors::Error& err);
  static const bcReactorFSMState* finishedHandle(BcReactorFSM& f, bReactorEvent ev, const bReactorEventData& d,
                                                 errors::Error& err);
  static void armTimer(BcReactorFSM& f) { f.resetStateTimer(); }
  static void handOver(BcReactorFSM& f);
};

namespace {
const bcReactorFSMState kUnknown{"unknown", &BcReactorFSM::Handlers::unknownHandle, nullptr, nullptr};
const bcReactorFSMState kWaitForPeer{"waitForPeer", &BcReactorFSM::Handlers::waitForPeerHandle,
                                     &BcReactorFSM::Handlers::armTimer, &FSMTimeouts::waitForPeer};
const bcReactorFSMState kWaitForBlock{"waitForBlock", &BcReactorFSM::Handlers::waitForBlockHandle,
                                      &BcReactorFSM::Handlers::armTimer, &FSMTimeouts::waitForBlock};
const bcReactorFSMState kFinished{
    "finished", &BcReactorFSM::Handlers::finishedHandle, &BcReactorFSM::Handlers::handOver, nullptr};

#ifdef NDEBUG
constexpr bool kCheckInvariantsByDefault = false;
#else
constexpr bool kCheckInvariantsByDefault = true;
#endif
}  // namespace

// Leaving this state takes a start or a stop. The status request goes out before the transition
// arms the waitForPeer timer. A stop yields errNoErrorFinished and still enters finished, so the
// hand-over runs then too.
const bcReactorFSMState* BcReactorFSM::Handlers::unknownHandle(BcReactorFSM& f, bReactorEvent ev,
                                                               const bReactorEventData&, errors::Error& err) {
  switch (ev) {
    case startFSMEv:
      if (f.toBcR_) f.toBcR_->sendStatusRequest();
      return &kWaitForPeer;
    case stopFSMEv: err = errNoErrorFinished(); return &kFinished;
    default: err = errInvalidEvent(); return &kUnknown;
  }
}

const bcReactorFSMState* BcReactorFSM::Handlers::waitForPeerHandle(BcReactorFSM& f, bReactorEvent ev,
                                                                   const bReactorEventData& d, errors::Error& err) {
  switch (ev) {
    case statusResponseEv: {
      auto e = f.pool_.UpdatePeer(d.peerID, d.height);
      // A failed update keeps the machine waiting only if the pool is empty. The timer then keeps
      // its remaining time, because staying in a state does not run the enter action.
      if (e && f.pool_.NumPeers() == 0) {
        err = e;
        return &kWaitForPeer;
      }
      f.stopStateTimer();
      return &kWaitForBlock;
    }
    case processedBlockEv:
      // A block applied while the last peer left: the pool height follows
      // the applied state, whatever state the machine is in now.
      if (!d.err) {
        f.pool_.ProcessedCurrentHeightBlock();
        return &kWaitForPeer;
      }
      err = errInvalidEvent();
      return &kWaitForPeer;
    case stateTimeoutEv:
      // An expiry of the waitForBlock timer can be delivered after the last peer has left. Without
      // the name test it would end the sync here although this state's own period has not run out.
      if (d.stateName == kWaitForPeer.name) {
        err = errNoTallerPeer();
        return &kFinished;
      }
      f.logger_.Error("received a state timeout event for different state", {"state", d.stateName});
      err = errTimeoutEventWrongState();
      return &kWaitForPeer;
    case stopFSMEv:
      f.stopStateTimer();
      err = errNoErrorFinished();
      return &kFinished;
    default: err = errInvalidEvent(); return &kWaitForPeer;
  }
}

// Where a branch tests both conditions, the peer count comes before the height, so an emptied pool
// goes back to waiting for a peer instead of finishing. Several branches return an error together
// with a next state, and both take effect.
const bcReactorFSMState* BcReactorFSM::Handlers::waitForBlockHandle(BcReactorFSM& f, bReactorEvent ev,
                                                                    const bReactorEventData& d, errors::Error& err) {
  BlockPool& pool = f.pool_;
  switch (ev) {
    case statusResponseEv:
      err = pool.UpdatePeer(d.peerID, d.height);
      if (pool.NumPeers() == 0) return &kWaitForPeer;
      if (pool.ReachedMaxHeight()) return &kFinished;
      return &kWaitForBlock;

    case blockResponseEv: {
      f.logger_.Debug(
          "blockResponseEv", {"H", d.data && d.data->block ? d.data->block->Height() : static_cast<int64_t>(0)});
      auto e = pool.AddBlock(d.peerID, d.data, d.length);
      // A refused block costs the sender its place in the pool. The report uses the ID from the
      // event, so it does not need the removed pool entry.
      if (e) {
        pool.RemovePeer(d.peerID, e);
        if (f.toBcR_) f.toBcR_->sendPeerError(e, d.peerID);
      }
      err = e;
      if (pool.NumPeers() == 0) return &kWaitForPeer;
      return &kWaitForBlock;
    }

    case processedBlockEv:
      // This error is taken out before the general error branch, which would report both senders.
      // Here err stays empty, so the caller sees no failure, and the state timer is not re-armed
      // because no block was applied.
      if (d.err.Is(errBlockAwaitingSignatures())) {
        // Near the peers' height now, consensus takes it and the blocks
        // after it (kHandOverAwaitingSignatures); further below, the chain
        // moved on since its copy came, and it is fetched again.
        if (NearThePeersHeight(pool.Height, pool.MaxPeerHeight)) {
          f.logger_.Info(kHandOverAwaitingSignatures, {"height", pool.Height, "max_peer_height", pool.MaxPeerHeight});
          return &kFinished;
        }
        pool.RefetchFirstTwoBlocks();
        return &kWaitForBlock;
      }
      if (d.err) {
        BlockData first;
        BlockData second;
        static_cast<void>(pool.FirstTwoBlocksAndPeers(first, second));  // heights as far as found
        f.logger_.Error("error processing block",
                        {"err", d.err, "first", first.data ? first.data->block->Height() : static_cast<int64_t>(0),
                         "second", second.data ? second.data->block->Height() : static_cast<int64_t>(0)});
        // Report both before the removal below destroys the peers.
        for (BpPeer* p : {first.peer, second.peer}) {
          // One error covers the pair of blocks, so the sender of each is reported. A block that
          // was not found has no peer and is skipped.
          if (!p) continue;
          f.logger_.Error("send peer error for", {"peer", p->ID});
          if (f.toBcR_) f.toBcR_->sendPeerError(d.err, p->ID);
        }
        pool.InvalidateFirstTwoBlocks(d.err);
        // The height is tested again after the invalidation. If it counts as reached, the sync
        // finishes with err still empty, since the error is assigned only below.
        if (pool.ReachedMaxHeight()) return &kFinished;
        err = d.err;
        return &kWaitForBlock;
      }
      // The pool advances first, so that the height test below sees the new height. Re-arming the
      // timer gives the next block a full period of its own.
      pool.ProcessedCurrentHeightBlock();
      f.resetStateTimer();
      if (pool.ReachedMaxHeight()) return &kFinished;
      return &kWaitForBlock;

    case makeRequestsEv: pool.MakeNextRequests(d.maxNumRequests); return &kWaitForBlock;

    case peerRemoveEv:
      pool.RemovePeer(d.peerID, d.err);
      if (pool.NumPeers() == 0) return &kWaitForPeer;
      if (pool.ReachedMaxHeight()) return &kFinished;
      return &kWaitForBlock;

    case stateTimeoutEv:
      if (d.stateName == kWaitForBlock.name) {
        // The peers that owe the current heights are dropped. The timer has just expired and
        // staying in this state does not arm it, so it is re-armed by hand; if no peer is left,
        // entering waitForPeer arms it again under that state's name.
        pool.RemovePeerAtCurrentHeights(errNoPeerResponseForCurrentHeights());
        f.resetStateTimer();
        if (pool.NumPeers() == 0) {
          err = errNoPeerResponseForCurrentHeights();
          return &kWaitForPeer;
        }
        if (pool.ReachedMaxHeight()) return &kFinished;
        err = errNoPeerResponseForCurrentHeights();
        return &kWaitForBlock;
      }
      f.logger_.Error("received a state timeout event for different state", {"state", d.stateName});
      err = errTimeoutEventWrongState();
      return &kWaitForBlock;

    // The timer is stopped first because finished has no period of its own and would not replace
    // it. The returned errNoErrorFinished marks a requested end, not a failure.
    case stopFSMEv:
      f.stopStateTimer();
      err = errNoErrorFinished();
      return &kFinished;

    default: err = errInvalidEvent(); return &kWaitForBlock;
  }
}

// Finished is terminal: late blocks, time-outs or removals are ignored without an error. As the
// state never changes again, the hand-over runs once at most.
const bcReactorFSMState* BcReactorFSM::Handlers::finishedHandle(BcReactorFSM&, bReactorEvent, const bReactorEventData&,
                                                                errors::Error&) {
  return &kFinished;
}

// Runs inside Handle with mtx_ held, so switchToConsensus must not call this machine's locking
// methods on the same thread. The pool is cleaned up last, after its height has been logged and
// the switch made.
void BcReactorFSM::Handlers::handOver(BcReactorFSM& f) {
  f.logger_.Info("Time to switch to consensus reactor!", {"height", f.pool_.Height});
  if (f.toBcR_) f.toBcR_->switchToConsensus();
  f.pool_.Cleanup();
}

// The reactor pointer may be null, in which case the machine sends no requests or reports and arms
// no timer. Otherwise it is kept as a raw pointer and must stay valid while events are handled.
BcReactorFSM::BcReactorFSM(int64_t height, bcReactor* toBcR, FSMTimeouts timeouts)
    : startTime_(std::chrono::steady_clock::now()),
      state_(&kUnknown),
      pool_(height, toBcR),
      toBcR_(toBcR),
      timeouts_(timeouts),
      checkInvariants_(kCheckInvariantsByDefault) {}

BcReactorFSM::~BcReactorFSM() = default;

void BcReactorFSM::SetLogger(log::Logger l) {
  std::lock_guard<std::mutex> lk(mtx_);
  logger_ = l;
  pool_.SetLogger(std::move(l));
}

void BcReactorFSM::SetPeerParams(BpPeerParams p) {
  std::lock_guard<std::mutex> lk(mtx_);
  pool_.SetPeerParams(p);
}

void BcReactorFSM::SetCheckInvariants(bool on) {
  std::lock_guard<std::mutex> lk(mtx_);
  checkInvariants_ = on;
}

// Takes effect in the unknown state. A second call while waiting for a peer or a block returns
// errInvalidEvent and leaves the state as it is; after the finish it returns no error.
errors::Error BcReactorFSM::Start() { return Handle({startFSMEv, {}}); }

// Name and period both come from state_, so in waitForBlock the reactor gets "waitForBlock" and
// timeouts_.waitForBlock. The address of stateTimer_ is passed so that the reactor can set it;
// stopStateTimer accepts that it is still null.
void BcReactorFSM::resetStateTimer() {
  if (!toBcR_ || !state_->timeout) return;
  toBcR_->resetStateTimer(state_->name, &stateTimer_, timeouts_.*(state_->timeout));
}

void BcReactorFSM::stopStateTimer() {
  if (stateTimer_) static_cast<void>(stateTimer_->Stop());  // stopping an idle timer is fine
}

void BcReactorFSM::transition(const bcReactorFSMState* next) {
  if (!next || next == state_) return;  // naming the current state again changes nothing
  // Must precede the enter action: armTimer reads state_ and would otherwise arm the timer with
  // the old state's name and period.
  state_ = next;
  if (state_->enter) state_->enter(*this);
}

// The mutex is held throughout, including calls out to the reactor. An error does not block the
// transition: a stateTimeoutEv named "waitForPeer" in that state returns errNoTallerPeer, and the
// machine still moves to finished and hands over.
errors::Error BcReactorFSM::Handle(const bcReactorMessage& msg) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (!state_) state_ = &kUnknown;
  logger_.Debug("FSM received", {"event", msg.String(), "state", state_->name});
  const bcReactorFSMState* const prev = state_;
  errors::Error err;
  const bcReactorFSMState* next = state_->handle(*this, msg.event, msg.data, err);
  if (err) {
    logger_.Error("FSM event handler returned", {"err", err, "state", prev->name, "event", EventString(msg.event)});
  }
  transition(next);
  if (state_ != prev) logger_.Info("FSM changed state", {"new_state", state_->name});
  // Checked after the transition, so the pool is also examined as the enter action left it, for
  // example after the clean-up in finished.
  if (checkInvariants_) pool_.CheckInvariants();
  return err;
}

// State and pool are read under one lock, so the answer fits a single moment. Outside waitForBlock
// it is false whatever the pool lacks.
bool BcReactorFSM::NeedsBlocks() {
  std::lock_guard<std::mutex> lk(mtx_);
  return state_ == &kWaitForBlock && pool_.NeedsBlocks();
}

// Gives both blocks or neither. The pool may have found only the first when it fails, so the
// outputs are cleared and a caller cannot act on half a pair.
errors::Error BcReactorFSM::FirstTwoBlocks(SyncDataPtr& first, SyncDataPtr& second) {
  std::lock_guard<std::mutex> lk(mtx_);
  BlockData f;
  BlockData s;
  if (auto err = pool_.FirstTwoBlocksAndPeers(f, s)) {
    first.reset();
    second.reset();
    return err;
  }
  first = f.data;
  second = s.data;
  return {};
}

// Returns the pool's height first and the peers' highest second, read under one lock so that the
// two belong together.
std::pair<int64_t, int64_t> BcReactorFSM::Status() {
  std::lock_guard<std::mutex> lk(mtx_);
  return {pool_.Height, pool_.MaxPeerHeight};
}

std::string BcReactorFSM::StateName() {
  std::lock_guard<std::mutex> lk(mtx_);
  return state_->name;
}

}  // namespace zyx::vestragraph::blockchain::v1
