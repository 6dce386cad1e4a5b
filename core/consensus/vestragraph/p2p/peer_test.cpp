/*
 * Exercises peers, the peer set, the connection set and the base reactor over real links within
 * one process. PeerPair joins two peers by a secret link, with recorders for metrics, received
 * messages and errors; tests act on one end and wait up to ten seconds for the effect at a
 * recorder, since delivery happens on other threads. Time is manual, so the metrics tick fires
 * when a test asks for it. Peers must be started before they send; the set tests leave them
 * unstarted.
 */
#include "core/consensus/vestragraph/p2p/peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/conn/testutil_test.h"
#include "core/consensus/vestragraph/p2p/conn_set.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/peer_set.h"

namespace zyx::vestragraph::p2p {
namespace {

using namespace std::chrono_literals;
using conn::testutil::LoopbackPair;
using conn::testutil::RecordingLogger;
using conn::testutil::SecretPair;
using conn::testutil::SocketPairOrDie;

// Counters and gauges that keep what they were given, per label set.
struct Recorded {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, double> values;  // "name{l=v,...}" -> value

  void Put(const std::string& key, double v, bool add) {
    std::lock_guard<std::mutex> lk(mu);
    values[key] = add ? values[key] + v : v;
    cv.notify_all();
  }
  // A key never written reads as 0, so a test that expects 0 also passes when no sample was
  // recorded at all.
  double Get(const std::string& key) {
    std::lock_guard<std::mutex> lk(mu);
    return values[key];
  }
  // Waits for exact equality, so want has to be the value the key comes to rest at; returns false
  // after ten seconds without it.
  bool WaitFor(const std::string& key, double want) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 10s, [&] { return values[key] == want; });
  }
};

// Flattens label pairs in the order given: "sent" with {"peer_id", "ab", "chID", "0x30"} becomes
// "sent{peer_id=ab,chID=0x30,}". Tests must therefore list labels in the order the peer code does.
// Writing the bound as i + 1 keeps an empty list from wrapping below zero, and an unpaired last
// label is dropped.
std::string Key(const std::string& name, const std::vector<std::string>& lv) {
  std::string k = name + "{";
  for (size_t i = 0; i + 1 < lv.size(); i += 2) k += lv[i] + "=" + lv[i + 1] + ",";
  return k + "}";
}

class RecCounter final : public Counter {
 public:
  RecCounter(std::shared_ptr<Recorded> r, std::string name, std::vector<std::string> lv = {})
      : r_(std::move(r)), name_(std::move(name)), lv_(std::move(lv)) {}
  // Returns a new counter with the labels appended and leaves this one as it was; both write to
  // the same Recorded, where the labels become part of the key.
  CounterPtr With(const std::vector<std::string>& lv) const override {
    auto all = lv_;
    all.insert(all.end(), lv.begin(), lv.end());
    return std::make_shared<RecCounter>(r_, name_, all);
  }
  void Add(double d) override { r_->Put(Key(name_, lv_), d, true); }

 private:
  std::shared_ptr<Recorded> r_;
  std::string name_;
  std::vector<std::string> lv_;
};

class RecGauge final : public Gauge {
 public:
  RecGauge(std::shared_ptr<Recorded> r, std::string name, std::vector<std::string> lv = {})
      : r_(std::move(r)), name_(std::move(name)), lv_(std::move(lv)) {}
  GaugePtr With(const std::vector<std::string>& lv) const override {
    auto all = lv_;
    all.insert(all.end(), lv.begin(), lv.end());
    return std::make_shared<RecGauge>(r_, name_, all);
  }
  void Set(double v) override { r_->Put(Key(name_, lv_), v, false); }
  void Add(double d) override { r_->Put(Key(name_, lv_), d, true); }

 private:
  std::shared_ptr<Recorded> r_;
  std::string name_;
  std::vector<std::string> lv_;
};

