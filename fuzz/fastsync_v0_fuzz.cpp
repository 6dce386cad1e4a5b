// The first fast-sync variant's block pool driven by what peers send
// (status heights, blocks of any height, removals) mixed with what the
// reactor does (scheduler rounds, applying the first block and popping it,
// asking a height again). Each 3-byte step is [action, peer, height]; the
// pool runs by hand on a clock that moves only by the input. No input
// crashes the pool, its height never goes back, and the requesters stay
// within their cap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/blockchain/v0/pool.h"
#include "fuzz/check.h"
#include "libs/flowrate/util.h"
#include "libs/log/logger.h"

namespace {

namespace v0 = zyx::vestragraph::blockchain::v0;
namespace types = zyx::vestragraph::types;

class StepClock final : public zyx::flowrate::Clock {
 public:
  int64_t NowNanos() override { return now_; }
  void Sleep(zyx::flowrate::Duration d) override { now_ += d.count(); }
  void Advance(int64_t seconds) { now_ += seconds * 1'000'000'000; }

 private:
  int64_t now_ = zyx::flowrate::ClockZeroNanos() + 1'000'000'000'000;
};

v0::syncData Data(int64_t height) {
  auto b = std::make_shared<types::Block>();
  b->Header = std::make_shared<types::Header>();
  b->Header->Height = height;
  auto f = std::make_shared<types::Frame>();
  f->Round = height;
  return {b, f};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 3 * 300) return 0;  // longer runs repeat what shorter ones reach
  StepClock clock;
  zyx::sync::Queue<v0::BlockRequest> requests{600};
  zyx::sync::Queue<v0::peerError> errs{1000};
  v0::PoolTiming timing;
  timing.clock = &clock;
  timing.manualSteps = true;
  v0::BlockPool pool(1, requests, errs, true, timing);
  pool.SetLogger(zyx::log::NewNopLogger());
  ZYX_FUZZ_CHECK(!pool.Start());
  int64_t height = pool.GetStatus().height;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const std::string peer = "peer" + std::to_string(data[i + 1] % 4);
    const int64_t h = data[i + 2] % 128 == 127 ? -1 : data[i + 2] % 128;
    switch (data[i] % 8) {
      case 0: pool.SetPeerHeight(peer, h); break;
      case 1:
      case 2: pool.AddBlock(peer, Data(h), 100 + data[i + 2]); break;
      case 3: pool.RemovePeer(peer); break;
      case 4: static_cast<void>(pool.step()); break;
      case 5: {
        auto [first, second] = pool.PeekTwoBlocks();
        if (!first || !second) break;
        if (data[i + 2] % 4 == 0) {
          static_cast<void>(pool.RedoRequest(height));  // the block did not verify
        } else {
          pool.PopRequest();
        }
        break;
      }
      case 6: static_cast<void>(pool.RetryHeight(h)); break;
      default:
        clock.Advance(data[i + 2] % 20);
        pool.removeTimedoutPeers();
        break;
    }
    while (requests.TryReceive()) {
    }
    while (errs.TryReceive()) {
    }
    const auto st = pool.GetStatus();
    ZYX_FUZZ_CHECK(st.height >= height);
    ZYX_FUZZ_CHECK(st.lenRequesters <= v0::maxTotalRequesters);
    height = st.height;
    static_cast<void>(pool.IsCaughtUp(1));
  }
  static_cast<void>(pool.Stop());
  return 0;
}
