#include "core/consensus/vestragraph/p2p/switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p {
namespace {

using namespace testing_support;

// Drains a broadcast's results until the queue closes.
std::vector<bool> Drain(const sync::Queue<bool>& q) {
  std::vector<bool> out;
  while (auto v = q.Receive()) out.push_back(*v);
  return out;
}

// A gauge that keeps its value.
class ValueGauge final : public Gauge {
 public:
  GaugePtr With(const std::vector<std::string>&) const override { return self.lock(); }
  void Set(double v) override { value = v; }
  void Add(double d) override {
    double cur = value.load();
    while (!value.compare_exchange_weak(cur, cur + d)) {
    }
  }
  std::atomic<double> value{0};
  std::weak_ptr<ValueGauge> self;
};

std::shared_ptr<ValueGauge> NewValueGauge() {
  auto g = std::make_shared<ValueGauge>();
  g->self = g;
  return g;
}

TEST(SwitchTest, TwoSwitchesRouteChannelsToTheirReactors) {
  Node a = MakeNode();
  Node b = MakeNode();
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(b.first->WaitEvent("add " + a.Id()));
  ASSERT_TRUE(a.second->WaitEvent("add " + b.Id()));
  // Every reactor initialises a peer before it hears of it.
  EXPECT_EQ(b.first->Events(), (std::vector<std::string>{"init " + a.Id(), "add " + a.Id()}));
  EXPECT_EQ(a.second->Events(), (std::vector<std::string>{"init " + b.Id(), "add " + b.Id()}));

  PeerPtr toB = a.sw->Peers().Get(b.Id());
  ASSERT_TRUE(toB);
  EXPECT_TRUE(toB->IsOutbound());
  EXPECT_FALSE(toB->IsPersistent());
  EXPECT_TRUE(toB->Send(0x40, std::vector<uint8_t>{'h', 'i'}));
  EXPECT_TRUE(toB->Send(0x41, std::vector<uint8_t>{'y', 'o'}));
  ASSERT_TRUE(b.first->WaitMessages(1));
  ASSERT_TRUE(b.second->WaitMessages(1));
  EXPECT_EQ(b.first->Received().at(0).ch, 0x40);
  EXPECT_EQ(b.first->Received().at(0).bytes, "hi");
  EXPECT_EQ(b.first->Received().at(0).from, a.Id());
  EXPECT_EQ(b.second->Received().at(0).ch, 0x41);
  EXPECT_EQ(b.second->Received().at(0).bytes, "yo");

  EXPECT_EQ(Drain(b.sw->Broadcast(0x41, {'b'})), std::vector<bool>{true});
  ASSERT_TRUE(a.second->WaitMessages(1));
  EXPECT_EQ(a.second->Received().at(0).bytes, "b");
  EXPECT_TRUE(a.first->Received().empty());

  auto na = a.sw->NumPeers();
  auto nb = b.sw->NumPeers();
  EXPECT_EQ(std::make_tuple(na.outbound, na.inbound, na.dialing), std::make_tuple(1, 0, 0));
  EXPECT_EQ(std::make_tuple(nb.outbound, nb.inbound, nb.dialing), std::make_tuple(0, 1, 0));

  // Dialling a connected address again is refused.
  auto again = a.sw->DialPeerWithAddress(b.Addr());
  EXPECT_TRUE(IsErr<ErrCurrentlyDialingOrExistingAddress>(again));
  EXPECT_EQ(again.Text(), "connection with " + b.AddrText() + " has been established or dialed");

  // Leaving: stopped, then every reactor told, and the other side follows.
  a.sw->StopPeerGracefully(toB);
  EXPECT_EQ(a.first->Events().back(), "remove " + b.Id());
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  EXPECT_FALSE(toB->IsRunning());
  ASSERT_TRUE(b.second->WaitEvent("remove " + a.Id()));
  a.Stop();
  b.Stop();
}

TEST(SwitchTest, ThreeSwitchesInboundLimitAndUnconditionalPeers) {
  const NodeKey ckey = NewNodeKey();
  auto cfg = TestP2PConfig();
  cfg->MaxNumInboundPeers = 1;
  Node a = MakeNode(
      NodeOptions().Cfg(cfg).Setup([&](Node& n) { EXPECT_FALSE(n.sw->AddUnconditionalPeerIDs({ckey.ID()})); }));
  Node b = MakeNode();
  Node c = MakeNode(NodeOptions().Key(ckey));
  Node d = MakeNode();

  ASSERT_FALSE(b.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  // Unconditional: passes the full inbound limit and is not counted.
  ASSERT_FALSE(c.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + c.Id()));
  // Anyone else is turned away.
  static_cast<void>(d.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.log->WaitFor("Ignoring inbound connection: already have enough inbound peers"));
  ASSERT_TRUE(d.first->WaitEvent("remove " + a.Id()));

  auto n = a.sw->NumPeers();
  EXPECT_EQ(std::make_tuple(n.outbound, n.inbound, n.dialing), std::make_tuple(0, 1, 0));
  EXPECT_EQ(a.sw->Peers().Size(), 2);
  EXPECT_FALSE(a.sw->Peers().Has(d.Id()));
  EXPECT_TRUE(a.sw->IsPeerUnconditional(c.Id()));

  auto results = Drain(a.sw->Broadcast(0x40, {'x'}));
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  ASSERT_TRUE(b.first->WaitMessages(1));
  ASSERT_TRUE(c.first->WaitMessages(1));
  for (Node* node : {&a, &b, &c, &d}) node->Stop();
}

TEST(SwitchTest, PersistentPeerKilledAndRestartedIsDialledBack) {
  Node b = MakeNode();
  auto clock = std::make_shared<ManualClock>();
  const std::string bAddr = b.AddrText();
  Node a = MakeNode(NodeOptions().Switch({WithClock(clock)}).Setup([&](Node& n) {
    EXPECT_FALSE(n.sw->AddPersistentPeers({bAddr}));
  }));
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  ASSERT_TRUE(b.first->WaitEvent("add " + a.Id()));
  EXPECT_TRUE(a.sw->Peers().Get(b.Id())->IsPersistent());

  b.Kill();
  ASSERT_TRUE(a.first->WaitEvent("remove " + b.Id()));
  ASSERT_TRUE(a.log->WaitFor("Error reconnecting to peer. Trying again"));
  ASSERT_TRUE(clock->WaitPending(1));  // the routine waits for its next try
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));

  // A second routine for the same ID returns at once.
  a.sw->reconnectToPeer(b.Addr());
  EXPECT_EQ(a.log->Count("Reconnecting to peer"), 1u);

  Node b2 = MakeNode(NodeOptions().Port(b.port).Key(b.key));
  clock->Advance(std::chrono::seconds(8));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id(), 2));
  ASSERT_TRUE(b2.first->WaitEvent("add " + a.Id()));
  EXPECT_TRUE(a.sw->Peers().Has(b.Id()));
  EXPECT_EQ(a.log->Count("Reconnecting to peer"), 1u);
  a.Stop();
  b.Stop();
  b2.Stop();
}

