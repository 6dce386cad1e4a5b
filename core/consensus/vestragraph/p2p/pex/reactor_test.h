// Nodes for the peer-exchange tests: a real transport and switch on
// 127.0.0.1 with the peer-exchange reactor over a book on disk, or (raw) a
// test reactor on the peer-exchange channel that sends whatever bytes a test
// gives it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/pex/addrbook_test.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/p2p/pex/reactor.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::p2p::pex::testing_support {

using p2p::testing_support::FreePort;
using p2p::testing_support::InstantClock;
using p2p::testing_support::Loopback;
using p2p::testing_support::MakeNodeInfo;
using p2p::testing_support::NewNodeKey;
using p2p::testing_support::TestMConnConfig;
using p2p::testing_support::TestP2PConfig;
using p2p::testing_support::TestReactor;
using p2p::testing_support::WaitLogger;

// Polls a condition that no signal announces, for at most 10 s.
inline bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

struct PexNode {
  NodeKey key;
  uint16_t port = 0;
  std::shared_ptr<DefaultNodeInfo> info;
  MultiplexTransportPtr transport;
  SwitchPtr sw;
  std::shared_ptr<addrBook> book;
  ReactorPtr pex;                    // unset for a raw node
  std::shared_ptr<TestReactor> raw;  // set for a raw node
  std::shared_ptr<ManualClock> routineClock = std::make_shared<ManualClock>();
  std::shared_ptr<WaitLogger> log = WaitLogger::Make();

  ID Id() const { return key.ID(); }
  NetAddress Addr() const { return NetAddress(Id(), Loopback(), port); }
  PeerPtr Peer(const ID& id) const { return sw->Peers().Get(id); }
  // Sends bytes on the peer-exchange channel to the connected peer.
  bool SendRaw(const ID& to, std::vector<uint8_t> bytes) const {
    PeerPtr p = Peer(to);
    return p && p->Send(kPexChannel, std::move(bytes));
  }
  // The switch's accept routine ends on its own once the transport is
  // closed; waiting for it keeps it from outliving the test program.
  void Stop() {
    if (!sw || !sw->IsRunning()) return;
    static_cast<void>(transport->Close());
    EXPECT_TRUE(log->WaitFor("Stopped accept routine, as transport is closed"));
    EXPECT_FALSE(sw->Stop());
  }

  PexNode() = default;
  PexNode(PexNode&&) = default;
  PexNode& operator=(PexNode&&) = default;
  ~PexNode() { Stop(); }
};

struct PexOptions {
  std::string bookPath;  // empty: a raw node
  ReactorConfig cfg;
  TestClock clock;
  std::shared_ptr<config::P2PConfig> p2p = TestP2PConfig();
  std::optional<NodeKey> key;
  uint16_t port = 0;
  std::vector<std::string> persistent;
  std::vector<SwitchOption> switchOptions;
  std::function<void(PexNode&)> setup;  // before start

  PexOptions& Book(std::string p) { return bookPath = std::move(p), *this; }
  PexOptions& Cfg(ReactorConfig c) { return cfg = std::move(c), *this; }
  PexOptions& Clock(TestClock c) { return clock = std::move(c), *this; }
  PexOptions& Key(NodeKey k) { return key = std::move(k), *this; }
  PexOptions& Port(uint16_t p) { return port = p, *this; }
  PexOptions& Persistent(std::vector<std::string> v) { return persistent = std::move(v), *this; }
  PexOptions& Switch(std::vector<SwitchOption> v) { return switchOptions = std::move(v), *this; }
  PexOptions& Setup(std::function<void(PexNode&)> f) { return setup = std::move(f), *this; }
};

inline PexNode MakePexNode(PexOptions o = {}) {
  PexNode n;
  n.key = o.key ? *o.key : NewNodeKey();
  n.port = o.port != 0 ? o.port : FreePort();
  n.info = MakeNodeInfo(n.Id(), n.port, {kPexChannel});
  n.transport = NewMultiplexTransport(n.info, n.key, TestMConnConfig(), {MultiplexTransportLogger(n.log->Handle())});
  n.sw = NewSwitch(o.p2p, n.transport, o.switchOptions);
  n.sw->SetLogger(n.log->Handle());
  if (o.bookPath.empty()) {
    n.raw = std::make_shared<TestReactor>(std::vector<uint8_t>{kPexChannel}, "Raw");
    n.sw->AddReactor("RAW", n.raw);
  } else {
    n.book = NewAddrBook(o.bookPath, false);
    n.book->SetNow(o.clock.Func());
    n.book->SetLogger(n.log->Handle());
    n.pex = NewReactor(n.book, o.cfg);
    n.pex->SetNow(o.clock.Func());
    n.pex->SetClock(n.routineClock);
    n.pex->SetLogger(n.log->Handle());
    n.sw->AddReactor("PEX", n.pex);
    n.sw->SetAddrBook(n.book);
  }
  n.sw->SetNodeInfo(n.info);
  n.sw->SetNodeKey(n.key);
  if (!o.persistent.empty()) {
    EXPECT_FALSE(n.sw->AddPersistentPeers(o.persistent));
  }
  if (o.setup) o.setup(n);
  EXPECT_FALSE(n.transport->Listen(n.Addr()));
  EXPECT_FALSE(n.sw->Start());
  return n;
}

// The messages a raw node received, decoded.
inline std::vector<std::shared_ptr<Message>> Decoded(TestReactor& r) {
  std::vector<std::shared_ptr<Message>> out;
  for (const auto& m : r.Received()) {
    auto msg = decodeMsg(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size()));
    EXPECT_FALSE(msg.err);
    out.push_back(msg.value);
  }
  return out;
}

}  // namespace zyx::vestragraph::p2p::pex::testing_support
