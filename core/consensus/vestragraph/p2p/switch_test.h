// Test helpers of the transport and switch tests (the behaviour tests use
// them too): nodes with a real transport on 127.0.0.1, a reactor that keeps
// what it is told, an address book that keeps its calls and a logger whose
// records can be awaited.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/addrbook.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/clock.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::p2p::testing_support {

using namespace std::chrono_literals;

// Waits on a condition under a mutex, for at most 30 s (a loaded machine
// under the sanitizers can take more than 10 s to reach a retried step).
template <class Pred>
bool WaitUntil(std::mutex& mu, std::condition_variable& cv, Pred pred) {
  std::unique_lock<std::mutex> lk(mu);
  return cv.wait_for(lk, 30s, pred);
}

// Keeps each record: level, message and items as text.
class WaitLogger final : public log::LoggerImpl {
 public:
  struct Entry {
    std::string level;
    std::string msg;
    std::vector<std::string> items;
  };
  static std::shared_ptr<WaitLogger> Make() {
    auto l = std::make_shared<WaitLogger>();
    l->self_ = l;
    return l;
  }
  log::Logger Handle() const { return log::Logger(self_.lock()); }
  void Debug(std::string_view msg, log::Items items) const override { Add("D", msg, items); }
  void Error(std::string_view msg, log::Items items) const override { Add("E", msg, items); }
  void Info(std::string_view msg, log::Items items) const override { Add("I", msg, items); }
  log::Logger With(log::Items) const override { return Handle(); }

  std::vector<Entry> Find(const std::string& msg) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Entry> out;
    for (const auto& e : entries_) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lk(mu_);
    return entries_;
  }
  size_t Count(const std::string& msg) const { return Find(msg).size(); }
  bool WaitFor(const std::string& msg, size_t n = 1) const {
    return WaitUntil(mu_, cv_, [&] {
      size_t k = 0;
      for (const auto& e : entries_) k += e.msg == msg ? 1 : 0;
      return k >= n;
    });
  }

 private:
  void Add(const char* level, std::string_view msg, log::Items items) const {
    Entry e{level, std::string(msg), {}};
    for (const auto& v : items) e.items.push_back(v.ToString());
    std::lock_guard<std::mutex> lk(mu_);
    entries_.push_back(std::move(e));
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Entry> entries_;
  std::weak_ptr<const WaitLogger> self_;
};

// Owns its channels; keeps the order of what the switch tells it and every
// message it receives.
class TestReactor final : public BaseReactor {
 public:
  explicit TestReactor(std::vector<uint8_t> channels, std::string name = "TestReactor")
      : BaseReactor(std::move(name), this), channels_(std::move(channels)) {}

  std::vector<conn::ChannelDescriptor> GetChannels() override {
    std::vector<conn::ChannelDescriptor> out;
    for (uint8_t ch : channels_) out.push_back({.ID = ch, .Priority = 1, .SendQueueCapacity = 100});
    return out;
  }
  PeerPtr InitPeer(PeerPtr peer) override {
    Event("init " + peer->ID());
    return peer;
  }
  void AddPeer(const PeerPtr& peer) override { Event("add " + peer->ID()); }
  void RemovePeer(const PeerPtr& peer, const errors::Error&) override { Event("remove " + peer->ID()); }
  void Receive(uint8_t chID, const PeerPtr& peer, std::span<const uint8_t> msg) override {
    {
      std::lock_guard<std::mutex> lk(mu);
      received.push_back({chID, peer->ID(), std::string(msg.begin(), msg.end())});
      cv.notify_all();
    }
    if (onReceive) onReceive(peer);
  }
  // Runs after each message is kept, on the peer's receive thread; set
  // before any peer connects.
  std::function<void(const PeerPtr&)> onReceive;