TEST(SwitchTest, ReconnectScheduleThenGivesUp) {
  auto cfg = TestP2PConfig();
  cfg->TestDialFail = true;
  auto clock = std::make_shared<InstantClock>();
  const NetAddress peer(NewNodeKey().ID(), Loopback(), 26656);
  Node a = MakeNode(NodeOptions().Cfg(cfg).Switch({WithClock(clock)}).Setup([&](Node& n) {
    EXPECT_FALSE(n.sw->AddPersistentPeers({peer.String()}));
  }));

  a.sw->reconnectToPeer(peer);
  const auto sleeps = clock->Sleeps();
  ASSERT_EQ(sleeps.size(), 30u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_GE(sleeps[i], std::chrono::seconds(5));
    EXPECT_LT(sleeps[i], std::chrono::seconds(8));
  }
  int64_t backoff = 1;
  for (int i = 20; i < 30; ++i, backoff *= 3) {
    EXPECT_GE(sleeps[i], std::chrono::seconds(backoff));
    EXPECT_LT(sleeps[i], std::chrono::seconds(backoff + 3));
  }
  EXPECT_EQ(a.log->Count("Failed to reconnect to peer. Beginning exponential backoff"), 1u);
  EXPECT_EQ(a.log->Count("Failed to reconnect to peer. Giving up"), 1u);
  // Thirty dials, and the routine's own failures start no other routine.
  EXPECT_EQ(a.log->Count("Dialing peer"), 30u);
  EXPECT_EQ(a.log->Count("Reconnecting to peer"), 1u);

  // A dial outside the routine fails at once and starts one.
  EXPECT_EQ(a.sw->DialPeerWithAddress(peer).Text(), "dial err (peerConfig.DialFail == true)");
  ASSERT_TRUE(a.log->WaitFor("Failed to reconnect to peer. Giving up", 2));
  a.Stop();
}

