// The peer-exchange reactor: keeps the node connected to enough peers and
// its address book filled. It asks outbound peers for addresses while the
// book is short, answers requests with random selections (at most one per
// ensure-peers period / 3 from a peer), records inbound peers and the
// addresses it is told of, and every ensure-peers period dials addresses
// from the book until the switch has its outbound peers, falling back to
// the seeds. In seed mode it crawls instead: dials the book's addresses in
// turn, asks each for addresses, answers an inbound requester once and
// then lets it go.
//
//   auto pexR = pex::NewReactor(book, {.Seeds = seeds});
//   sw->AddReactor("PEX", pexR);
//
// Time comes from SetNow (attempt times, request gaps) and SetClock (the
// routines' waits), both real by default.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/clock.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "libs/cmap/cmap.h"
#include "libs/errors/errors.h"
#include "libs/sync/signal.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::p2p::pex {

inline constexpr uint8_t kPexChannel = 0x00;
inline constexpr std::chrono::seconds kDefaultEnsurePeersPeriod{30};
inline constexpr int kMaxAttemptsToDial = 16;
inline constexpr int kBiasToSelectNewPeers = 30;
inline constexpr std::chrono::seconds kCrawlPeerPeriod{30};
inline constexpr std::chrono::minutes kMinTimeBetweenCrawls{2};
inline constexpr std::chrono::hours kMaxCrawlAge{24};

struct ReactorConfig {
  bool SeedMode = false;
  time::Duration SeedDisconnectWaitPeriod{};
  time::Duration PersistentPeersMaxDialPeriod{};  // 0: no cap
  std::vector<std::string> Seeds;
};

namespace detail {
// 2^attempts seconds plus the jitter, the largest duration where that does
// not fit (from 34 attempts on).
time::Duration DialBackoff(int attempts, time::Duration jitter);
}  // namespace detail

class Reactor final : public BaseReactor, public std::enable_shared_from_this<Reactor> {
 public:
  Reactor(AddrBookPtr book, ReactorConfig config);
  ~Reactor() override;

  errors::Error OnStart() override;
  void OnStop() override;
  std::vector<conn::ChannelDescriptor> GetChannels() override;
  void AddPeer(const PeerPtr& peer) override;
  void RemovePeer(const PeerPtr& peer, const errors::Error& reason) override;
  void Receive(uint8_t chID, const PeerPtr& src, std::span<const uint8_t> msgBytes) override;

  void RequestAddrs(const PeerPtr& peer);
  // "unsolicited pexAddrsMessage" when the peer was not asked.
  errors::Error ReceiveAddrs(const std::vector<NetAddress>& addrs, const PeerPtr& src);
  void SendAddrs(const PeerPtr& peer, const std::vector<NetAddress>& addrs);
  void SetEnsurePeersPeriod(std::chrono::nanoseconds d) { ensurePeersPeriod_ = d; }
  int AttemptsToDial(const NetAddress& addr) const;

  // Before start.
  void SetNow(NowFunc now) { now_ = std::move(now); }
  void SetClock(ClockPtr clock) { clock_ = std::move(clock); }
  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // One dial with the back-off rules; what the routines run.
  errors::Error dialPeer(const NetAddress& addr);
  void ensurePeers();

 private:
  struct attemptsToDial {
    int number = 0;
    time::Time lastDialed;
  };
  struct crawlPeerInfo {
    NetAddress Addr;
    time::Time LastCrawled;
  };

  errors::Error receiveRequest(const PeerPtr& src);
  errors::Error checkSeeds(int& numOnline, std::vector<NetAddress>& seeds);
  void dialSeeds();
  void ensurePeersRoutine();
  void crawlPeersRoutine();
  void crawlPeers(const std::vector<NetAddress>& addrs);
  void attemptDisconnects();
  void cleanupCrawlPeerInfos();
  void markAddrInBookBasedOnErr(const NetAddress& addr, const errors::Error& err);
  // Runs fn on a thread of its own, joined at stop at the latest.
  void spawn(std::function<void()> fn);
  // Too early and out of attempts (and, where connectedIsQuiet, already
  // dialled or connected) at debug level, the rest as errors.
  void logDialError(const errors::Error& err, const NetAddress& addr, bool connectedIsQuiet,
                    const std::string& quietKey, const std::string& loudKey);

  AddrBookPtr book_;
  ReactorConfig config_;
  std::chrono::nanoseconds ensurePeersPeriod_ = kDefaultEnsurePeersPeriod;
  cmap::CMap<bool> requestsSent_;
  cmap::CMap<time::Time> lastReceivedRequests_;
  std::vector<NetAddress> seedAddrs_;
  cmap::CMap<attemptsToDial> attemptsToDial_;
  std::map<ID, crawlPeerInfo> crawlPeerInfos_;  // the crawl routine's alone

  NowFunc now_;
  ClockPtr clock_;
  Resolver resolver_;
  sync::Signal stopping_;
  std::thread routine_;
  std::mutex threadsMu_;
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<task> threads_;
  bool stopped_ = false;  // under threadsMu_: no new threads
};

using ReactorPtr = std::shared_ptr<Reactor>;

ReactorPtr NewReactor(AddrBookPtr book, ReactorConfig config);

}  // namespace zyx::vestragraph::p2p::pex
