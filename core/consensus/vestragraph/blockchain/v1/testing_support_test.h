// Test helpers of the second fast-sync variant: a bcReactor that records
// what the pool and the machine ask of it, a clock for the rate monitor, and
// delivered blocks of a given height.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/blockchain/v1/fsm.h"
#include "core/consensus/vestragraph/blockchain/v1/pool.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "libs/flowrate/util.h"

namespace zyx::vestragraph::blockchain::v1::testing_support {

class FakeClock final : public flowrate::Clock {
 public:
  FakeClock() : now_(flowrate::ClockZeroNanos() + 1'000'000'000'000) {}
  int64_t NowNanos() override { return now_.load(); }
  void Sleep(flowrate::Duration d) override { now_ += d.count(); }
  void Advance(flowrate::Duration d) { now_ += d.count(); }

 private:
  std::atomic<int64_t> now_;
};

inline SyncDataPtr MakeData(int64_t height) {
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>();
  block->Header->Height = height;
  auto frame = std::make_shared<types::Frame>();
  frame->Round = height;
  return std::make_shared<SyncData>(SyncData{block, frame});
}

// Records every call; block requests succeed unless the peer is listed in
// `missing` (errNilPeerForBlockRequest) or `full` (errSendQueueFull).
class FakeReactor final : public bcReactor {
 public:
  struct TimerArm {
    std::string name;
    std::chrono::nanoseconds timeout;
  };

  void resetStateTimer(const std::string& name, std::unique_ptr<StateTimer>* timer,
                       std::chrono::nanoseconds timeout) override {
    std::lock_guard<std::mutex> lk(mu);
    if (!timer) throw errors::Panic("nil timer pointer parameter");
    arms.push_back({name, timeout});
  }
  errors::Error sendBlockRequest(const std::string& peerID, int64_t height) override {
    std::lock_guard<std::mutex> lk(mu);
    if (missing.count(peerID)) return errNilPeerForBlockRequest();
    if (full.count(peerID)) return errSendQueueFull();
    requests.emplace_back(peerID, height);
    return {};
  }
  void sendPeerError(const errors::Error& err, const std::string& peerID) override {
    if (onPeerError) onPeerError(peerID);
    std::lock_guard<std::mutex> lk(mu);
    peerErrors.emplace_back(peerID, err);
    cv.notify_all();
  }
  void sendStatusRequest() override {
    std::lock_guard<std::mutex> lk(mu);
    statusRequests++;
  }
  void switchToConsensus() override {
    std::lock_guard<std::mutex> lk(mu);
    handOvers++;
  }

  bool WaitPeerErrors(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return peerErrors.size() >= n; });
  }
  // The peer asked for height, or "" when nobody was.
  std::string RequestedFrom(int64_t height) {
    std::lock_guard<std::mutex> lk(mu);
    std::string who;
    for (const auto& [p, h] : requests) {
      if (h == height) who = p;
    }
    return who;
  }

  // Runs first in sendPeerError (under the machine's lock when it reports).
  std::function<void(const std::string&)> onPeerError;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, bool> missing;
  std::map<std::string, bool> full;
  std::vector<TimerArm> arms;
  std::vector<std::pair<std::string, int64_t>> requests;
  std::vector<std::pair<std::string, errors::Error>> peerErrors;
  int statusRequests = 0;
  int handOvers = 0;
};

}  // namespace zyx::vestragraph::blockchain::v1::testing_support