TEST(SwitchTest, PeerFilterLimits) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> answers;
    bool pass;
  };
  const Case cases[] = {
      {"each result within its own limit", {4000ms, 8000ms}, true},
      {"first result after the limit", {6000ms}, false},
      {"three filters take almost 15 s", {4900ms, 9800ms, 14700ms}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto clock = std::make_shared<ManualClock>();
    std::vector<PeerFilterFunc> filters;
    for (auto at : tc.answers) {
      filters.push_back([clock, at](const IPeerSet&, const PeerPtr&) {
        clock->Sleep(at, sync::Signal());
        return errors::Error();
      });
    }
    Node b = MakeNode();
    Node a = MakeNode(NodeOptions().Switch({WithClock(clock), SwitchPeerFilters(filters)}));
    auto dialled = std::async(std::launch::async, [&] { return a.sw->DialPeerWithAddress(b.Addr()); });
    EXPECT_EQ(StepFilters(*clock, tc.answers, Switch::kFilterTimeout), tc.pass);
    auto err = dialled.get();
    if (tc.pass) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_TRUE(a.sw->Peers().Has(b.Id()));
    } else {
      EXPECT_TRUE(IsErr<ErrFilterTimeout>(err));
      EXPECT_EQ(err.Text(), "filter timed out");
      EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
    }
    a.Stop();
    b.Stop();
  }
}

TEST(SwitchTest, PeerFilterRefusal) {
  Node b = MakeNode();
  Node a = MakeNode(NodeOptions().Switch(
      {SwitchPeerFilters({[](const IPeerSet&, const PeerPtr&) { return errors::Error::New("not today"); }})}));
  auto err = a.sw->DialPeerWithAddress(b.Addr());
  EXPECT_EQ(err.Text(), "filtered ID<" + b.Id() + ">: not today");
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  a.Stop();
  b.Stop();
}

TEST(SwitchTest, DialPeersAsync) {
  Resolver resolver = [](const std::string& host) -> errors::Result<std::vector<IPAddr>> {
    if (auto ip = IPAddr::Parse(host)) return std::vector<IPAddr>{*ip};
    return errors::Error::New("lookup " + host + ": no such host");
  };
  auto book = std::make_shared<FakeAddrBook>();
  Node b = MakeNode();
  Node c = MakeNode();
  Node a = MakeNode(
      NodeOptions().Switch({WithClock(std::make_shared<InstantClock>()), WithResolver(resolver)}).Setup([&](Node& n) {
        n.sw->SetAddrBook(book);
      }));

  // A malformed address: its error, and nothing dialled.
  auto err = a.sw->DialPeersAsync({b.AddrText(), "not-an-address"});
  EXPECT_TRUE(IsErr<ErrNetAddressNoID>(err));
  EXPECT_EQ(err.Text(), "address (not-an-address) does not contain ID");
  EXPECT_EQ(a.log->Count("Dialing peer"), 0u);
  EXPECT_TRUE(book->Calls().empty());

  // A host that does not resolve is dropped; the good ones are dialled.
  const std::string lost = NewNodeKey().ID() + "@nohost.invalid:26656";
  EXPECT_FALSE(a.sw->DialPeersAsync({b.AddrText(), lost, c.AddrText()}));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  ASSERT_TRUE(a.first->WaitEvent("add " + c.Id()));
  EXPECT_EQ(a.log->Count("Error in peer's address"), 2u);
  const std::string src = a.AddrText();
  EXPECT_EQ(book->Calls(), (std::vector<std::string>{"add " + b.AddrText() + " from " + src,
                                                     "add " + c.AddrText() + " from " + src, "save"}));

  // Our own address is neither stored nor dialled.
  EXPECT_FALSE(a.sw->DialPeersAsync({a.AddrText()}));
  ASSERT_TRUE(a.log->WaitFor("Ignore attempt to connect to ourselves"));
  EXPECT_EQ(book->Calls().size(), 4u);  // one more save
  EXPECT_EQ(a.log->Count("Dialing peer"), 2u);
  for (Node* node : {&a, &b, &c}) node->Stop();
}

