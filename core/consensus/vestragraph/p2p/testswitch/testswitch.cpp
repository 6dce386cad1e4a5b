#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

#include <gtest/gtest.h>

#include <utility>

namespace zyx::vestragraph::p2p::testing_support {

std::shared_ptr<WaitLogger> WaitLogger::Make() {
  auto l = std::make_shared<WaitLogger>();
  // Handle needs an owning pointer to this object, and a weak one avoids a cycle that would keep
  // the logger alive for good. An instance built without Make has self_ empty, so its Handle would
  // wrap a null pointer.
  l->self_ = l;
  return l;
}

log::Logger WaitLogger::Handle() const { return log::Logger(self_.lock()); }
void WaitLogger::Debug(std::string_view msg, log::Items items) const { Add("D", msg, items); }
void WaitLogger::Error(std::string_view msg, log::Items items) const { Add("E", msg, items); }
void WaitLogger::Info(std::string_view msg, log::Items items) const { Add("I", msg, items); }
// The bound items are dropped: records of a derived logger land in the same list, with only the
// items of their own call.
log::Logger WaitLogger::With(log::Items) const { return Handle(); }

std::vector<WaitLogger::Entry> WaitLogger::Find(const std::string& msg) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Entry> out;
  for (const auto& e : entries_) {
    if (e.msg == msg) out.push_back(e);
  }
  return out;
}

std::vector<WaitLogger::Entry> WaitLogger::Entries() const {
  std::lock_guard<std::mutex> lk(mu_);
  return entries_;
}

size_t WaitLogger::Count(const std::string& msg) const { return Find(msg).size(); }

bool WaitLogger::WaitFor(const std::string& msg, size_t n) const {
  return WaitUntil(mu_, cv_, [&] {
    // Counts from the first record on, so one logged before the call counts too, and a second wait
    // for the same message needs a higher n.
    size_t k = 0;
    for (const auto& e : entries_) k += e.msg == msg ? 1 : 0;
    return k >= n;
  });
}

void WaitLogger::Add(const char* level, std::string_view msg, log::Items items) const {
  Entry e{level, std::string(msg), {}};
  // The text is made before the lock is taken, so ToString runs outside mu_, and the entry owns
  // copies that outlive the caller's views.
  for (const auto& v : items) e.items.push_back(v.ToString());
  std::lock_guard<std::mutex> lk(mu_);
  entries_.push_back(std::move(e));
  cv_.notify_all();
}

TestReactor::TestReactor(std::vector<uint8_t> channels, std::string name)
    : BaseReactor(std::move(name), this), channels_(std::move(channels)) {}

TestReactor::~TestReactor() = default;

std::vector<conn::ChannelDescriptor> TestReactor::GetChannels() {
  std::vector<conn::ChannelDescriptor> out;
  for (uint8_t ch : channels_) out.push_back({.ID = ch, .Priority = 1, .SendQueueCapacity = 100});
  return out;
}

PeerPtr TestReactor::InitPeer(PeerPtr peer) {
  Event("init " + peer->ID());
  return peer;
}

void TestReactor::AddPeer(const PeerPtr& peer) { Event("add " + peer->ID()); }
void TestReactor::RemovePeer(const PeerPtr& peer, const errors::Error&) { Event("remove " + peer->ID()); }

void TestReactor::Receive(uint8_t chID, const PeerPtr& peer, std::span<const uint8_t> msg) {
  {
    std::lock_guard<std::mutex> lk(mu);
    received.push_back({chID, peer->ID(), std::string(msg.begin(), msg.end())});
    cv.notify_all();
  }
  // Called with mu released: a callback that reads Events() or Received() would otherwise lock the
  // same non-recursive mutex twice. The message is already in the list by then.
  if (onReceive) onReceive(peer);
}

std::vector<std::string> TestReactor::Events() {
  std::lock_guard<std::mutex> lk(mu);
  return events;
}

bool TestReactor::WaitEvent(const std::string& e, size_t n) {
  // Matches the whole text, kind and peer ID. With n = 2, "add " plus an ID is awaited until that
  // peer was added twice, however long ago the first time was.
  return WaitUntil(mu, cv, [&] { return static_cast<size_t>(std::count(events.begin(), events.end(), e)) >= n; });
}