  struct Message {
    uint8_t ch;
    ID from;
    std::string bytes;
  };
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lk(mu);
    return events;
  }
  bool WaitEvent(const std::string& e, size_t n = 1) {
    return WaitUntil(mu, cv, [&] { return static_cast<size_t>(std::count(events.begin(), events.end(), e)) >= n; });
  }
  bool WaitMessages(size_t n) {
    return WaitUntil(mu, cv, [&] { return received.size() >= n; });
  }
  std::vector<Message> Received() {
    std::lock_guard<std::mutex> lk(mu);
    return received;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<Message> received;

 private:
  void Event(std::string e) {
    std::lock_guard<std::mutex> lk(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  std::vector<uint8_t> channels_;
};

// Keeps the calls the switch makes.
class FakeAddrBook final : public AddrBook {
 public:
  errors::Error AddAddress(const NetAddress& addr, const NetAddress& src) override {
    Call("add " + addr.String() + " from " + src.String());
    return addError;
  }
  void AddOurAddress(const NetAddress& addr) override { Call("our " + addr.String()); }
  bool HasAddress(const NetAddress&) override { return false; }
  void MarkGood(const ID& id) override { Call("good " + id); }
  bool OurAddress(const NetAddress&) override { return false; }
  void RemoveAddress(const NetAddress& addr) override { Call("remove " + addr.String()); }
  void Save() override { Call("save"); }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  bool WaitCall(const std::string& c) {
    return WaitUntil(mu_, cv_, [&] { return std::find(calls_.begin(), calls_.end(), c) != calls_.end(); });
  }
  errors::Error addError;

 private:
  void Call(std::string c) {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

inline NodeKey NewNodeKey() {
  return NodeKey{std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey())};
}

// A port on 127.0.0.1 that nothing listens on right now.
inline uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

inline IPAddr Loopback() { return *IPAddr::Parse("127.0.0.1"); }

inline std::shared_ptr<DefaultNodeInfo> MakeNodeInfo(const ID& id, uint16_t port, types::HexBytes channels,
                                                     std::string network = "testing") {
  auto info = std::make_shared<DefaultNodeInfo>();
  info->ProtocolVersion = NewProtocolVersion(7, 10, 0);
  info->DefaultNodeID = id;
  info->ListenAddr = "tcp://127.0.0.1:" + std::to_string(port);
  info->Network = std::move(network);
  info->Version = "1.0.0";
  info->Channels = std::move(channels);
  info->Moniker = "node";
  return info;
}

// Sleeps take no time (each is recorded and moves the clock on); alarms
// never ring.
class InstantClock final : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard<std::mutex> lk(mu);
    return TimePoint{} + now;
  }
  Alarm After(std::chrono::nanoseconds) override { return {sync::Signal(), nullptr}; }
  bool Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) override {
    std::lock_guard<std::mutex> lk(mu);
    sleeps.push_back(d);
    now += d;
    return !quit.IsClosed();
  }
  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard<std::mutex> lk(mu);
    return sleeps;
  }

 private:
  std::mutex mu;
  std::chrono::nanoseconds now{0};
  std::vector<std::chrono::nanoseconds> sleeps;
};

// Steps a manual clock through filters that answer at the given moments
// (from the start, all running at once) while each result is awaited
// against a fresh limit: true when every answer came within its limit,
// false when a limit ran out first.
inline bool StepFilters(ManualClock& clock, std::vector<std::chrono::milliseconds> answers,
                        std::chrono::nanoseconds limit) {
  const auto t0 = clock.Now();
  std::sort(answers.begin(), answers.end());
  for (auto a : answers) EXPECT_TRUE(clock.WaitPendingAt(t0 + a));
  std::chrono::nanoseconds t{0};
  for (auto a : answers) {
    const auto alarmAt = t + limit;
    EXPECT_TRUE(clock.WaitPendingAt(t0 + alarmAt));
    if (a >= alarmAt) {
      clock.Advance(alarmAt - t);
      clock.Advance(a - alarmAt);  // let the late filter finish
      return false;
    }
    clock.Advance(a - t);
    t = a;
  }
  return true;
}

// Fast flushing; the rest as configured.
inline conn::MConnConfig TestMConnConfig() {
  conn::MConnConfig c = MConnConfigFrom(config::P2PConfig{});
  c.FlushThrottle = 5ms;
  return c;
}