Metrics RecordingMetrics(const std::shared_ptr<Recorded>& r) {
  Metrics m = NopMetrics();
  m.PeerReceiveBytesTotal = std::make_shared<RecCounter>(r, "recv");
  m.PeerSendBytesTotal = std::make_shared<RecCounter>(r, "sent");
  m.PeerPendingSendBytes = std::make_shared<RecGauge>(r, "pending");
  return m;
}

// Keeps what arrives on its channels.
class RecordingReactor final : public BaseReactor {
 public:
  RecordingReactor() : BaseReactor("RecordingReactor", this) {}
  void Receive(uint8_t chID, const PeerPtr& peer, std::span<const uint8_t> msg) override {
    std::lock_guard<std::mutex> lk(mu);
    got.push_back({chID, peer->ID(), std::string(msg.begin(), msg.end())});
    cv.notify_all();
  }
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
  struct Got {
    uint8_t ch;
    p2p::ID from;
    std::string msg;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Got> got;
};

// InfoFor announces the same four IDs by default, so Send accepts them and refuses 0x40. A
// capacity of 10 leaves room for the three messages the gauge test queues on 0x20 without a
// reader.
const std::vector<conn::ChannelDescriptor> kChannels{
    {.ID = 0x00, .Priority = 1},
    {.ID = 0x20, .Priority = 1, .SendQueueCapacity = 10},
    {.ID = 0x21, .Priority = 1, .SendQueueCapacity = 10},
    {.ID = 0x30, .Priority = 5, .SendQueueCapacity = 10}};

std::shared_ptr<const DefaultNodeInfo> InfoFor(const p2p::ID& id, types::HexBytes channels = {0x00, 0x20, 0x21, 0x30}) {
  auto info = std::make_shared<DefaultNodeInfo>();
  info->ProtocolVersion = NewProtocolVersion(7, 10, 0);
  info->DefaultNodeID = id;
  info->ListenAddr = "tcp://127.0.0.1:26656";
  info->Network = "testing";
  info->Version = "1.0.0";
  info->Channels = std::move(channels);
  info->Moniker = "peer";
  return info;
}

// Two peers, each the other's view of one link.
struct PeerPair {
  std::shared_ptr<peer> out;  // the dialling side
  std::shared_ptr<peer> in;
  std::shared_ptr<conn::ManualTime> time = std::make_shared<conn::ManualTime>();
  std::shared_ptr<RecordingReactor> reactor = std::make_shared<RecordingReactor>();
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  // Shared with the callbacks: the links' routines may report after the
  // pair is gone.
  struct ErrLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> errs;
  };
  std::shared_ptr<ErrLog> errLog = std::make_shared<ErrLog>();

  // Without a reactors map, both peers deliver every channel to the one shared recorder. TCP gives
  // the links addresses with an IP and a port, which the address tests need.
  explicit PeerPair(bool tcp = false, std::map<uint8_t, ReactorPtr> reactors = {}) {
    auto [a, b] = tcp ? LoopbackPair() : SocketPairOrDie();
    auto [scA, scB] = SecretPair(a, b);
    conn::MConnConfig cfg = conn::DefaultMConnConfig();
    cfg.FlushThrottle = 1ms;
    cfg.Time = time;
    if (reactors.empty()) {
      for (const auto& d : kChannels) reactors[d.ID] = reactor;
    }
    auto onErr = [log = errLog](const PeerPtr&, const errors::Error& e) {
      std::lock_guard<std::mutex> lk(log->mu);
      log->errs.push_back(e.Text());
      log->cv.notify_all();
    };
    // Each side's remote key belongs to the other end, so out carries B's ID and in carries A's.
    // The node infos are built from these IDs to agree with the link.
    const p2p::ID idOfB = PubKeyToID(*scA->RemotePubKey());
    const p2p::ID idOfA = PubKeyToID(*scB->RemotePubKey());
    // Just out gets recording metrics; in keeps the discarding ones, so rec describes the dialling
    // side alone.
    out = newPeer(newPeerConn(true, false, scA, NetAddress()), cfg, InfoFor(idOfB), reactors, kChannels, onErr,
                  {PeerMetrics(RecordingMetrics(rec))});
    in = newPeer(newPeerConn(false, false, scB, NetAddress()), cfg, InfoFor(idOfA), reactors, kChannels, onErr);
  }
  ~PeerPair() {
    static_cast<void>(out->Stop());  // clean-up
    static_cast<void>(in->Stop());   // clean-up
  }
};