TEST(SwitchTest, SetUpErrorsAndQueries) {
  Node a = MakeNode(NodeOptions().NoStart());
  const std::string id1 = NewNodeKey().ID();
  const std::string id2 = NewNodeKey().ID();
  auto err = a.sw->AddUnconditionalPeerIDs({id1, id2, "xyz"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("wrong ID #2: ", 0), 0u) << err.Text();
  EXPECT_TRUE(a.sw->IsPeerUnconditional(id1));
  EXPECT_TRUE(a.sw->IsPeerUnconditional(id2));
  EXPECT_FALSE(a.sw->IsPeerUnconditional("xyz"));

  // A bad persistent address leaves the list as it was.
  const std::string good = id1 + "@127.0.0.1:26656";
  EXPECT_FALSE(a.sw->AddPersistentPeers({good}));
  EXPECT_TRUE(a.sw->AddPersistentPeers({id2 + "@127.0.0.1:26657", "127.0.0.1:1"}));
  EXPECT_TRUE(a.sw->IsPeerPersistent(*NewNetAddressString(good)));
  EXPECT_FALSE(a.sw->IsPeerPersistent(*NewNetAddressString(id2 + "@127.0.0.1:26657")));

  // Broadcasting to nobody: a queue closed already.
  auto q = a.sw->Broadcast(0x40, {'x'});
  EXPECT_TRUE(q.IsClosed());
  EXPECT_FALSE(q.Receive());

  EXPECT_EQ(a.sw->MaxNumOutboundPeers(), 10);
  EXPECT_EQ(a.sw->NetAddress().String(), a.AddrText());
  EXPECT_EQ(a.sw->Reactor("FIRST"), a.first);
  EXPECT_EQ(a.sw->Reactor("NONE"), nullptr);

  auto clash = std::make_shared<TestReactor>(std::vector<uint8_t>{0x41}, "Clash");
  try {
    a.sw->AddReactor("CLASH", clash);
    ADD_FAILURE() << "no fault";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "Channel 41 has multiple reactors Second & Clash");
  }
  a.sw->RemoveReactor("SECOND", a.second);
  EXPECT_EQ(a.sw->Reactor("SECOND"), nullptr);
  EXPECT_EQ(a.second->Switch, nullptr);
  static_cast<void>(a.transport->Close());
}

TEST(SwitchTest, SecondStopForErrorTellsReactorsAgainAndKeepsTheGauge) {
  auto gauge = NewValueGauge();
  Metrics m = NopMetrics();
  m.Peers = gauge;
  Node a = MakeNode(NodeOptions().Switch({WithMetrics(m)}));
  Node b = MakeNode();
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  EXPECT_EQ(gauge->value.load(), 1.0);
  PeerPtr p = a.sw->Peers().Get(b.Id());
  a.sw->StopPeerForError(p, errors::Error::New("bad"));
  a.sw->StopPeerForError(p, errors::Error::New("bad again"));
  // Every call tells the reactors (the closed link may report its own
  // error too, which is one more call).
  const auto events = a.first->Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
            (std::vector<std::string>{"init " + b.Id(), "add " + b.Id()}));
  for (size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i], "remove " + b.Id());
  EXPECT_EQ(gauge->value.load(), 0.0);
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  a.Stop();
  b.Stop();
}

