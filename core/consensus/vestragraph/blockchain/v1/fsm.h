// The decision core of the second fast-sync variant: four states, eight
// events. Every input (start, a peer's status, a delivered block, the outcome
// of applying a block, the request tick, a peer's removal, the state
// timer's expiry) is an event; the current state decides what the pool does
// and which state follows. Effects outside the pool go through `bcReactor`.
//
//   BcReactorFSM fsm(storeHeight + 1, &reactor);
//   fsm.Start();                                   // status request out, waitForPeer
//   fsm.Handle({statusResponseEv, {.peerID = id, .height = 90}});
//
// One mutex serialises every event and query, enter actions included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/consensus/vestragraph/blockchain/v1/pool.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/timer.h"

namespace zyx::vestragraph::blockchain::v1 {

enum bReactorEvent : uint32_t {
  startFSMEv = 1,
  statusResponseEv = 2,
  blockResponseEv = 3,
  processedBlockEv = 4,
  makeRequestsEv = 5,
  stopFSMEv = 6,
  peerRemoveEv = 262,
  stateTimeoutEv = 263,
};
// The event's name; "event unknown" for a value outside the table.
std::string EventString(bReactorEvent ev);

struct bReactorEventData {
  std::string peerID;
  errors::Error err;
  int64_t height = 0;
  SyncDataPtr data;
  std::string stateName;
  int64_t length = 0;  // bytes of the message that carried the event
  int maxNumRequests = 0;
};

struct bcReactorMessage {
  bReactorEvent event{};
  bReactorEventData data;
  // "%v: %v": the event's name and a text of its data.
  std::string String() const;
};

// The machine's state timer: a one-shot timer that, on expiry, hands over
// the name of the state that armed it most recently. Stopped, it sends
// nothing.
class StateTimer {
 public:
  explicit StateTimer(std::function<void(const std::string& stateName)> onExpiry);
  void Reset(const std::string& name, std::chrono::nanoseconds timeout);
  bool Stop();
  std::string Name() const;

 private:
  void Fire();

  mutable std::mutex mu_;
  std::string name_;
  const std::function<void(const std::string&)> onExpiry_;
  sync::Timer timer_;  // last: joined first
};

// How long waitForPeer and waitForBlock wait (injectable for tests).
struct FSMTimeouts {
  std::chrono::nanoseconds waitForPeer = std::chrono::seconds(3);
  std::chrono::nanoseconds waitForBlock = std::chrono::seconds(10);
};

struct bcReactorFSMState;

class BcReactorFSM {
 public:
  BcReactorFSM(int64_t height, bcReactor* toBcR, FSMTimeouts timeouts = {});
  ~BcReactorFSM();
  BcReactorFSM(const BcReactorFSM&) = delete;
  BcReactorFSM& operator=(const BcReactorFSM&) = delete;

  void SetLogger(log::Logger l);
  // Parameters of the peers the pool makes from now on.
  void SetPeerParams(BpPeerParams p);
  // Checks the pool's invariants after every event (on by default in debug
  // builds; tests turn it on).
  void SetCheckInvariants(bool on);

  errors::Error Start();
  // Runs one event; the handler's error (the state changes all the same).
  errors::Error Handle(const bcReactorMessage& msg);
  // In waitForBlock with fewer than maxNumRequests heights assigned.
  bool NeedsBlocks();
  // The delivered blocks at the pool height and the next; errMissingBlock
  // (and no data) while either is missing.
  errors::Error FirstTwoBlocks(SyncDataPtr& first, SyncDataPtr& second);
  // (pool height, highest peer height).
  std::pair<int64_t, int64_t> Status();
  std::string StateName();

  // The state table's handlers and enter actions (fsm.cpp).
  struct Handlers;

  // Runs f on the pool under the machine's lock (tests and diagnostics).
  template <class F>
  auto WithPool(F f) {
    std::lock_guard<std::mutex> lk(mtx_);
    return f(pool_);
  }

 private:
  void resetStateTimer();
  void stopStateTimer();
  void transition(const bcReactorFSMState* next);

  log::Logger logger_;
  std::mutex mtx_;
  const std::chrono::steady_clock::time_point startTime_;
  const bcReactorFSMState* state_ = nullptr;
  BlockPool pool_;
  bcReactor* const toBcR_;
  const FSMTimeouts timeouts_;
  bool checkInvariants_;
  std::unique_ptr<StateTimer> stateTimer_;  // last: joined first
};

}  // namespace zyx::vestragraph::blockchain::v1