TEST(PeerTest, SendsReachTheChannelsReactor) {
  PeerPair pp(/*tcp=*/true);
  ASSERT_FALSE(pp.out->Start());
  ASSERT_FALSE(pp.in->Start());
  ASSERT_TRUE(pp.out->Send(0x30, std::vector<uint8_t>(100, 'a')));
  ASSERT_TRUE(pp.out->TrySend(0x20, std::vector<uint8_t>{'h', 'i'}));
  ASSERT_TRUE(pp.reactor->Wait(2));
  {
    std::lock_guard<std::mutex> lk(pp.reactor->mu);
    // The two channels may deliver in either order, so messages are compared by channel and not by
    // position.
    std::map<uint8_t, std::string> byCh;
    for (const auto& g : pp.reactor->got) {
      byCh[g.ch] = g.msg;
      EXPECT_EQ(g.from, pp.in->ID()) << "the receiving side's view of the sender";
    }
    EXPECT_EQ(byCh[0x30], std::string(100, 'a'));
    EXPECT_EQ(byCh[0x20], "hi");
  }
  // The byte counters, labelled with the channel as "%#x".
  EXPECT_EQ(pp.rec->Get(Key("sent", {"peer_id", pp.out->ID(), "chID", "0x30"})), 100);
  EXPECT_EQ(pp.rec->Get(Key("sent", {"peer_id", pp.out->ID(), "chID", "0x20"})), 2);
}

TEST(PeerTest, RefusesChannelsThePeerDidNotAnnounce) {
  PeerPair pp;
  auto logger = RecordingLogger::Make();
  pp.out->SetLogger(logger->Handle());
  // Refused by the running check, which comes before the channel check, so it adds no line to the
  // two expected below.
  EXPECT_FALSE(pp.out->Send(0x30, std::vector<uint8_t>{1})) << "not running";
  ASSERT_FALSE(pp.out->Start());
  EXPECT_FALSE(pp.out->Send(0x40, std::vector<uint8_t>{1}));
  EXPECT_FALSE(pp.out->TrySend(0x40, std::vector<uint8_t>{1}));
  const auto lines = logger->Find("Unknown channel for peer");
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].items.size(), 4u);
  EXPECT_EQ(lines[0].items[0], "channel");
  EXPECT_EQ(lines[0].items[1], "64");
  EXPECT_EQ(lines[0].items[2], "channels");
  EXPECT_EQ(pp.rec->Get(Key("sent", {"peer_id", pp.out->ID(), "chID", "0x40"})), 0);
}