TEST(SwitchTest, StopPeerForErrorOnThePeersOwnReceiveThread) {
  Node a = MakeNode();
  Node b = MakeNode(NodeOptions().NoStart());
  b.first->onReceive = [&](const PeerPtr& p) { b.sw->StopPeerForError(p, errors::Error::New("misbehaved")); };
  ASSERT_FALSE(b.sw->Start());
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(b.first->WaitEvent("add " + a.Id()));
  ASSERT_TRUE(a.sw->Peers().Get(b.Id())->Send(0x40, std::vector<uint8_t>{'!'}));
  ASSERT_TRUE(b.second->WaitEvent("remove " + a.Id()));
  ASSERT_TRUE(a.first->WaitEvent("remove " + b.Id()));
  a.Stop();
  b.Stop();
}

// Fails its first accept with EMFILE, then serves the real listener.
class FlakyListener final : public Listener {
 public:
  explicit FlakyListener(ListenerPtr inner) : inner_(std::move(inner)) {}
  errors::Result<conn::NetConnPtr> Accept() override {
    if (!failed_.exchange(true)) return AcceptError(inner_->Addr(), EMFILE);
    return inner_->Accept();
  }
  errors::Error Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }

 private:
  ListenerPtr inner_;
  std::atomic<bool> failed_{false};
};

TEST(SwitchTest, TemporaryAcceptErrorKeepsServing) {
  Node a = MakeNode(NodeOptions().Listen([](const NetAddress& addr) {
    auto l = ListenTCP(addr);
    EXPECT_FALSE(l.err);
    return ListenerPtr(std::make_unique<FlakyListener>(std::move(l.value)));
  }));
  Node b = MakeNode();
  ASSERT_FALSE(b.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  auto retried = a.log->Find("Temporary error accepting connection; retrying");
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_NE(retried[0].items.at(1).find("too many open files"), std::string::npos);

  // A peer's own connection failure, passed on by accept, keeps the node
  // serving; only errors of the listener itself end the routine.
  for (int e : {ECONNABORTED, ENETUNREACH, EHOSTUNREACH, ENETDOWN, ENONET, EPROTO}) {
    EXPECT_TRUE(IsTemporaryAcceptError(AcceptError("x", e))) << e;
  }
  for (int e : {EBADF, EINVAL, ENOTSOCK}) EXPECT_FALSE(IsTemporaryAcceptError(AcceptError("x", e))) << e;

  static_cast<void>(a.transport->Close());
  ASSERT_TRUE(a.log->WaitFor("Stopped accept routine, as transport is closed"));
  a.Stop();
  b.Stop();
}

TEST(SwitchTest, SelfConnectionsGoToTheAddressBook) {
  auto book = std::make_shared<FakeAddrBook>();
  Node a = MakeNode(NodeOptions().Setup([&](Node& n) { n.sw->SetAddrBook(book); }));
  auto err = a.sw->DialPeerWithAddress(a.Addr());
  EXPECT_EQ(err.Text(), "self ID<" + a.Id() + ">");
  // Both ends learn it: the dialled address, and on the accepting side the
  // address the connection came from (another port).
  ASSERT_TRUE(a.log->WaitFor("Inbound Peer rejected"));
  ASSERT_TRUE(book->WaitCall("our " + a.AddrText()));
  auto calls = book->Calls();
  ASSERT_EQ(calls.size(), 4u);
  std::sort(calls.begin(), calls.end());
  const std::string dialled = a.AddrText();
  const std::string from = a.Id() + "@127.0.0.1:";
  auto fromOther = [&](const std::string& c, const std::string& what) {
    return c.rfind(what + " " + from, 0) == 0 && c != what + " " + dialled;
  };
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "our " + dialled), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove " + dialled), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return fromOther(c, "our"); }), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return fromOther(c, "remove"); }), 1);
  a.Stop();
}

TEST(SwitchTest, StopEndsTheAcceptRoutineWhileTheTransportStaysOpen) {
  Node a = MakeNode();
  ASSERT_FALSE(a.sw->Stop());
  // The stop waited for the routine: its last line is already written and
  // no thread holds the switch any more.
  EXPECT_EQ(a.log->Count("Stopped accept routine, as switch is stopping"), 1u);
  EXPECT_EQ(a.log->Count("Stopped accept routine, as transport is closed"), 0u);
  EXPECT_EQ(a.sw.use_count(), 1);
  // The transport is still open, and still its owner's to close.
  EXPECT_EQ(a.transport->NetAddress().Port, a.port);
  EXPECT_FALSE(a.transport->Close());
}

