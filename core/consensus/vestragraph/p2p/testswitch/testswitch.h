// Test helpers of the transport and switch tests (the behaviour tests use
// them too): nodes with a real transport on 127.0.0.1, a reactor that keeps
// what it is told, an address book that keeps its calls and a logger whose
// records can be awaited. Nothing here ships; the bodies are in
// testswitch.cpp, so a test unit that uses them compiles only these
// declarations.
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
#include <optional>
#include <string>
#include <vector>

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
  static std::shared_ptr<WaitLogger> Make();
  log::Logger Handle() const;
  void Debug(std::string_view msg, log::Items items) const override;
  void Error(std::string_view msg, log::Items items) const override;
  void Info(std::string_view msg, log::Items items) const override;
  log::Logger With(log::Items) const override;

  std::vector<Entry> Find(const std::string& msg) const;
  std::vector<Entry> Entries() const;
  size_t Count(const std::string& msg) const;
  bool WaitFor(const std::string& msg, size_t n = 1) const;

 private:
  void Add(const char* level, std::string_view msg, log::Items items) const;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Entry> entries_;
  std::weak_ptr<const WaitLogger> self_;
};

// Owns its channels; keeps the order of what the switch tells it and every
// message it receives.
class TestReactor final : public BaseReactor {
 public:
  explicit TestReactor(std::vector<uint8_t> channels, std::string name = "TestReactor");
  ~TestReactor() override;

  std::vector<conn::ChannelDescriptor> GetChannels() override;
  PeerPtr InitPeer(PeerPtr peer) override;
  void AddPeer(const PeerPtr& peer) override;
  void RemovePeer(const PeerPtr& peer, const errors::Error&) override;
  void Receive(uint8_t chID, const PeerPtr& peer, std::span<const uint8_t> msg) override;
  // Runs after each message is kept, on the peer's receive thread; set
  // before any peer connects.
  std::function<void(const PeerPtr&)> onReceive;

  struct Message {
    uint8_t ch;
    ID from;
    std::string bytes;
  };
  std::vector<std::string> Events();
  bool WaitEvent(const std::string& e, size_t n = 1);
  bool WaitMessages(size_t n);
  std::vector<Message> Received();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<Message> received;

 private:
  void Event(std::string e);
  std::vector<uint8_t> channels_;
};

// Keeps the calls the switch makes.
class FakeAddrBook final : public AddrBook {
 public:
  FakeAddrBook();
  ~FakeAddrBook() override;
  errors::Error AddAddress(const NetAddress& addr, const NetAddress& src) override;
  void AddOurAddress(const NetAddress& addr) override;
  bool HasAddress(const NetAddress&) override;
  void MarkGood(const ID& id) override;
  bool OurAddress(const NetAddress&) override;
  void RemoveAddress(const NetAddress& addr) override;
  void Save() override;

  std::vector<std::string> Calls();
  bool WaitCall(const std::string& c);
  errors::Error addError;

 private:
  void Call(std::string c);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

NodeKey NewNodeKey();

// A port on 127.0.0.1 that nothing listens on right now.
uint16_t FreePort();

IPAddr Loopback();

std::shared_ptr<DefaultNodeInfo> MakeNodeInfo(const ID& id, uint16_t port, types::HexBytes channels,
                                              std::string network = "testing");

// Sleeps take no time (each is recorded and moves the clock on); alarms
// never ring.
class InstantClock final : public Clock {
 public:
  InstantClock();
  ~InstantClock() override;
  TimePoint Now() override;
  Alarm After(std::chrono::nanoseconds) override;
  bool Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) override;
  std::vector<std::chrono::nanoseconds> Sleeps();

 private:
  std::mutex mu;
  std::chrono::nanoseconds now{0};
  std::vector<std::chrono::nanoseconds> sleeps;
};

// Steps a manual clock through filters that answer at the given moments
// (from the start, all running at once) while each result is awaited
// against a fresh limit: true when every answer came within its limit,
// false when a limit ran out first.
bool StepFilters(ManualClock& clock, std::vector<std::chrono::milliseconds> answers, std::chrono::nanoseconds limit);

// Fast flushing; the rest as configured.
conn::MConnConfig TestMConnConfig();

std::shared_ptr<config::P2PConfig> TestP2PConfig();

// A switch with two test reactors (channels 0x40 and 0x41) over a listening
// transport.
struct Node {
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  NodeKey key;
  uint16_t port = 0;
  std::shared_ptr<DefaultNodeInfo> info;
  MultiplexTransportPtr transport;
  SwitchPtr sw;
  std::shared_ptr<TestReactor> first;   // "First", channel 0x40
  std::shared_ptr<TestReactor> second;  // "Second", channel 0x41
  std::shared_ptr<WaitLogger> log;

  ID Id() const;
  NetAddress Addr() const;
  std::string AddrText() const;

  // Shuts every socket down without a goodbye and forgets the node.
  void Kill();
  // Closes the transport and stops the switch.
  void Stop();
};

struct NodeOptions {
  NodeOptions();
  NodeOptions(const NodeOptions&);
  NodeOptions(NodeOptions&&) noexcept;
  NodeOptions& operator=(const NodeOptions&);
  NodeOptions& operator=(NodeOptions&&) noexcept;
  ~NodeOptions();

  std::shared_ptr<config::P2PConfig> cfg = TestP2PConfig();
  std::vector<SwitchOption> switchOptions;
  std::vector<MultiplexTransportOption> transportOptions;
  uint16_t port = 0;  // 0: a free one
  std::optional<NodeKey> key;
  bool start = true;
  std::function<void(Node&)> setup;  // before Start
  // The listener to serve (default: ListenTCP on the node's address).
  std::function<ListenerPtr(const NetAddress&)> listener;

  NodeOptions& Cfg(std::shared_ptr<config::P2PConfig> c);
  NodeOptions& Switch(std::vector<SwitchOption> v);
  NodeOptions& Port(uint16_t p);
  NodeOptions& Key(NodeKey k);
  NodeOptions& NoStart();
  NodeOptions& Setup(std::function<void(Node&)> f);
  NodeOptions& Listen(std::function<ListenerPtr(const NetAddress&)> f);
};

Node MakeNode(NodeOptions o = {});

}  // namespace zyx::vestragraph::p2p::testing_support
