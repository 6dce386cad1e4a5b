// The second fast-sync variant's state machine driven by what peers send
// (status answers, blocks of any height, removals) mixed with the events
// the reactor itself makes (request ticks, the outcome of applying the
// first block, state timer expiries, stop). Each 3-byte step is [event,
// peer, height]. With the pool's invariants checked after every event, no
// input crashes the machine, and its height never goes back until it has
// finished (the pool is cleared at the hand-over).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/blockchain/v1/fsm.h"
#include "core/consensus/vestragraph/blockchain/v1/peer.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "fuzz/check.h"

namespace {

namespace v1 = zyx::vestragraph::blockchain::v1;
namespace types = zyx::vestragraph::types;
namespace errors = zyx::errors;

// Takes every request; arms no timer (expiries come from the input).
class Reactor final : public v1::bcReactor {
 public:
  void resetStateTimer(const std::string&, std::unique_ptr<v1::StateTimer>* timer, std::chrono::nanoseconds) override {
    ZYX_FUZZ_CHECK(timer != nullptr);
  }
  errors::Error sendBlockRequest(const std::string&, int64_t) override { return {}; }
  void sendPeerError(const errors::Error&, const std::string&) override {}
  void sendStatusRequest() override {}
  void switchToConsensus() override {}
};

v1::SyncDataPtr Data(int64_t height) {
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>();
  block->Header->Height = height;
  auto frame = std::make_shared<types::Frame>();
  frame->Round = height;
  return std::make_shared<v1::SyncData>(v1::SyncData{block, frame});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 3 * 400) return 0;  // longer runs repeat what shorter ones reach
  Reactor r;
  v1::BcReactorFSM fsm(1, &r);
  fsm.SetCheckInvariants(true);
  static_cast<void>(fsm.Start());
  int64_t height = fsm.Status().first;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const std::string peer = "peer" + std::to_string(data[i + 1] % 4);
    const int64_t h = data[i + 2] % 64 == 63 ? -1 : data[i + 2] % 64;
    v1::bcReactorMessage m;
    switch (data[i] % 8) {
      case 0:
        m.event = v1::statusResponseEv;
        m.data.peerID = peer;
        m.data.height = h;
        break;
      case 1:
      case 2:
        m.event = v1::blockResponseEv;
        m.data.peerID = peer;
        m.data.height = h;
        m.data.data = Data(h);
        m.data.length = 100 + data[i + 2];
        break;
      case 3: {
        v1::SyncDataPtr first, second;
        if (fsm.FirstTwoBlocks(first, second)) continue;
        m.event = v1::processedBlockEv;
        if (data[i + 2] % 3 == 0) m.data.err = errors::Error::New("wrong block");
        break;
      }
      case 4:
        m.event = v1::makeRequestsEv;
        m.data.maxNumRequests = 1 + data[i + 2] % v1::maxNumRequests;
        break;
      case 5:
        m.event = v1::peerRemoveEv;
        m.data.peerID = peer;
        m.data.err = errors::Error::New("removed");
        break;
      case 6:
        m.event = v1::stateTimeoutEv;
        m.data.stateName = data[i + 2] % 2 ? fsm.StateName() : "waitForPeer";
        break;
      default:
        // Stop, or a number no event has (the outcome of applying a block
        // comes only after the first two blocks are there, as in case 3).
        m.event = static_cast<v1::bReactorEvent>(data[i + 2] % 3 == 0 ? v1::stopFSMEv : 1000 + data[i + 2]);
        break;
    }
    static_cast<void>(fsm.Handle(m));
    if (fsm.StateName() == "finished") break;  // handed over: the pool is cleared
    const int64_t now = fsm.Status().first;
    ZYX_FUZZ_CHECK(now >= height);
    height = now;
    (void)fsm.NeedsBlocks();
  }
  return 0;
}