// Holds the first removal until released; notes whether it was stopped
// while that removal was still under way.
class HoldingReactor final : public BaseReactor {
 public:
  HoldingReactor() : BaseReactor("Holding", this) {}
  void RemovePeer(const PeerPtr&, const errors::Error&) override {
    if (held.exchange(true)) return;
    entered.Close();
    release.Wait();
    finished = true;
  }
  void OnStop() override {
    if (held && !finished) stoppedUnderRemoval = true;
    release.Close();  // never leave the removal hanging
  }
  std::atomic<bool> held{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> stoppedUnderRemoval{false};
  sync::Signal entered;
  sync::Signal release;
};

TEST(SwitchTest, StopWaitsForARemovalUnderWay) {
  auto holding = std::make_shared<HoldingReactor>();
  Node a = MakeNode(NodeOptions().Setup([&](Node& n) { n.sw->AddReactor("HOLDING", holding); }));
  Node b = MakeNode();
  ASSERT_FALSE(a.sw->DialPeerWithAddress(b.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  PeerPtr p = a.sw->Peers().Get(b.Id());
  ASSERT_TRUE(p);
  std::future<errors::Error> stop;
  std::thread remover([&] { a.sw->StopPeerForError(p, errors::Error::New("bad")); });
  struct Finish {
    HoldingReactor& h;
    std::thread& t;
    ~Finish() {
      h.release.Close();
      t.join();
    }
  } finish{*holding, remover};
  ASSERT_TRUE(holding->entered.WaitFor(10s));

  stop = std::async(std::launch::async, [&] { return a.sw->Stop(); });
  // The stop has ended the accept routine; it then waits for the removal
  // under way before it stops the reactors.
  ASSERT_TRUE(a.log->WaitFor("Stopped accept routine, as switch is stopping"));
  holding->release.Close();
  EXPECT_FALSE(stop.get());
  EXPECT_TRUE(holding->finished);
  EXPECT_FALSE(holding->stoppedUnderRemoval);
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  a.Stop();
  b.Stop();
}

// Dials, accepts, broadcasts and stops for errors all at once (run under
// TSan as well).
TEST(SwitchTest, ConcurrentDialsBroadcastsAndStops) {
  auto gauge = NewValueGauge();
  Metrics m = NopMetrics();
  m.Peers = gauge;
  Node a = MakeNode(NodeOptions().Switch({WithMetrics(m)}));
  Node b = MakeNode();
  Node c = MakeNode();
  Node d = MakeNode();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (Node* n : {&b, &c, &d}) {
    threads.emplace_back([&, n] {
      // Racing dials: some fail as duplicates, which is the point.
      for (int i = 0; i < 5; ++i) static_cast<void>(n->sw->DialPeerWithAddress(a.Addr()));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 5; ++i) {
      static_cast<void>(a.sw->DialPeerWithAddress(b.Addr()));
      static_cast<void>(a.sw->DialPeerWithAddress(c.Addr()));
    }
  });
  threads.emplace_back([&] {
    // Fewer than a channel's queue holds: a send never waits for room.
    for (int i = 0; i < 50; ++i) Drain(a.sw->Broadcast(0x40, {'z'}));
  });
  threads.emplace_back([&] {
    while (!done) {
      const PeerList peers = a.sw->Peers().List();
      for (const auto& p : *peers) {
        a.sw->StopPeerForError(p, errors::Error::New("enough"));
        a.sw->StopPeerForError(p, errors::Error::New("enough"));
      }
      std::this_thread::yield();
    }
  });
  for (size_t i = 0; i < 4; ++i) threads[i].join();
  done = true;
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  a.Stop();
  EXPECT_EQ(a.sw->Peers().Size(), 0);
  EXPECT_EQ(gauge->value.load(), 0.0);
  for (Node* n : {&b, &c, &d}) n->Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