TEST(PeerTest, ReceiveCountsAndUnknownChannelsStopThePeer) {
  auto reactor = std::make_shared<RecordingReactor>();
  // Channel 0x21 has no reactor on either side.
  PeerPair pp(false, {{0x00, reactor}, {0x20, reactor}, {0x30, reactor}});
  ASSERT_FALSE(pp.out->Start());
  ASSERT_FALSE(pp.in->Start());
  ASSERT_TRUE(pp.in->Send(0x30, std::vector<uint8_t>(7, 'z')));
  ASSERT_TRUE(reactor->Wait(1));
  // The label is out's view of the far end. The 7 bytes are counted before the reactor is called,
  // so the count is already there once Wait(1) succeeds.
  EXPECT_TRUE(pp.rec->WaitFor(Key("recv", {"peer_id", pp.out->ID(), "chID", "0x30"}), 7));

  // Passes in's own check because 0x21 is announced; the failure arises at out, whose map has no
  // reactor for it, so onReceive throws.
  ASSERT_TRUE(pp.in->Send(0x21, std::vector<uint8_t>{1}));
  // The connection stops and reports; the switch would then stop the peer.
  // (The far end then sees the end of the stream.)
  const std::string want = "recovered from panic: Unknown channel 21";
  auto& log = *pp.errLog;
  // Declared after pp, so the lock is let go before pp stops its peers, whose error callback takes
  // the same mutex. The list is searched because the other end may log its own error first.
  std::unique_lock<std::mutex> lk(log.mu);
  EXPECT_TRUE(
      log.cv.wait_for(lk, 10s, [&] { return std::find(log.errs.begin(), log.errs.end(), want) != log.errs.end(); }));
}

TEST(PeerTest, PendingSendGaugeOnTheMetricsTick) {
  PeerPair pp;
  ASSERT_FALSE(pp.out->Start());
  // Nobody reads the far end: 1 MiB messages never finish, so each stays
  // counted (queued or being sent) and the tick sees 3 + 2.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pp.out->TrySend(0x20, std::vector<uint8_t>(1 << 20, 1)));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pp.out->TrySend(0x21, std::vector<uint8_t>(1 << 20, 2)));
  // Fires the reporter's ticker by name instead of waiting for its period. The reporter sums the
  // queues on its own thread, hence the wait; 5 is the number of messages, 3 on 0x20 and 2 on
  // 0x21, whatever their size.
  ASSERT_TRUE(pp.time->Tick("metrics"));
  EXPECT_TRUE(pp.rec->WaitFor(Key("pending", {"peer_id", pp.out->ID()}), 5));
}

TEST(PeerTest, TextFormsAndAddresses) {
  PeerPair pp(/*tcp=*/true);
  const std::string remote = pp.in->RemoteAddr().String();
  EXPECT_EQ(pp.in->String(), "Peer{MConn{" + remote + "} " + pp.in->ID() + " in}");
  EXPECT_EQ(pp.out->String(), "Peer{MConn{" + pp.out->RemoteAddr().String() + "} " + pp.out->ID() + " out}");
  EXPECT_EQ(pp.in->RemoteIP().String(), "127.0.0.1");
  EXPECT_TRUE(pp.out->IsOutbound());
  EXPECT_FALSE(pp.in->IsOutbound());
  pp.out->Set("k", std::any(42));
  ASSERT_TRUE(pp.out->Get("k").has_value());
  EXPECT_EQ(std::any_cast<int>(*pp.out->Get("k")), 42);
  EXPECT_FALSE(pp.out->Get("absent").has_value());
}

// Peers for the set: real ones over socketpairs (not started).
std::vector<std::unique_ptr<PeerPair>> MakePeers(int n) {
  // Held by pointer because a PeerPair stops its peers when destroyed: if the vector held the
  // pairs themselves, growing it would copy them, and destroying the originals would stop peers
  // still in use.
  std::vector<std::unique_ptr<PeerPair>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_unique<PeerPair>());
  return out;
}

std::vector<p2p::ID> IDs(const PeerList& l) {
  std::vector<p2p::ID> ids;
  for (const auto& p : *l) ids.push_back(p->ID());
  return ids;
}