bool TestReactor::WaitMessages(size_t n) {
  return WaitUntil(mu, cv, [&] { return received.size() >= n; });
}

std::vector<TestReactor::Message> TestReactor::Received() {
  std::lock_guard<std::mutex> lk(mu);
  return received;
}

void TestReactor::Event(std::string e) {
  std::lock_guard<std::mutex> lk(mu);
  events.push_back(std::move(e));
  cv.notify_all();
}

FakeAddrBook::FakeAddrBook() = default;
FakeAddrBook::~FakeAddrBook() = default;

// The call is recorded even when addError makes it fail, so a test can await the attempt and
// choose the answer separately.
errors::Error FakeAddrBook::AddAddress(const NetAddress& addr, const NetAddress& src) {
  Call("add " + addr.String() + " from " + src.String());
  return addError;
}
void FakeAddrBook::AddOurAddress(const NetAddress& addr) { Call("our " + addr.String()); }
// The two lookups, this and OurAddress, answer false and leave no entry in calls_.
bool FakeAddrBook::HasAddress(const NetAddress&) { return false; }
void FakeAddrBook::MarkGood(const ID& id) { Call("good " + id); }
bool FakeAddrBook::OurAddress(const NetAddress&) { return false; }
void FakeAddrBook::RemoveAddress(const NetAddress& addr) { Call("remove " + addr.String()); }
void FakeAddrBook::Save() { Call("save"); }

std::vector<std::string> FakeAddrBook::Calls() {
  std::lock_guard<std::mutex> lk(mu_);
  return calls_;
}

bool FakeAddrBook::WaitCall(const std::string& c) {
  return WaitUntil(mu_, cv_, [&] { return std::find(calls_.begin(), calls_.end(), c) != calls_.end(); });
}

void FakeAddrBook::Call(std::string c) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back(std::move(c));
  cv_.notify_all();
}

NodeKey NewNodeKey() {
  return NodeKey{std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey())};
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so bind lets the kernel pick a port and getsockname reads it back into sa.
  // The socket is closed before the return, so the port is not reserved for the caller.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

IPAddr Loopback() { return *IPAddr::Parse("127.0.0.1"); }

std::shared_ptr<DefaultNodeInfo> MakeNodeInfo(const ID& id, uint16_t port, types::HexBytes channels,
                                              std::string network) {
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

InstantClock::InstantClock() = default;
InstantClock::~InstantClock() = default;

// Time is the sum of the sleeps so far: after sleeps of 2 s and 3 s this is the epoch plus 5 s,
// however long the test really took.
Clock::TimePoint InstantClock::Now() {
  std::lock_guard<std::mutex> lk(mu);
  return TimePoint{} + now;
}

Alarm InstantClock::After(std::chrono::nanoseconds) { return {sync::Signal(), nullptr}; }

// A closed quit changes only the result: the sleep is still recorded and the clock still moves on.
bool InstantClock::Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) {
  std::lock_guard<std::mutex> lk(mu);
  sleeps.push_back(d);
  now += d;
  return !quit.IsClosed();
}

std::vector<std::chrono::nanoseconds> InstantClock::Sleeps() {
  std::lock_guard<std::mutex> lk(mu);
  return sleeps;
}

