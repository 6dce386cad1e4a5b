/*
 * Keeps a switch supplied with outbound peers and an address book supplied with addresses, or, in
 * seed mode, crawls the book and hands out selections. OnStart checks the configured seeds and
 * starts one routine thread, which sleeps on clock_ between passes and picks what to dial;
 * dialPeer applies the back-off and reports failures to the book. Messages enter through Receive,
 * which disconnects a peer that asks too often or answers unasked. Work that must not hold up its
 * caller runs on threads from spawn, which OnStop joins. These threads hold a shared_ptr to the
 * reactor, so the reactor must itself be owned by one.
 */
#include "core/consensus/vestragraph/p2p/pex/reactor.h"

#include <algorithm>
#include <atomic>

#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/pex/errors.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::p2p::pex {

namespace detail {
time::Duration DialBackoff(int attempts, time::Duration jitter) {
  constexpr int64_t kMax = INT64_MAX;
  if (attempts < 0 || attempts >= 63) return time::Duration(kMax);
  int64_t ns = 0;
  // Both builtins return true on overflow. 33 attempts give about 8.59e18 ns, still under
  // INT64_MAX at about 9.22e18; 34 double that and end at the maximum.
  if (__builtin_mul_overflow(int64_t{1} << attempts, time::kSecond.Nanoseconds(), &ns) ||
      __builtin_add_overflow(ns, jitter.Nanoseconds(), &ns)) {
    return time::Duration(kMax);
  }
  return time::Duration(ns);
}
}  // namespace detail

namespace {
time::Duration FromChrono(std::chrono::nanoseconds d) { return time::Duration(d.count()); }
}  // namespace

Reactor::Reactor(AddrBookPtr book, ReactorConfig config)
    : BaseReactor("Reactor", this),
      book_(std::move(book)),
      config_(std::move(config)),
      now_([] { return time::WallNow().Local(); }),
      clock_(RealClock()),
      resolver_(SystemResolver()) {}

namespace {
// A thread that holds the last reference ends the reactor on itself.
void joinOrDetach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    // Joining itself would throw, and destroying a std::thread that is still joinable ends the
    // process, so the thread is let go instead.
    t.detach();
  } else {
    t.join();
  }
}
}  // namespace

// Joins what is left when the reactor goes away without OnStop. After OnStop routine_ is no longer
// joinable and threads_ is empty, so there is nothing to wait for.
Reactor::~Reactor() {
  stopping_.Close();
  joinOrDetach(routine_);
  std::lock_guard<std::mutex> lk(threadsMu_);
  for (auto& t : threads_) joinOrDetach(t.thread);
}

ReactorPtr NewReactor(AddrBookPtr book, ReactorConfig config) {
  return std::make_shared<Reactor>(std::move(book), std::move(config));
}

std::vector<conn::ChannelDescriptor> Reactor::GetChannels() {
  return {conn::ChannelDescriptor{.ID = kPexChannel, .Priority = 1, .SendQueueCapacity = 10}};
}

// ---------------------------------------------------------------- lifecycle

errors::Error Reactor::checkSeeds(int& numOnline, std::vector<NetAddress>& seeds) {
  // -1 means that no seeds are configured. It keeps OnStart from confusing that case with zero
  // seeds resolved, which is an error when the book is empty.
  numOnline = -1;
  if (config_.Seeds.empty()) return {};
  std::vector<errors::Error> errs;
  for (const auto& text : config_.Seeds) {
    auto na = NewNetAddressString(text, resolver_);
    if (na.err) {
      errs.push_back(na.err);
    } else {
      seeds.push_back(std::move(na.value));
    }
  }
  numOnline = static_cast<int>(config_.Seeds.size() - errs.size());
  for (const auto& err : errs) {
    // Only a failed lookup is tolerated, at the cost of that seed. Any other error, such as a
    // malformed address, fails the start.
    if (IsErr<ErrNetAddressLookup>(err)) {
      Logger.Error("Connecting to seed failed", {"err", err});
    } else {
      return errors::WrapPrefix("seed node configuration has error", err);
    }
  }
  return {};
}