TEST(PeerSetTest, OrderSnapshotsAndDuplicates) {
  auto pairs = MakePeers(3);
  const PeerPtr A = pairs[0]->out, B = pairs[1]->out, C = pairs[2]->out;
  PeerSet set;
  ASSERT_FALSE(set.Add(A));
  ASSERT_FALSE(set.Add(B));
  const PeerList beforeC = set.List();
  ASSERT_FALSE(set.Add(C));
  EXPECT_EQ(IDs(beforeC), (std::vector<p2p::ID>{A->ID(), B->ID()})) << "an older list does not grow";

  auto dup = set.Add(pairs[0]->out);
  ASSERT_TRUE(dup);
  EXPECT_TRUE(IsErr<ErrSwitchDuplicatePeerID>(dup));
  EXPECT_EQ(dup.Text(), "duplicate peer ID " + A->ID());
  EXPECT_EQ(set.Size(), 3);

  const PeerList withA = set.List();
  EXPECT_TRUE(set.Remove(A));
  EXPECT_EQ(IDs(set.List()), (std::vector<p2p::ID>{C->ID(), B->ID()}));
  EXPECT_EQ(IDs(withA), (std::vector<p2p::ID>{A->ID(), B->ID(), C->ID()})) << "an old snapshot keeps A";
  EXPECT_FALSE(set.Remove(A));
  // The first removal moved C from index 2 to 0. This call finds the right slot only if the stored
  // index was updated too; B is then last and moves into slot 0.
  EXPECT_TRUE(set.Remove(C));
  EXPECT_EQ(IDs(set.List()), (std::vector<p2p::ID>{B->ID()}));
  EXPECT_FALSE(set.Has(A->ID()));
  EXPECT_EQ(set.Get(B->ID()), B);
  EXPECT_EQ(set.Get(A->ID()), nullptr);

  // Removing the last keeps the order of the others.
  PeerSet set2;
  for (const auto& p : {A, B, C}) ASSERT_FALSE(set2.Add(p));
  EXPECT_TRUE(set2.Remove(C));
  EXPECT_EQ(IDs(set2.List()), (std::vector<p2p::ID>{A->ID(), B->ID()}));
  // Socketpair peers have no IP: HasIP finds none.
}

TEST(PeerSetTest, HasIPMatchesMappedForms) {
  PeerPair pp(/*tcp=*/true);
  PeerSet set;
  ASSERT_FALSE(set.Add(pp.out));
  EXPECT_TRUE(set.HasIP(IPAddr::V4(127, 0, 0, 1)));
  EXPECT_TRUE(set.HasIP(*IPAddr::Parse("::ffff:127.0.0.1")));
  EXPECT_FALSE(set.HasIP(IPAddr::V4(10, 0, 0, 5)));
}

TEST(ConnSetTest, FindsByAnyIPUntilRemoved) {
  auto [a, b] = LoopbackPair();
  auto cs = NewConnSet();
  cs->Set(a, {IPAddr::V4(10, 0, 0, 5), *IPAddr::Parse("2001:db8::1")});
  EXPECT_TRUE(cs->Has(*a));
  EXPECT_FALSE(cs->Has(*b));
  EXPECT_TRUE(cs->HasIP(*IPAddr::Parse("::ffff:10.0.0.5")));
  EXPECT_TRUE(cs->HasIP(*IPAddr::Parse("2001:db8::1")));
  // Removal goes by the connection's own remote address text, not by the IPs it was registered
  // with, and still clears the IP entry.
  cs->RemoveAddr(a->RemoteAddr().String());
  EXPECT_FALSE(cs->HasIP(IPAddr::V4(10, 0, 0, 5)));
  EXPECT_FALSE(cs->Has(*a));
  cs->Set(b, {});
  cs->Remove(*b);
  EXPECT_FALSE(cs->Has(*b));
}

TEST(BaseReactorTest, Defaults) {
  BaseReactor r("Plain");
  EXPECT_EQ(r.String(), "Plain");
  EXPECT_TRUE(r.GetChannels().empty());
  EXPECT_EQ(r.Switch, nullptr);
  PeerPair pp;
  // With no override, InitPeer hands back the peer it was given.
  EXPECT_EQ(r.InitPeer(pp.out), pp.out);
  ASSERT_FALSE(r.Start());
  EXPECT_TRUE(r.IsRunning());
  ASSERT_FALSE(r.Stop());
  EXPECT_TRUE(r.Quit().IsClosed());
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