bool StepFilters(ManualClock& clock, std::vector<std::chrono::milliseconds> answers, std::chrono::nanoseconds limit) {
  const auto t0 = clock.Now();
  std::sort(answers.begin(), answers.end());
  // Every filter must have its alarm pending before the clock first moves; one that started later
  // would count its delay from a moved clock.
  for (auto a : answers) EXPECT_TRUE(clock.WaitPendingAt(t0 + a));
  std::chrono::nanoseconds t{0};
  for (auto a : answers) {
    // Each limit runs from the previous answer. With a limit of 50 ms and answers at 30 and 70,
    // the limits end at 50 and 80, so both are in time; with 30 and 90 the second is late, and the
    // clock goes to 80, then to 90.
    const auto alarmAt = t + limit;
    // Waits until the code under test has taken the previous answer and armed its next limit;
    // moving on earlier would shift that limit.
    EXPECT_TRUE(clock.WaitPendingAt(t0 + alarmAt));
    // An answer at the very moment of the limit counts as late.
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

conn::MConnConfig TestMConnConfig() {
  // Starts from a default config, so a cfg given in NodeOptions does not reach these connection
  // settings.
  conn::MConnConfig c = MConnConfigFrom(config::P2PConfig{});
  c.FlushThrottle = 5ms;
  return c;
}

std::shared_ptr<config::P2PConfig> TestP2PConfig() {
  auto cfg = std::make_shared<config::P2PConfig>();
  cfg->AllowDuplicateIP = true;  // every test node dials from 127.0.0.1
  return cfg;
}

Node::Node()
    : first(std::make_shared<TestReactor>(std::vector<uint8_t>{0x40}, "First")),
      second(std::make_shared<TestReactor>(std::vector<uint8_t>{0x41}, "Second")),
      log(WaitLogger::Make()) {}
// A copy shares the reactors and the logger with its source, so both see the same events and
// records.
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

ID Node::Id() const { return key.ID(); }
NetAddress Node::Addr() const { return NetAddress(Id(), Loopback(), port); }
std::string Node::AddrText() const { return Addr().String(); }

// The transport is closed first, before the list of peers to cut is taken. The switch itself is
// not stopped here.
void Node::Kill() {
  static_cast<void>(transport->Close());
  const PeerList peers = sw->Peers().List();
  for (const auto& p : *peers) p->CloseConn();
}

void Node::Stop() {
  static_cast<void>(transport->Close());
  // A node made with NoStart has a switch that may never have run, but its transport already
  // listens, so only the switch's stop depends on the check.
  if (sw->IsRunning()) static_cast<void>(sw->Stop());
}

NodeOptions::NodeOptions() = default;
NodeOptions::NodeOptions(const NodeOptions&) = default;
NodeOptions::NodeOptions(NodeOptions&&) noexcept = default;
NodeOptions& NodeOptions::operator=(const NodeOptions&) = default;
NodeOptions& NodeOptions::operator=(NodeOptions&&) noexcept = default;
NodeOptions::~NodeOptions() = default;

// In these setters the comma assigns first and then yields *this, so calls can be chained, as in
// NodeOptions().Port(p).NoStart().
NodeOptions& NodeOptions::Cfg(std::shared_ptr<config::P2PConfig> c) { return cfg = std::move(c), *this; }
NodeOptions& NodeOptions::Switch(std::vector<SwitchOption> v) { return switchOptions = std::move(v), *this; }
NodeOptions& NodeOptions::Port(uint16_t p) { return port = p, *this; }
NodeOptions& NodeOptions::Key(NodeKey k) { return key = std::move(k), *this; }
NodeOptions& NodeOptions::NoStart() { return start = false, *this; }
NodeOptions& NodeOptions::Setup(std::function<void(Node&)> f) { return setup = std::move(f), *this; }
NodeOptions& NodeOptions::Listen(std::function<ListenerPtr(const NetAddress&)> f) {
  return listener = std::move(f), *this;
}

Node MakeNode(NodeOptions o) {
  Node n;
  // Passing the same key and port again gives a new node the ID and address of an earlier one.
  n.key = o.key ? *o.key : NewNodeKey();
  n.port = o.port != 0 ? o.port : FreePort();
  // The channels listed here must stay in step with those the Node constructor gives its two
  // reactors.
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
  // Setup sees the reactors, node info and key in place, while nothing listens yet, which makes it
  // the place to set onReceive. It should keep the shared members it needs, not the Node
  // reference, because n is returned by value.
  if (o.setup) o.setup(n);
  if (o.listener) {
    n.transport->ListenOn(o.listener(n.Addr()), n.Addr());
  } else {
    // An error marks the test as failed but does not end it, so the node is returned all the same.
    // Listening comes before Start and happens with NoStart too.
    EXPECT_FALSE(n.transport->Listen(n.Addr()));
  }
  if (o.start) {
    EXPECT_FALSE(n.sw->Start());
  }
  return n;
}

}  // namespace zyx::vestragraph::p2p::testing_support