errors::Error Reactor::OnStart() {
  if (auto err = book_->Start(); err && !err.Is(service::ErrAlreadyStarted())) return err;
  int numOnline = -1;
  std::vector<NetAddress> seeds;
  if (auto err = checkSeeds(numOnline, seeds)) return err;
  if (numOnline == 0 && book_->Empty()) {
    return errors::Error::New("address book is empty and couldn't resolve any seed nodes");
  }
  // Stored before the thread starts, because the routine and ReceiveAddrs read seedAddrs_ without
  // a lock.
  seedAddrs_ = std::move(seeds);
  auto self = shared_from_this();
  if (config_.SeedMode) {
    routine_ = std::thread([self] { self->crawlPeersRoutine(); });
  } else {
    routine_ = std::thread([self] { self->ensurePeersRoutine(); });
  }
  return {};
}

// The signal is closed before the join, since the routine sleeps on it between passes. The routine
// is joined before the list is taken, because ensurePeers may still be spawning dials.
void Reactor::OnStop() {
  (void)book_->Stop();  // a book stopped elsewhere first is fine
  stopping_.Close();
  joinOrDetach(routine_);
  std::vector<task> threads;
  {
    std::lock_guard<std::mutex> lk(threadsMu_);
    // Set under the same lock as the swap, so a spawn from Receive either lands in the list taken
    // here or starts nothing.
    stopped_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) joinOrDetach(t.thread);
}