inline std::shared_ptr<config::P2PConfig> TestP2PConfig() {
  auto cfg = std::make_shared<config::P2PConfig>();
  cfg->AllowDuplicateIP = true;  // every test node dials from 127.0.0.1
  return cfg;
}

// A switch with two test reactors (channels 0x40 and 0x41) over a listening
// transport.
struct Node {
  NodeKey key;
  uint16_t port = 0;
  std::shared_ptr<DefaultNodeInfo> info;
  MultiplexTransportPtr transport;
  SwitchPtr sw;
  std::shared_ptr<TestReactor> first = std::make_shared<TestReactor>(std::vector<uint8_t>{0x40}, "First");
  std::shared_ptr<TestReactor> second = std::make_shared<TestReactor>(std::vector<uint8_t>{0x41}, "Second");
  std::shared_ptr<WaitLogger> log = WaitLogger::Make();

  ID Id() const { return key.ID(); }
  NetAddress Addr() const { return NetAddress(Id(), Loopback(), port); }
  std::string AddrText() const { return Addr().String(); }

  // Shuts every socket down without a goodbye and forgets the node.
  void Kill() {
    static_cast<void>(transport->Close());
    const PeerList peers = sw->Peers().List();
    for (const auto& p : *peers) p->CloseConn();
  }
  // Closes the transport and stops the switch.
  void Stop() {
    static_cast<void>(transport->Close());
    if (sw->IsRunning()) static_cast<void>(sw->Stop());
  }
};

struct NodeOptions {
  std::shared_ptr<config::P2PConfig> cfg = TestP2PConfig();
  std::vector<SwitchOption> switchOptions;
  std::vector<MultiplexTransportOption> transportOptions;
  uint16_t port = 0;  // 0: a free one
  std::optional<NodeKey> key;
  bool start = true;
  std::function<void(Node&)> setup;  // before Start
  // The listener to serve (default: ListenTCP on the node's address).
  std::function<ListenerPtr(const NetAddress&)> listener;

  NodeOptions& Cfg(std::shared_ptr<config::P2PConfig> c) { return cfg = std::move(c), *this; }
  NodeOptions& Switch(std::vector<SwitchOption> v) { return switchOptions = std::move(v), *this; }
  NodeOptions& Port(uint16_t p) { return port = p, *this; }
  NodeOptions& Key(NodeKey k) { return key = std::move(k), *this; }
  NodeOptions& NoStart() { return start = false, *this; }
  NodeOptions& Setup(std::function<void(Node&)> f) { return setup = std::move(f), *this; }
  NodeOptions& Listen(std::function<ListenerPtr(const NetAddress&)> f) { return listener = std::move(f), *this; }
};

inline Node MakeNode(NodeOptions o = {}) {
  Node n;
  n.key = o.key ? *o.key : NewNodeKey();
  n.port = o.port != 0 ? o.port : FreePort();
  n.info = MakeNodeInfo(n.Id(), n.port, {0x40, 0x41});
  auto topts = o.transportOptions;
  topts.push_back(MultiplexTransportLogger(n.log->Handle()));
  n.transport = NewMultiplexTransport(n.info, n.key, TestMConnConfig(), topts);
  n.sw = NewSwitch(o.cfg, n.transport, o.switchOptions);
  n.sw->SetLogger(n.log->Handle());
  n.sw->AddReactor("FIRST", n.first);
  n.sw->AddReactor("SECOND", n.second);
  n.sw->SetNodeInfo(n.info);
  n.sw->SetNodeKey(n.key);
  if (o.setup) o.setup(n);
  if (o.listener) {
    n.transport->ListenOn(o.listener(n.Addr()), n.Addr());
  } else {
    EXPECT_FALSE(n.transport->Listen(n.Addr()));
  }
  if (o.start) {
    EXPECT_FALSE(n.sw->Start());
  }
  return n;
}

}  // namespace zyx::vestragraph::p2p::testing_support