void Reactor::spawn(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(threadsMu_);
  if (stopped_) return;
  // Finished threads are collected on each call, or the list would grow with every dial. The flag
  // is set after fn returns, so this join does not wait for a dial.
  std::erase_if(threads_, [](task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
}

// ---------------------------------------------------------------- peers

void Reactor::AddPeer(const PeerPtr& peer) {
  // An outbound peer is asked for addresses while the book is short, but not recorded; an inbound
  // one is recorded, but not asked.
  if (peer->IsOutbound()) {
    if (book_->NeedMoreAddrs()) RequestAddrs(peer);
    return;
  }
  auto self = peer->NodeInfo()->NetAddress();
  if (self.err) {
    Logger.Error("Failed to get peer NetAddress", {"err", self.err, "peer", peer->String()});
    return;
  }
  // The port it says it listens on, at the address it came from.
  const NetAddress addr(self.value.ID, peer->SocketAddr().IP, self.value.Port);
  if (auto err = book_->AddAddress(addr, addr)) {
    if (IsErr<ErrAddrBookNilAddr>(err)) {
      Logger.Error("0. Failed to add new address", {"err", err});
    } else {
      Logger.Debug("1. Failed to add new address", {"err", err});
    }
  }
}

void Reactor::RemovePeer(const PeerPtr& peer, const errors::Error&) {
  requestsSent_.Delete(peer->ID());
  lastReceivedRequests_.Delete(peer->ID());
}

void Reactor::RequestAddrs(const PeerPtr& peer) {
  const ID id = peer->ID();
  if (requestsSent_.Has(id)) return;
  // Marked before the send, so that even the quickest answer finds the mark and is not taken for
  // unsolicited.
  requestsSent_.Set(id, true);
  (void)peer->Send(kPexChannel, encodeMsg(pexRequestMessage{}));  // fire and forget
}

void Reactor::SendAddrs(const PeerPtr& peer, const std::vector<NetAddress>& addrs) {
  pexAddrsMessage msg;
  msg.Addrs = addrs;
  (void)peer->Send(kPexChannel, encodeMsg(msg));  // fire and forget
}

// ---------------------------------------------------------------- receiving

void Reactor::Receive(uint8_t chID, const PeerPtr& src, std::span<const uint8_t> msgBytes) {
  auto decoded = decodeMsg(msgBytes);
  if (decoded.err) {
    Logger.Error("Error decoding message",
                 {"src", src->String(), "chId", chID, "msg", nullptr, "err", decoded.err, "bytes", msgBytes});
    Switch->StopPeerForError(src, decoded.err);
    return;
  }
  const std::shared_ptr<Message>& msg = decoded.value;
  Logger.Debug("Received message", {"src", src->String(), "chId", chID, "msg", msg->String()});

  if (dynamic_cast<const pexRequestMessage*>(msg.get())) {
    // Only inbound peers are let go after one answer. A peer the seed dialled falls through to the
    // ordinary request gate and stays connected.
    if (config_.SeedMode && !src->IsOutbound()) {
      const ID id = src->ID();
      if (lastReceivedRequests_.Has(id)) return;  // its disconnect is under way
      lastReceivedRequests_.Set(id, now_());
      SendAddrs(src, book_->GetSelectionWithBias(kBiasToSelectNewPeers));
      auto self = shared_from_this();
      // The disconnect has its own thread so that Receive can return to its caller. src is
      // captured by value, which keeps the peer alive until then.
      spawn([self, src] {
        src->FlushStop();
        self->Switch->StopPeerGracefully(src);
      });
      return;
    }
    if (auto err = receiveRequest(src)) {
      Switch->StopPeerForError(src, err);
      return;
    }
    SendAddrs(src, book_->GetSelection());
    return;
  }
  if (auto* addrs = dynamic_cast<const pexAddrsMessage*>(msg.get())) {
    if (auto err = ReceiveAddrs(addrs->Addrs, src)) Switch->StopPeerForError(src, err);
    return;
  }
  Logger.Error(format::Sprintf("Unknown message type %v", msg->String()));
}

// Each peer passes through three states: no entry, a zero time after its first request, then the
// time of its last accepted one. The gap thus binds from the third request on. With the default 10
// s, requests at 0, 1 and 5 s lose the peer at the third, while 0, 1 and 11 s all pass.
errors::Error Reactor::receiveRequest(const PeerPtr& src) {
  const ID id = src->ID();
  auto last = lastReceivedRequests_.Get(id);
  if (!last) {
    // The first request of a peer is always taken.
    lastReceivedRequests_.Set(id, time::ZeroTime());
    return {};
  }
  const time::Time now = now_();
  if (last->IsZero()) {
    lastReceivedRequests_.Set(id, now);
    return {};
  }
  const time::Duration minInterval = FromChrono(ensurePeersPeriod_) / 3;
  if (now.Sub(*last) < minInterval) {
    return format::Errorf(
        "peer (%v) sent next PEX request too soon. lastReceived: %v, now: %v, minInterval: %v. Disconnecting", id,
        *last, now, minInterval);
  }
  lastReceivedRequests_.Set(id, now);
  return {};
}

errors::Error Reactor::ReceiveAddrs(const std::vector<NetAddress>& addrs, const PeerPtr& src) {
  const ID id = src->ID();
  if (!requestsSent_.Has(id)) return errors::Error::New("unsolicited pexAddrsMessage");
  // Consumed before the addresses are looked at, so one request admits one answer.
  requestsSent_.Delete(id);

  auto srcAddr = src->NodeInfo()->NetAddress();
  if (srcAddr.err) return srcAddr.err;
  const bool srcIsSeed = std::any_of(
      seedAddrs_.begin(), seedAddrs_.end(), [&](const NetAddress& s) { return s.String() == srcAddr.value.String(); });
  for (const NetAddress& na : addrs) {
    if (auto err = book_->AddAddress(na, srcAddr.value)) {
      if (IsErr<ErrAddrBookNilAddr>(err)) {
        Logger.Error("2. Failed to add new address", {"err", err});
      } else {
        Logger.Debug("3. Failed to add new address", {"err", err});
      }
      continue;
    }
    // Addresses from a seed are dialled at once, without waiting for the next ensurePeers pass.
    // Each thread takes its own copy of na, since the list belongs to the message.
    if (srcIsSeed) {
      Logger.Info("Will dial address, which came from seed", {"addr", na.String(), "seed", srcAddr.value.String()});
      auto self = shared_from_this();
      spawn([self, na] {
        if (auto err = self->dialPeer(na)) {
          self->logDialError(err, na, true, "0.ReceiveAddrs addr", "1.ReceiveAddrs addr");
        }
      });
    }
  }
  return {};
}

// ---------------------------------------------------------------- dialling

int Reactor::AttemptsToDial(const NetAddress& addr) const {
  auto a = attemptsToDial_.Get(addr.DialString());
  return a ? a->number : 0;
}

void Reactor::logDialError(const errors::Error& err, const NetAddress& addr, bool connectedIsQuiet,
                           const std::string& quietKey, const std::string& loudKey) {
  const bool quiet = IsErr<errTooEarlyToDial>(err) || IsErr<errMaxAttemptsToDial>(err) ||
                     (connectedIsQuiet && IsErr<ErrCurrentlyDialingOrExistingAddress>(err));
  if (quiet) {
    Logger.Debug(err.Text(), {quietKey, addr.String()});
  } else {
    Logger.Error(err.Text(), {loudKey, addr.String()});
  }
}

errors::Error Reactor::dialPeer(const NetAddress& addr) {
  const std::string dial = addr.DialString();
  const attemptsToDial info = attemptsToDial_.Get(dial).value_or(attemptsToDial{});
  const bool persistent = Switch->IsPeerPersistent(addr);
  // The test is strict, so 17 failures are possible and the next call gives the address up. It
  // comes before the back-off, so that call need not wait.
  if (!persistent && info.number > kMaxAttemptsToDial) {
    book_->MarkBad(addr);
    return errMaxAttemptsToDial{};
  }
  // After n failures the wait is 2^n s plus up to a second: with 3, a call 7 s later is too early
  // and one 9 s later dials. A refusal leaves the count unchanged.
  if (info.number > 0) {
    const auto jitter = time::Duration(static_cast<int64_t>(rand::Float64() * 1e9));
    time::Duration backoff = detail::DialBackoff(info.number, jitter);
    // The cap replaces back-off and jitter together. At 60 s, 5 failures still wait 32 s plus
    // jitter, while 6 or more wait exactly 60 s.
    if (persistent && config_.PersistentPeersMaxDialPeriod > time::Duration() &&
        config_.PersistentPeersMaxDialPeriod < backoff) {
      backoff = config_.PersistentPeersMaxDialPeriod;
    }
    const time::Duration since = now_().Sub(info.lastDialed);
    if (since < backoff) return errTooEarlyToDial{backoff, info.lastDialed, since};
  }
  errors::Error err = Switch->DialPeerWithAddress(addr);
  if (!err) {
    attemptsToDial_.Delete(dial);
    return {};
  }
  // An address already connected or being dialled has not failed, so neither its count nor the
  // book is touched.
  if (IsErr<ErrCurrentlyDialingOrExistingAddress>(err)) return err;
  markAddrInBookBasedOnErr(addr, err);
  if (IsErr<ErrSwitchAuthenticationFailure>(err)) {
    attemptsToDial_.Delete(dial);
  } else {
    // The time is read after the attempt, so the wait runs from the end of a slow dial.
    attemptsToDial_.Set(dial, attemptsToDial{info.number + 1, now_()});
  }
  return errors::WrapPrefix(format::Sprintf("dialing failed (attempts: %d)", info.number + 1), err);
}

void Reactor::markAddrInBookBasedOnErr(const NetAddress& addr, const errors::Error& err) {
  if (IsErr<ErrSwitchAuthenticationFailure>(err)) {
    book_->MarkBad(addr);
  } else {
    book_->MarkAttempt(addr);
  }
}

// Tries the seeds one by one in random order on the calling thread, and is content with the first
// that connects or is already connected or being dialled.
void Reactor::dialSeeds() {
  const std::vector<int> perm = rand::Perm(static_cast<int>(seedAddrs_.size()));
  for (int i : perm) {
    const NetAddress& seed = seedAddrs_[static_cast<size_t>(i)];
    auto err = Switch->DialPeerWithAddress(seed);
    if (!err || IsErr<ErrCurrentlyDialingOrExistingAddress>(err)) return;
    Switch->Logger.Error("Error dialing seed", {"err", err, "seed", seed.String()});
  }
  if (!seedAddrs_.empty()) Switch->Logger.Error("Couldn't connect to any seeds");
}

// ---------------------------------------------------------------- ensure peers

void Reactor::ensurePeersRoutine() {
  sync::NameThread("zyx-pex");
  rand::Rand fresh;  // seeded from the system's source
  const int64_t period = std::max<int64_t>(ensurePeersPeriod_.count(), 1);
  const std::chrono::nanoseconds jitter(fresh.Int63n(period));
  const PeerCounts c = Switch->NumPeers();
  // A node with peers or dials under way delays its first pass by a random part of the period; one
  // with none starts at once.
  if (c.outbound + c.inbound + c.dialing > 0) {
    if (!clock_->Sleep(jitter, stopping_)) return;
  }
  ensurePeers();
  while (clock_->Sleep(ensurePeersPeriod_, stopping_)) ensurePeers();
}

void Reactor::ensurePeers() {
  const PeerCounts c = Switch->NumPeers();
  const int numToDial = Switch->MaxNumOutboundPeers() - (c.outbound + c.dialing);
  Logger.Info("Ensure peers",
              {"numOutPeers", c.outbound, "numInPeers", c.inbound, "numDialing", c.dialing, "numToDial", numToDial});
  if (numToDial <= 0) return;

  // Runs from 10 with no outbound peers to 90 with eight or more; 3 give 40.
  const int newBias = std::min(c.outbound, 8) * 10 + 10;
  std::map<ID, NetAddress> toDial;
  // Picks can be empty, repeated or already connected, so tries are capped at three per slot: 6
  // slots allow 18 tries and may still yield fewer dials.
  for (int i = 0; i < numToDial * 3 && static_cast<int>(toDial.size()) < numToDial; ++i) {
    auto pick = book_->PickAddress(newBias);
    if (!pick) continue;
    if (toDial.count(pick->ID)) continue;
    if (Switch->IsDialingOrExistingAddress(*pick)) continue;
    Logger.Info("Will dial address", {"addr", pick->String()});
    toDial.emplace(pick->ID, *pick);
  }
  auto self = shared_from_this();
  for (const auto& [id, addr] : toDial) {
    spawn([self, addr] {
      if (auto err = self->dialPeer(addr)) self->logDialError(err, addr, false, "addr", "addr");
    });
  }
  // Seeds are the last resort, dialled only when the book is short and this pass found nothing to
  // dial. RequestAddrs sends nothing if the chosen peer still owes an answer.
  if (book_->NeedMoreAddrs()) {
    const PeerList peers = Switch->Peers().List();
    if (!peers->empty()) {
      const PeerPtr& peer = (*peers)[static_cast<size_t>(rand::Intn(static_cast<int64_t>(peers->size())))];
      Logger.Info("We need more addresses. Sending pexRequest to random peer", {"peer", peer->String()});
      RequestAddrs(peer);
    }
    if (toDial.empty()) {
      Logger.Info("No addresses to dial. Falling back to seeds");
      dialSeeds();
    }
  }
}

// ---------------------------------------------------------------- seed mode

void Reactor::crawlPeersRoutine() {
  sync::NameThread("zyx-pex-crawl");
  if (!seedAddrs_.empty()) {
    dialSeeds();
  } else {
    crawlPeers(book_->GetSelection());
  }
  while (clock_->Sleep(kCrawlPeerPeriod, stopping_)) {
    attemptDisconnects();
    crawlPeers(book_->GetSelection());
    cleanupCrawlPeerInfos();
  }
}

void Reactor::crawlPeers(const std::vector<NetAddress>& addrs) {
  const time::Time now = now_();
  for (const NetAddress& addr : addrs) {
    auto it = crawlPeerInfos_.find(addr.ID);
    if (it != crawlPeerInfos_.end() && now.Sub(it->second.LastCrawled) < FromChrono(kMinTimeBetweenCrawls)) continue;
    // Stamped before the dial, so a failed crawl also counts and is not repeated on the next pass.
    crawlPeerInfos_[addr.ID] = crawlPeerInfo{addr, now};
    if (auto err = dialPeer(addr)) {
      logDialError(err, addr, true, "addr", "addr");
      continue;
    }
    // The peer may be gone again by now, hence the check. If AddPeer has already asked it, no
    // second request goes out.
    if (PeerPtr peer = Switch->Peers().Get(addr.ID)) RequestAddrs(peer);
  }
}

void Reactor::attemptDisconnects() {
  const PeerList peers = Switch->Peers().List();
  for (const PeerPtr& peer : *peers) {
    // With the default period of zero this keeps nobody, and only the persistent check below
    // spares a peer.
    if (peer->Status().Duration < config_.SeedDisconnectWaitPeriod) continue;
    if (peer->IsPersistent()) continue;
    Switch->StopPeerGracefully(peer);
  }
}

void Reactor::cleanupCrawlPeerInfos() {
  const time::Time now = now_();
  // Without this the map would keep an entry for each ID ever crawled. A day is far beyond the
  // two-minute gap, so a dropped entry cannot bring a crawl forward.
  std::erase_if(crawlPeerInfos_, [&](const auto& kv) {
    return now.Sub(kv.second.LastCrawled) >
           FromChrono(std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxCrawlAge));
  });
}

}  // namespace zyx::vestragraph::p2p::pex
