#include "core/consensus/vestragraph/consensus/reactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/p2p/peer_state_key.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/log/filter.h"

namespace zyx::vestragraph::consensus {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Node;
namespace memswitch = p2p::memswitch;

// Keeps the error lines.
class errorLog final : public log::LoggerImpl {
 public:
  void Debug(std::string_view, log::Items) const override {}
  void Info(std::string_view msg, log::Items) const override {
    std::lock_guard<std::mutex> l(mu);
    infos.emplace_back(msg);
  }
  void Error(std::string_view msg, log::Items) const override {
    std::lock_guard<std::mutex> l(mu);
    lines.emplace_back(msg);
  }
  log::Logger With(log::Items) const override { return log::Logger(self.lock()); }
  bool has(const std::string& line) const {
    std::lock_guard<std::mutex> l(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool hasInfo(const std::string& line) const {
    std::lock_guard<std::mutex> l(mu);
    return std::find(infos.begin(), infos.end(), line) != infos.end();
  }
  std::weak_ptr<const errorLog> self;
  mutable std::mutex mu;
  mutable std::vector<std::string> lines;
  mutable std::vector<std::string> infos;
};

// A peer that keeps the consensus messages it receives.
class recorder final : public p2p::BaseReactor {
 public:
  recorder() : BaseReactor("Recorder", this) {}
  std::vector<p2p::conn::ChannelDescriptor> GetChannels() override {
    p2p::conn::ChannelDescriptor a{};
    a.ID = KnownChannel;
    a.Priority = 5;
    p2p::conn::ChannelDescriptor b = a;
    b.ID = EventChannel;
    return {a, b};
  }
  void Receive(uint8_t ch, const p2p::PeerPtr&, std::span<const uint8_t> bz) override {
    auto m = decodeMsg(bz);
    std::lock_guard<std::mutex> l(mu);
    got.emplace_back(ch, m.err ? nullptr : m.value);
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 10s, [&] { return got.size() >= n; });
  }
  std::vector<std::pair<uint8_t, MessagePtr>> messages() {
    std::lock_guard<std::mutex> l(mu);
    return got;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint8_t, MessagePtr>> got;
};

// sleepMs: another gossip sleep than an hour.
config::ConsensusConfig quietConfig(int64_t sleepMs = 0) {
  config::ConsensusConfig cfg;
  cfg.CreateEmptyEventsInterval = 3600 * time::kSecond;  // no self events unless a test makes them
  // Gossip passes by hand: each peer's task passes once as the peer is added
  // and then sleeps past every advance of the test's clock, so it never
  // races a pass the test makes.
  cfg.PeerGossipSleepDuration = sleepMs > 0 ? sleepMs * time::kMillisecond : 3600 * time::kSecond;
  return cfg;
}

// A node "a" with the reactor over the core of `seed`, connected to a
// recording node "b".
struct Bench {
  testsupport::TempDir dir;
  std::unique_ptr<Node> n;
  std::shared_ptr<p2p::ManualClock> clock = std::make_shared<p2p::ManualClock>();
  std::shared_ptr<errorLog> log = std::make_shared<errorLog>();
  std::shared_ptr<Reactor> reactor;
  memswitch::Network net;
  std::shared_ptr<memswitch::Node> a, b;
  std::shared_ptr<recorder> rec = std::make_shared<recorder>();
  int ids = 0;

  // realClock: the reactor's gossip tasks wait for their peers between
  // passes, as in a node, and the test clock is left alone.
  Bench(bool fastSync, std::vector<uint8_t> seeds = {1, 2}, bool realClock = false, int64_t sleepMs = 0) {
    log->self = log;
    n = std::make_unique<Node>(dir, "n", seeds, 1, nullptr, nullptr, quietConfig(sleepMs));
    reactor = std::make_shared<Reactor>(
        n->core, fastSync,
        std::vector<ReactorOption>{ReactorClock(realClock ? p2p::RealClock() : p2p::ClockPtr(clock)),
                                   ReactorRequestIDs([this] { return "id-" + std::to_string(++ids); })});
    reactor->SetLogger(log::Logger(log));
    a = net.AddNode("a");
    b = net.AddNode("b");
    a->AddReactor("CONSENSUS", reactor);
    reactor->SetNetwork(a);
    b->AddReactor("REC", rec);
    EXPECT_FALSE(a->Start());
    EXPECT_FALSE(b->Start());
    net.Connect(a, b);
  }
  ~Bench() { net.Stop(); }

  // The error lines alone, as a node logs by default: with no debug line
  // to write, an announcement is read in place.
  void readInPlace() { reactor->SetLogger(log::NewFilter(log::Logger(log), {log::AllowError()})); }
  p2p::PeerPtr peerB() const { return a->GetPeer("b"); }
  PeerStatePtr stateB() const {
    auto v = peerB()->Get(p2p::PeerStateKey);
    return std::any_cast<PeerStatePtr>(*v);
  }
  void receive(uint8_t ch, const Message& m) { reactor->Receive(ch, peerB(), encodeMsg(m)); }
  // A third peer "c" of a, what a sends it recorded.
  struct PeerC {
    std::shared_ptr<recorder> rec = std::make_shared<recorder>();
    p2p::PeerPtr peer;
    PeerStatePtr state;
  };
  PeerC connectC() {
    PeerC c;
    auto node = net.AddNode("c");
    node->AddReactor("REC", c.rec);
    EXPECT_FALSE(node->Start());
    net.Connect(a, node);
    c.peer = a->GetPeer("c");
    c.state = std::any_cast<PeerStatePtr>(*c.peer->Get(p2p::PeerStateKey));
    return c;
  }
  bool stoppedB() const {
    for (const auto& [id, why] : a->Stopped()) {
      if (id == "b") return true;
    }
    return false;
  }
};

std::string addrOf(uint8_t seed) {
  return types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Address()).String();
}

KnownsMessage knowns(std::vector<Known> k) {
  KnownsMessage m;
  m.From = addrOf(2);
  m.Knowns = std::move(k);
  return m;
}

TEST(ReactorTest, ChannelsAndPeerState) {
  Bench t(true);
  const auto chans = t.reactor->GetChannels();
  ASSERT_EQ(chans.size(), 2u);
  EXPECT_EQ(chans[0].ID, 0x20);
  EXPECT_EQ(chans[1].ID, 0x21);
  for (const auto& c : chans) {
    EXPECT_EQ(c.Priority, 5);
    EXPECT_EQ(c.SendQueueCapacity, 100);
    EXPECT_EQ(c.RecvMessageCapacity, 10485760);
    EXPECT_EQ(c.RecvBufferCapacity, 0);
  }
  EXPECT_TRUE(t.stateB());
  EXPECT_TRUE(t.reactor->FastSync());
  EXPECT_EQ(t.reactor->GetAnchorBlock(), 0);
}

TEST(ReactorTest, RequestIDsAreVersion4UUIDs) {
  const std::string a = NewRequestID(), b = NewRequestID();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id[18], '-');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id[23], '-');
  }
}

TEST(ReactorTest, KnownsGoOutAtOnceWhenChangedElseAtEveryFourthTrigger) {
  Bench t(true, {1});  // a lone validator: every attempt makes an event
  // The store knows its validator at -1 before any event: trigger 1 sends
  // that, triggers 2 to 4 after it do not, trigger 5 does.
  for (int i = 0; i < 5; ++i) t.reactor->broadcastKnowns();
  ASSERT_FALSE(t.n->core->createSelfEvent());                // changed: out at once
  for (int i = 0; i < 4; ++i) t.reactor->broadcastKnowns();  // unchanged: the 4th goes out
  t.reactor->broadcastKnowns();                              // unchanged, trigger 1
  ASSERT_FALSE(t.n->core->createSelfEvent());                // changed at trigger 2: at once
  ASSERT_TRUE(t.rec->waitFor(5));
  const auto got = t.rec->messages();
  std::vector<int64_t> last;
  for (const auto& [ch, m] : got) {
    EXPECT_EQ(ch, KnownChannel);
    auto km = std::dynamic_pointer_cast<KnownsMessage>(m);
    ASSERT_TRUE(km);
    EXPECT_EQ(km->From, addrOf(1));
    ASSERT_EQ(km->Knowns.size(), 1u);
    EXPECT_EQ(km->Knowns[0].Participant, addrOf(1));
    last.push_back(km->Knowns[0].LastIndex);
  }
  EXPECT_EQ(last, (std::vector<int64_t>{-1, -1, 0, 0, 1}));
}

TEST(ReactorTest, PeerStateRequestRules) {
  auto clock = std::make_shared<p2p::ManualClock>();
  int n = 0;
  PeerState ps(nullptr, log::Logger(), clock, [&] { return "id-" + std::to_string(++n); });
  std::vector<std::pair<KnownMap, std::string>> asked;
  bool answer = true;
  auto build = [&](const KnownMap& k, const std::string& id) {
    asked.emplace_back(k, id);
    return answer;
  };
  EXPECT_FALSE(ps.getKnown("p", build));  // no announcement yet
  EXPECT_TRUE(asked.empty());

  ps.updateKnowns("p", {{"A", 3}, {"B", 1}});
  EXPECT_TRUE(ps.getKnown("p", build));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, "id-1");
  EXPECT_FALSE(ps.getKnown("p", build));  // requested: not again
  EXPECT_EQ(asked.size(), 1u);

  ps.updateKnowns("p", {{"A", 2}, {"B", 1}});  // raises nothing
  ps.getKnown("p", build);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(ps.Status("p")->known, (KnownMap{{"A", 3}, {"B", 1}}));  // never lowered

  ps.updateKnowns("p", {{"A", 4}});  // raises one; B stays
  clock->Advance(2s);
  EXPECT_FALSE(ps.getKnown("p", build));  // unanswered and 2 s old: held
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(ps.Status("p")->requested);
  clock->Advance(3s);
  EXPECT_TRUE(ps.getKnown("p", build));  // 5 s passed
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].first, (KnownMap{{"A", 4}, {"B", 1}}));
  EXPECT_EQ(ps.Status("p")->sendId, "id-2");

  ps.SetReceived("p", "id-1");  // an older answer
  EXPECT_FALSE(ps.Status("p")->isReceivedTheId);
  ps.SetReceived("p", "id-2");
  EXPECT_TRUE(ps.Status("p")->isReceivedTheId);
  ps.updateKnowns("p", {{"C", 0}});  // a new participant; answered, so at once
  answer = false;                    // nothing to ask after all
  EXPECT_TRUE(ps.getKnown("p", build));
  ASSERT_EQ(asked.size(), 3u);
  auto st = *ps.Status("p");
  EXPECT_TRUE(st.requested);
  EXPECT_EQ(st.sendId, "id-2");  // no request went out
  EXPECT_TRUE(st.isReceivedTheId);
  ps.getKnown("p", build);
  EXPECT_EQ(asked.size(), 3u);

  EXPECT_EQ(ps.RecordSync(), 1);
  EXPECT_EQ(ps.Syncs(), 1);
}

// An announcement taken as its list against the same taken as its map, on
// seeded random lists: sorted ones (as nodes send them), unsorted ones and
// ones naming a participant twice (a later entry replaces an earlier one),
// first announcements among them. The known maps, the request flags and
// the wake-ups must match after each.
TEST(ReactorTest, AnnouncedListMergesAsItsMap) {
  std::random_device device;
  uint64_t seed = (uint64_t(device()) << 32) | device();
  if (const char* given = std::getenv("ZYX_KNOWN_LIST_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_KNOWN_LIST_SEED replays it)");
  std::mt19937_64 rng(seed);
  auto clock = std::make_shared<p2p::ManualClock>();
  int n = 0;
  const auto ids = [&] { return "id-" + std::to_string(++n); };
  PeerState byMap(nullptr, log::Logger(), clock, ids), byList(nullptr, log::Logger(), clock, ids);
  const auto build = [](const KnownMap&, const std::string&) { return true; };
  const std::vector<std::string> participants = {"A", "B", "C", "D", "E", "F"};
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string peer = "p" + std::to_string(rng() % 3);
    std::vector<Known> list;
    for (const auto& p : participants) {
      if (rng() % 3 != 0) list.push_back(Known{p, static_cast<int64_t>(rng() % 8) - 1});
    }
    if (list.empty()) list.push_back(Known{participants[rng() % participants.size()], 0});
    switch (rng() % 4) {
      case 0: std::shuffle(list.begin(), list.end(), rng); break;
      case 1:
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(rng() % (list.size() + 1)),
                    Known{list[rng() % list.size()].Participant, static_cast<int64_t>(rng() % 8) - 1});
        break;
      default: break;  // sorted, each once
    }
    auto nudgeMap = byMap.Nudge(), nudgeList = byList.Nudge();
    byMap.updateKnowns(peer, toKnownMap(list));
    byList.updateKnownList(peer, list);
    EXPECT_EQ(nudgeList.IsClosed(), nudgeMap.IsClosed());
    const auto a = byMap.Status(peer), b = byList.Status(peer);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->known, a->known);
    EXPECT_EQ(b->requested, a->requested);
    if (rng() % 2 == 0) {
      clock->Advance(6s);  // past any unanswered request
      EXPECT_EQ(byList.getKnown(peer, build), byMap.getKnown(peer, build));
    }
  }
}

// Keeps the debug lines.
class debugLog final : public log::LoggerImpl {
 public:
  void Debug(std::string_view msg, log::Items) const override {
    std::lock_guard<std::mutex> l(mu);
    lines.emplace_back(msg);
  }
  void Info(std::string_view, log::Items) const override {}
  void Error(std::string_view, log::Items) const override {}
  log::Logger With(log::Items) const override { return log::Logger(self.lock()); }
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::weak_ptr<const debugLog> self;
  mutable std::mutex mu;
  mutable std::vector<std::string> lines;
};

// A peer that keeps announcing more while an answer is outstanding: the
// wait is logged once per request, not on every pass that finds it.
TEST(ReactorTest, TheWaitForAnAnswerIsLoggedOncePerRequest) {
  auto clock = std::make_shared<p2p::ManualClock>();
  auto impl = std::make_shared<debugLog>();
  impl->self = impl;
  int n = 0;
  PeerState ps(nullptr, log::Logger(impl), clock, [&] { return "id-" + std::to_string(++n); });
  int asked = 0;
  auto build = [&](const KnownMap&, const std::string&) { return ++asked > 0; };
  const std::string waiting = "sync request getKnown timeout 5s ";
  ps.updateKnowns("p", {{"A", 0}});
  ps.getKnown("p", build);
  ASSERT_EQ(asked, 1);
  for (int64_t i = 1; i <= 20; ++i) {
    ps.updateKnowns("p", {{"A", i}});
    clock->Advance(100ms);
    ps.getKnown("p", build);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(impl->count(waiting), 1u);
  clock->Advance(5s);
  ps.getKnown("p", build);  // the 5 s ran out: asked again
  ASSERT_EQ(asked, 2);
  for (int64_t i = 21; i <= 30; ++i) {
    ps.updateKnowns("p", {{"A", i}});
    ps.getKnown("p", build);
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(impl->count(waiting), 2u);  // once more, for the second request
}

// Through the codec (the debug log on) and read in place (off).
TEST(ReactorTest, ReceiveDecodesValidatesAndRoutesByChannel) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "read in place" : "through the codec");
    Bench t(false);
    if (inPlace) t.readInPlace();
    // Wrong channels: decoded, validated, ignored.
    t.receive(EventChannel, knowns({{addrOf(2), 3}}));
    EXPECT_FALSE(t.stateB()->Status("b"));
    t.receive(KnownChannel, ProcessSigPoolMessage{});
    // An unknown channel is logged and dropped.
    t.receive(0x22, knowns({{addrOf(2), 3}}));
    EXPECT_TRUE(t.log->has("Unknown chId 22"));
    EXPECT_FALSE(t.stateB()->Status("b"));
    EXPECT_FALSE(t.stoppedB());
    // The right one; later entries win.
    t.receive(KnownChannel, knowns({{addrOf(2), 3}, {addrOf(2), 1}}));
    ASSERT_TRUE(t.stateB()->Status("b"));
    EXPECT_EQ(t.stateB()->Status("b")->known, (KnownMap{{addrOf(2), 1}}));

    struct Case {
      const char* name;
      std::vector<uint8_t> bytes;
    };
    const std::vector<Case> bad{
        {"undecodable", {0x01, 0x02, 0x03}},
        {"empty knowns", encodeMsg(knowns({}))},
        {"empty events",
         [] {
           SyncMessage m;
           m.ID = "x";
           m.From = addrOf(2);
           return encodeMsg(m);
         }()},
    };
    for (const auto& c : bad) {
      const size_t before = t.a->Stopped().size();
      t.reactor->Receive(KnownChannel, t.peerB(), c.bytes);
      EXPECT_EQ(t.a->Stopped().size(), before + 1) << c.name;
      EXPECT_FALSE(t.a->GetPeer("b")) << c.name;
      t.net.Connect(t.a, t.b);
    }
  }
}

TEST(ReactorTest, FastSyncDropsValidMessagesAndStillStopsInvalidPeers) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "read in place" : "through the codec");
    Bench t(true);
    if (inPlace) t.readInPlace();
    t.receive(KnownChannel, knowns({{addrOf(2), 3}}));
    EXPECT_FALSE(t.stateB()->Status("b"));
    EXPECT_FALSE(t.n->core->IsRunning());
    t.receive(KnownChannel, knowns({}));
    EXPECT_TRUE(t.stoppedB());
    t.net.Connect(t.a, t.b);

    ASSERT_FALSE(t.n->core->createSelfEvent());  // its own event 0, as a fast-forward would find it
    auto synced = t.n->core->GetState();
    synced.LastEventIndex = 41;
    synced.LastEventHash = "AB";
    synced.AppHash = types::HexBytes(std::vector<uint8_t>{7});
    t.reactor->SwitchToConsensus(synced, 3);
    EXPECT_FALSE(t.reactor->FastSync());
    EXPECT_TRUE(t.n->core->IsfastSync);
    EXPECT_TRUE(t.n->core->IsRunning());
    const auto now = t.n->core->GetState();
    EXPECT_EQ(now.AppHash, synced.AppHash);  // the synced state, with the core's own event position
    EXPECT_EQ(now.LastEventIndex, 0);
    EXPECT_NE(now.LastEventHash, "AB");
    t.receive(KnownChannel, knowns({{addrOf(2), 3}}));
    EXPECT_TRUE(t.stateB()->Status("b"));
  }
}

// A second validator's event announced by b and by a third peer c at once,
// and one gossip step towards each: one of them is asked.
struct SameKnownsFromTwoPeers {
  explicit SameKnownsFromTwoPeers(Bench& t) : other(t.dir, "o", {1, 2}, 2) {
    if (other.core->createSelfEvent()) ADD_FAILURE() << "the other validator made no event";
    theirs = other.core->unLockKnownEvents();
    const auto c = t.connectC();
    peerC = c.peer;
    stateC = c.state;
    // Both peers' gossip tasks have made their first pass (with nothing
    // announced yet) and sleep: from here on only the test's passes ask.
    if (!t.clock->WaitPending(2)) ADD_FAILURE() << "the peers' gossip tasks did not settle";
    t.receive(KnownChannel, knowns(toKnowns(theirs)));
    t.reactor->Receive(KnownChannel, peerC, encodeMsg(knowns(toKnowns(theirs))));
    t.reactor->gossipOnce(t.peerB());
    t.reactor->gossipOnce(peerC);
  }
  Node other;
  std::map<std::string, int64_t> theirs;
  p2p::PeerPtr peerC;
  PeerStatePtr stateC;
};

// Peers announce the same new events at about the same time: they are asked
// of one, and of another only once that one's request is older than the hold.
TEST(ReactorTest, EventsAskedOfOnePeerAreNotAskedOfAnother) {
  Bench t(false);
  SameKnownsFromTwoPeers two(t);
  const auto& peerC = two.peerC;
  const auto& stateC = two.stateC;
  const bool askedB = t.stateB()->Status("b")->sendTime.has_value();
  const bool askedC = stateC->Status("c")->sendTime.has_value();
  ASSERT_NE(askedB, askedC);  // one of them (a gossip task may have been first)
  const auto heldPeer = askedB ? peerC : t.peerB();
  const auto held = askedB ? stateC : t.stateB();
  EXPECT_FALSE(held->Status(heldPeer->ID())->requested);  // to be asked again
  t.reactor->gossipOnce(heldPeer);
  EXPECT_FALSE(held->Status(heldPeer->ID())->sendTime);
  t.clock->Advance(kInFlightHold);
  t.reactor->gossipOnce(heldPeer);
  EXPECT_TRUE(held->Status(heldPeer->ID())->sendTime);
}

// A peer asked again for no more than before keeps the hold where its first
// request put it: a peer whose answers never bring a creator's events (it
// cannot send them, or they are refused) lets another peer be asked for
// them once the hold ran out, however often it is asked again meanwhile.
TEST(ReactorTest, AskingThePeerAgainDoesNotProlongTheHold) {
  Bench t(false);
  SameKnownsFromTwoPeers two(t);
  const auto& theirs = two.theirs;
  const auto& peerC = two.peerC;
  const auto& stateC = two.stateC;
  const bool askedB = t.stateB()->Status("b")->sendTime.has_value();
  ASSERT_NE(askedB, stateC->Status("c")->sendTime.has_value());
  const auto askedPeer = askedB ? t.peerB() : peerC;
  const auto asked = askedB ? t.stateB() : stateC;
  const auto heldPeer = askedB ? peerC : t.peerB();
  const auto held = askedB ? stateC : t.stateB();
  // Its answer came (and was refused: the hold stays); it announces an event
  // of another creator and is asked again, half the hold later.
  asked->SetReceived(askedPeer->ID(), asked->Status(askedPeer->ID())->sendId);
  t.clock->Advance(kInFlightHold / 2);
  auto more = theirs;
  more[addrOf(3)] = 0;
  t.reactor->Receive(KnownChannel, askedPeer, encodeMsg(knowns(toKnowns(more))));
  t.reactor->gossipOnce(askedPeer);
  ASSERT_EQ(asked->Status(askedPeer->ID())->sendTime, t.clock->Now());
  t.reactor->gossipOnce(heldPeer);
  EXPECT_FALSE(held->Status(heldPeer->ID())->sendTime);  // still held
  // The hold from the first request ran out: the other peer is asked.
  t.clock->Advance(kInFlightHold / 2);
  t.reactor->gossipOnce(heldPeer);
  EXPECT_TRUE(held->Status(heldPeer->ID())->sendTime);
}

// Events of two creators this node lacks: b announces the first creator's
// and is asked for them; c announces both and is asked for the second
// alone, the first held for b's answer. That answer never comes: b leaves,
// or stays and keeps silent. c announces nothing new (nobody makes another
// event while they lack each other's), so what was held back for b must be
// looked at again on the task's own: once b left, at once; else when the
// hold runs out. Looked at only at c's next raising announcement, the
// cluster waited for ever after a validator was killed.
TEST(ReactorTest, EventsHeldForAnAnswerThatNeverComesAreAskedOfAnotherPeer) {
  for (const bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "b leaves" : "b keeps silent");
    Bench t(false, {1, 2, 3});
    Node second(t.dir, "o2", {1, 2, 3}, 2), third(t.dir, "o3", {1, 2, 3}, 3);
    ASSERT_FALSE(second.core->createSelfEvent());
    ASSERT_FALSE(third.core->createSelfEvent());
    const auto first = addrOf(2), other = addrOf(3);
    const auto [recC, peerC, stateC] = t.connectC();
    ASSERT_TRUE(t.clock->WaitPending(2)) << "the peers' gossip tasks did not settle";
    const auto requestTo = [](recorder& rec, size_t n) {
      EXPECT_TRUE(rec.waitFor(n)) << "no request";
      const auto got = rec.messages();
      const auto rq = got.size() >= n ? std::dynamic_pointer_cast<SyncRequestMessage>(got[n - 1].second) : nullptr;
      return rq ? toKnownMap(rq->NeedEvents) : KnownMap{};
    };

    const KnownMap fromB{{first, second.known()}};
    t.receive(KnownChannel, knowns(toKnowns(fromB)));
    t.reactor->gossipOnce(t.peerB());
    ASSERT_TRUE(requestTo(*t.rec, 1).contains(first));
    KnownMap fromC = fromB;
    fromC[other] = third.known();
    t.reactor->Receive(KnownChannel, peerC, encodeMsg(knowns(toKnowns(fromC))));
    t.reactor->gossipOnce(peerC);
    auto need = requestTo(*recC, 1);
    ASSERT_TRUE(need.contains(other));
    ASSERT_FALSE(need.contains(first)) << "asked of c while b's answer is awaited";
    SyncMessage answer;
    answer.ID = stateC->Status("c")->sendId;
    answer.From = other;
    answer.Events = errors::Must(third.core->getWireEvents(need));
    t.reactor->Receive(EventChannel, peerC, encodeMsg(answer));
    ASSERT_TRUE(eventually([&] { return stateC->Syncs() == 1; })) << "c's answer was refused";
    // Its task sleeps with a bound: something is held back.
    EXPECT_TRUE(stateC->Pending("c")) << "c's task would wait for c's next announcement";

    if (leaves) {
      const auto nudge = stateC->Nudge();
      t.net.Disconnect(t.a, t.b, errors::Error::New("killed"));
      EXPECT_TRUE(nudge.IsClosed()) << "c's task was not woken when b left";
    } else {
      t.reactor->gossipOnce(peerC);
      EXPECT_EQ(recC->messages().size(), 1u) << "asked of c within b's hold";
      t.clock->Advance(kInFlightHold);
    }
    t.reactor->gossipOnce(peerC);
    need = requestTo(*recC, 2);
    EXPECT_TRUE(need.contains(first)) << "c was not asked for what b never sent";
  }
}

// b was asked for one creator's events and answered, then for another's.
// The first answer coming again, or its apply noted only now (the core
// takes answers in after they came), frees the first request's hold alone:
// freeing the later one's too let c be asked at once for what b is sending.
TEST(ReactorTest, AnEarlierAnswerLeavesALaterRequestHeld) {
  for (const bool applied : {true, false}) {
    SCOPED_TRACE(applied ? "its apply noted late" : "it comes again");
    Bench t(false, {1, 2, 3});
    Node second(t.dir, "o2", {1, 2, 3}, 2), third(t.dir, "o3", {1, 2, 3}, 3);
    ASSERT_FALSE(second.core->createSelfEvent());
    ASSERT_FALSE(third.core->createSelfEvent());
    const auto early = addrOf(2), later = addrOf(3);
    const auto [recC, peerC, stateC] = t.connectC();
    ASSERT_TRUE(t.clock->WaitPending(2)) << "the peers' gossip tasks did not settle";

    KnownMap fromB{{early, second.known()}};
    t.receive(KnownChannel, knowns(toKnowns(fromB)));
    t.reactor->gossipOnce(t.peerB());
    ASSERT_TRUE(t.rec->waitFor(1));
    SyncMessage first;
    first.ID = t.stateB()->Status("b")->sendId;
    first.From = early;
    first.Events = errors::Must(second.core->getWireEvents({{early, -1}}));
    t.receive(EventChannel, first);
    ASSERT_TRUE(eventually([&] { return t.stateB()->Syncs() == 1; })) << "b's answer was refused";
    fromB[later] = third.known();
    t.receive(KnownChannel, knowns(toKnowns(fromB)));
    t.reactor->gossipOnce(t.peerB());
    ASSERT_TRUE(t.rec->waitFor(2));
    ASSERT_NE(t.stateB()->Status("b")->sendId, first.ID);

    if (applied) {
      ASSERT_TRUE(t.n->core->StatsMsgQueue().Send("b"));
    } else {
      t.receive(EventChannel, first);
    }
    ASSERT_TRUE(eventually([&] { return t.stateB()->Syncs() == 2; }));
    t.reactor->Receive(KnownChannel, peerC, encodeMsg(knowns(toKnowns(fromB))));
    t.reactor->gossipOnce(peerC);
    EXPECT_FALSE(stateC->Status("c")->sendTime) << "c was asked for what b is sending";
  }
}

// A peer that holds more of a creator than the one already asked waits for
// that answer, and is then asked only for what it lacks: asked at once, it
// sent again every event the first answer brought, and at 32 validators most
// of what a node received it held already.
TEST(ReactorTest, APeerHoldingMoreIsAskedOnlyForWhatTheAnswerOnItsWayLacks) {
  Bench t(false);
  Node other(t.dir, "o", {1, 2}, 2);
  const auto x = addrOf(2);
  // The other validator's events 0 and 1, the second on the requester's
  // first event.
  ASSERT_FALSE(other.core->createSelfEvent());
  ASSERT_FALSE(t.n->core->createSelfEvent());
  // The announcing task sends that event's knowns on its own time: once b
  // has them, c (connected below) cannot get them as its first message in
  // place of the request this test waits for.
  ASSERT_TRUE(t.rec->waitFor(1)) << "the own event was not announced";
  auto sm = std::make_shared<SyncMessage>();
  sm->From = addrOf(1);
  sm->Events = errors::Must(t.n->core->getWireEvents({{addrOf(1), -1}}));
  ASSERT_FALSE(other.core->handleMsg({sm, "n"}));
  ASSERT_FALSE(other.core->createSelfEvent());
  const auto both = other.core->unLockKnownEvents();
  ASSERT_EQ(both.at(x), 1);
  const auto [recC, peerC, stateC] = t.connectC();

  // b holds the first of them and is asked; c then announces both.
  auto first = both;
  first[x] = 0;
  t.receive(KnownChannel, knowns(toKnowns(first)));
  t.reactor->gossipOnce(t.peerB());
  ASSERT_TRUE(t.stateB()->Status("b")->sendTime);
  t.reactor->Receive(KnownChannel, peerC, encodeMsg(knowns(toKnowns(both))));
  t.reactor->gossipOnce(peerC);
  EXPECT_FALSE(stateC->Status("c")->sendTime) << "c asked for what b's answer brings";

  // b's answer comes: c is asked from where it ends.
  const auto events = errors::Must(other.core->getWireEvents({{x, -1}}));
  ASSERT_EQ(events.size(), 2u);
  SyncMessage fromB;
  fromB.ID = t.stateB()->Status("b")->sendId;
  fromB.From = x;
  fromB.Events = {events[0]};
  t.receive(EventChannel, fromB);
  t.reactor->gossipOnce(peerC);
  ASSERT_TRUE(recC->waitFor(1)) << "c was not asked";
  const auto rq = std::dynamic_pointer_cast<SyncRequestMessage>(recC->messages()[0].second);
  ASSERT_TRUE(rq);
  const auto need = toKnownMap(rq->NeedEvents);
  ASSERT_TRUE(need.contains(x));
  EXPECT_EQ(need.at(x), 0);

  // c's answer carries the second event alone; none arrives twice.
  SyncMessage fromC;
  fromC.ID = rq->ID;
  fromC.From = x;
  fromC.Events = errors::Must(other.core->getWireEvents(need));
  ASSERT_EQ(fromC.Events.size(), 1u);
  t.reactor->Receive(EventChannel, peerC, encodeMsg(fromC));
  ASSERT_TRUE(eventually([&] { return stateC->Syncs() == 1; })) << "c's answer was refused";
  EXPECT_EQ(t.n->core->unLockKnownEvents().at(x), 1);
  EXPECT_EQ(t.n->core->Counts().alreadyHeld, 0);
  EXPECT_EQ(t.n->core->Counts().refused, 0);
}

// On the real clock a pass that found nothing to look at starts no gossip
// sleep: the peer's task passed once as the peer came, before any
// announcement, and the first announcement is asked for at once, not an
// hour later.
TEST(ReactorTest, APassWithNothingToLookAtLeavesTheNextAnnouncementUnheld) {
  Bench t(false, {1, 2}, true);
  Node other(t.dir, "o", {1, 2}, 2);
  ASSERT_FALSE(other.core->createSelfEvent());
  ASSERT_TRUE(eventually([&] { return t.reactor->Counts().idlePasses >= 1; }));
  t.receive(KnownChannel, knowns(toKnowns(other.core->unLockKnownEvents())));
  ASSERT_TRUE(t.rec->waitFor(1)) << "the announcement waited for the gossip sleep";
  auto rq = std::dynamic_pointer_cast<SyncRequestMessage>(t.rec->messages()[0].second);
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->ID, "id-1");
}

// When the gossip task is woken (its nudge closes) and how long it may wait
// before it looks again on its own (Pending), along the life of the
// requests to one peer: woken only with something to ask for, and never
// left without a bound while something is held back or awaited. An answer
// with nothing new announced since leaves it waiting; woken for it, the
// task found nothing to do.
TEST(ReactorTest, TheGossipTaskIsWokenOnlyWithSomethingToAskFor) {
  auto clock = std::make_shared<p2p::ManualClock>();
  int n = 0;
  PeerState ps(nullptr, log::Logger(), clock, [&] { return "id-" + std::to_string(++n); });
  bool sends = true;  // whether a pass's request goes out
  const auto build = [&](const KnownMap&, const std::string&) { return sends; };
  const auto ask = [&] { return ps.getKnown("p", build); };
  const auto sent = [&] { return ps.Status("p")->sendId; };
  using bound = std::optional<std::chrono::nanoseconds>;
  const std::chrono::nanoseconds timeout = kRequestTimeout;
  const bound idle = kGossipIdle, awaited = timeout, none;
  struct Step {
    const char* what;
    std::function<void()> act;
    bool woken;
    bound pending;
  };
  const std::vector<Step> steps{
      {"the first announcement", [&] { ps.updateKnowns("p", {{"A", 1}}); }, true, idle},
      {"asked (id-1): its answer is awaited", [&] { EXPECT_TRUE(ask()); }, false, awaited},
      {"answered, nothing new announced", [&] { EXPECT_TRUE(ps.SetReceived("p", "id-1")); }, false, none},
      {"an announcement raising nothing", [&] { ps.updateKnowns("p", {{"A", 1}}); }, false, none},
      {"an announcement raising A", [&] { ps.updateKnowns("p", {{"A", 2}}); }, true, idle},
      {"asked (id-2)", [&] { EXPECT_TRUE(ask()); }, false, awaited},
      {"raised while id-2 is awaited", [&] { ps.updateKnowns("p", {{"A", 3}}); }, true, idle},
      {"the pass waits for the answer", [&] { EXPECT_FALSE(ask()); }, false, idle},
      {"an answer to another request", [&] { EXPECT_FALSE(ps.SetReceived("p", "id-1")); }, false, idle},
      {"id-2 answered: the pass may ask", [&] { EXPECT_TRUE(ps.SetReceived("p", "id-2")); }, true, idle},
      {"asked (id-3)", [&] { EXPECT_TRUE(ask()); }, false, awaited},
      {"half its time-out later", [&] { clock->Advance(timeout / 2); }, false, timeout / 2},
      {"id-3 timed out: asked again (id-4)",
       [&] {
         clock->Advance(timeout / 2);
         EXPECT_TRUE(ask());
         EXPECT_EQ(sent(), "id-4");
       },
       false, awaited},
      {"id-4 timed out, nothing left to ask: the wait ends",
       [&] {
         clock->Advance(timeout);
         sends = false;
         EXPECT_TRUE(ask());
         EXPECT_EQ(sent(), "id-4");
       },
       false, none},
      {"held back for another peer's answer", [&] { ps.RequestAgain("p"); }, false, idle},
      {"that answer came", [&] { ps.Wake("p"); }, true, idle},
      {"the peer left", [&] { ps.Leave(); }, true, idle},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    const auto nudge = ps.Nudge();
    st.act();
    EXPECT_EQ(nudge.IsClosed(), st.woken);
    EXPECT_EQ(ps.Pending("p"), st.pending);
  }
  EXPECT_TRUE(ps.Left());
  EXPECT_TRUE(ps.Nudge().IsClosed()) << "a fresh nudge after the peer left";
  EXPECT_FALSE(ps.Pending("q"));  // a peer that announced nothing
}

// On the real clock the task waits for its peer with no time-out while
// there is nothing to ask for: a peer that leaves ends it (left waiting,
// each peer that came and went kept a thread until the node stopped), and
// so does a removal that comes before the peer stops (it never spins on
// the nudge that stays closed).
TEST(ReactorTest, ALeavingPeersGossipTaskEnds) {
  for (const bool stoppedFirst : {true, false}) {
    SCOPED_TRACE(stoppedFirst ? "disconnected" : "removed while running");
    Bench t(false, {1, 2}, true);
    ASSERT_TRUE(eventually([&] { return t.reactor->Counts().idlePasses >= 1; }));  // it waits
    if (stoppedFirst) {
      t.net.Disconnect(t.a, t.b, errors::Error::New("test"));
    } else {
      t.reactor->RemovePeer(t.peerB(), errors::Error::New("test"));
    }
    EXPECT_TRUE(eventually([&] { return t.log->hasInfo("Stopping gossipEventRoutine for peer"); }));
  }
}

// On the real clock the passes that ask are still a gossip sleep apart: the
// task is woken at once by the next raising announcement, and asks when the
// sleep since its last request is over.
TEST(ReactorTest, RequestsToAPeerAreAGossipSleepApart) {
  constexpr int64_t sleepMs = 300;
  Bench t(false, {1, 2, 3}, true, sleepMs);
  Node second(t.dir, "o2", {1, 2, 3}, 2), third(t.dir, "o3", {1, 2, 3}, 3);
  ASSERT_FALSE(second.core->createSelfEvent());
  ASSERT_FALSE(third.core->createSelfEvent());
  KnownMap announced = second.core->unLockKnownEvents();
  // Taken before the announcement that wakes the task: its sleep starts at
  // that wake-up, so no later time bounds the gap from below.
  const auto first = std::chrono::steady_clock::now();
  t.receive(KnownChannel, knowns(toKnowns(announced)));
  ASSERT_TRUE(t.rec->waitFor(1));
  auto rq = std::dynamic_pointer_cast<SyncRequestMessage>(t.rec->messages()[0].second);
  ASSERT_TRUE(rq);
  SyncMessage answer;
  answer.ID = rq->ID;
  answer.From = addrOf(2);
  answer.Events = errors::Must(second.core->getWireEvents(toKnownMap(rq->NeedEvents)));
  t.receive(EventChannel, answer);
  ASSERT_TRUE(eventually([&] { return t.stateB()->Syncs() == 1; }));
  // b now holds the third validator's event as well.
  announced[addrOf(3)] = third.known();
  t.receive(KnownChannel, knowns(toKnowns(announced)));
  ASSERT_TRUE(t.rec->waitFor(2));
  const auto next = std::chrono::steady_clock::now();
  rq = std::dynamic_pointer_cast<SyncRequestMessage>(t.rec->messages()[1].second);
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->ID, "id-2");
  EXPECT_GE(next - first, std::chrono::milliseconds(sleepMs));
}

TEST(ReactorTest, RequestsAnswersAndTheirIDs) {
  Bench t(false);
  // A second validator with two events this node lacks.
  Node other(t.dir, "o", {1, 2}, 2);
  ASSERT_FALSE(other.core->createSelfEvent());
  const auto theirs = other.core->unLockKnownEvents();
  t.receive(KnownChannel, knowns(toKnowns(theirs)));
  t.reactor->gossipOnce(t.peerB());
  ASSERT_TRUE(t.rec->waitFor(1));
  auto rq = std::dynamic_pointer_cast<SyncRequestMessage>(t.rec->messages()[0].second);
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->ID, "id-1");
  EXPECT_EQ(rq->From, addrOf(1));

  auto answer = [&](const std::string& id) {
    SyncMessage m;
    m.ID = id;
    m.From = addrOf(2);
    m.Events = errors::Must(other.core->getWireEvents(toKnownMap(rq->NeedEvents)));
    return m;
  };
  // Another ID: the events reach the core, the request stays unanswered.
  t.receive(EventChannel, answer("id-other"));
  ASSERT_TRUE(eventually([&] { return t.stateB()->Syncs() == 1; }));
  EXPECT_EQ(t.n->core->unLockKnownEvents().at(addrOf(2)), theirs.at(addrOf(2)));
  EXPECT_FALSE(t.stateB()->Status("b")->isReceivedTheId);
  t.receive(EventChannel, answer("id-1"));
  EXPECT_TRUE(t.stateB()->Status("b")->isReceivedTheId);

  // Answering: what this node has, never an empty answer.
  SyncRequestMessage ask;
  ask.From = addrOf(2);
  ask.ID = "req-9";
  ask.NeedEvents = {{addrOf(2), -1}};
  t.receive(EventChannel, ask);
  ask.ID = "req-10";
  // A participant this node does not know: nothing new, answered with an
  // event b announced.
  ask.NeedEvents = {{addrOf(7), -1}};
  t.receive(EventChannel, ask);
  ask.ID = "req-11";
  ask.NeedEvents = {{addrOf(2), -1}};
  t.receive(EventChannel, ask);
  ASSERT_TRUE(t.rec->waitFor(4));
  const auto got = t.rec->messages();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    auto sm = std::dynamic_pointer_cast<SyncMessage>(got[i].second);
    ASSERT_TRUE(sm);
    EXPECT_EQ(sm->ID, "req-" + std::to_string(8 + i));
    EXPECT_EQ(sm->From, addrOf(1));
    EXPECT_FALSE(sm->ValidateBasic()) << sm->ID;
  }
  const auto nothingNew = std::dynamic_pointer_cast<SyncMessage>(got[2].second);
  ASSERT_EQ(nothingNew->Events.size(), 1u);
  EXPECT_EQ(errors::Must(nothingNew->Events[0].Event->CreatorAddr()), addrOf(2));
  EXPECT_LE(nothingNew->Events[0].Event->Index, theirs.at(addrOf(2)));
}

// A request the answering node has nothing new for is answered with one
// event the requester holds. An empty answer would be refused and the
// answering node dropped; without an answer the requester asked no other
// peer for those events until its hold on them ran out. Taken in as an
// event held already, the answer lets another peer be asked at once, and
// the answering peer stays.
TEST(ReactorTest, NothingNewIsAnsweredWithAHeldEventAndAnotherPeerIsAskedAtOnce) {
  Bench t(false);
  Bench answerer(false);
  // The second validator's first event reached both nodes; its next one,
  // on the requester's first, reached neither, and b and c announce it to
  // the requester.
  Node other(t.dir, "o", {1, 2}, 2);
  ASSERT_FALSE(other.core->createSelfEvent());
  ASSERT_EQ(other.known(), 0);
  const auto pass = [](Node& from, const std::string& who, Node& to) {
    auto sm = std::make_shared<SyncMessage>();
    sm->From = who;
    sm->Events = errors::Must(from.core->getWireEvents({{who, -1}}));
    return to.core->handleMsg({sm, from.name});
  };
  ASSERT_FALSE(pass(other, addrOf(2), *t.n));
  ASSERT_FALSE(pass(other, addrOf(2), *answerer.n));
  ASSERT_FALSE(t.n->core->createSelfEvent());
  ASSERT_FALSE(pass(*t.n, addrOf(1), other));
  ASSERT_FALSE(other.core->createSelfEvent());
  const auto theirs = other.core->unLockKnownEvents();
  ASSERT_EQ(theirs.at(addrOf(2)), 1);
  const auto [recC, peerC, stateC] = t.connectC();
  t.receive(KnownChannel, knowns(toKnowns(theirs)));
  t.reactor->Receive(KnownChannel, peerC, encodeMsg(knowns(toKnowns(theirs))));
  t.reactor->gossipOnce(t.peerB());
  t.reactor->gossipOnce(peerC);
  const bool askedB = t.stateB()->Status("b")->sendTime.has_value();
  ASSERT_NE(askedB, stateC->Status("c")->sendTime.has_value());
  const auto askedPeer = askedB ? t.peerB() : peerC;
  const auto asked = askedB ? t.stateB() : stateC;
  const auto heldPeer = askedB ? peerC : t.peerB();
  const auto held = askedB ? stateC : t.stateB();

  // The asked peer has nothing new for the request.
  SyncRequestMessage rq;
  rq.ID = asked->Status(askedPeer->ID())->sendId;
  rq.From = addrOf(1);
  rq.NeedEvents = toKnowns(t.n->core->eventDiffKnown(theirs));
  answerer.receive(EventChannel, rq);
  ASSERT_TRUE(answerer.rec->waitFor(1)) << "no answer";
  const auto answer = std::dynamic_pointer_cast<SyncMessage>(answerer.rec->messages()[0].second);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ValidateBasic());
  EXPECT_EQ(answer->ID, rq.ID);
  ASSERT_EQ(answer->Events.size(), 1u);
  EXPECT_EQ(answer->Events[0].Event->Hex(), errors::Must(t.n->ds->ParticipantEvent(addrOf(2), 0)));

  t.reactor->Receive(EventChannel, askedPeer, encodeMsg(*answer));
  ASSERT_TRUE(eventually([&] { return asked->Syncs() == 1; })) << "the answer was refused";
  EXPECT_TRUE(asked->Status(askedPeer->ID())->isReceivedTheId);
  t.reactor->gossipOnce(heldPeer);
  EXPECT_TRUE(held->Status(heldPeer->ID())->sendTime) << "the other peer waits for the hold to run out";
  for (const auto& [id, why] : t.a->Stopped()) EXPECT_NE(id, askedPeer->ID()) << why;
  EXPECT_EQ(t.n->core->unLockKnownEvents().at(addrOf(2)), 0);
}

TEST(ReactorTest, TheTenThousandthAppliedAnswerMarksThePeerGood) {
  Bench t(true);
  auto stats = t.n->core->StatsMsgQueue();
  for (int i = 0; i < 9999; ++i) ASSERT_TRUE(stats.Send("b"));
  ASSERT_TRUE(eventually([&] { return t.stateB()->Syncs() == 9999; }));
  EXPECT_TRUE(t.a->Good().empty());
  ASSERT_TRUE(stats.Send("b"));
  ASSERT_TRUE(eventually([&] { return t.a->Good().count("b") == 1; }));
  ASSERT_TRUE(stats.Send("gone"));  // a peer that left: dropped
  ASSERT_TRUE(eventually([&] { return stats.Len() == 0; }));
  EXPECT_EQ(t.a->Good().at("b"), 1);
}

TEST(ReactorTest, TheCoresOwnStopStopsTheSwitchWithoutDeadlock) {
  Bench t(false);
  ASSERT_TRUE(t.n->core->IsRunning());
  ASSERT_FALSE(t.n->core->Stop());
  ASSERT_TRUE(eventually([&] { return !t.a->IsRunning() && !t.reactor->IsRunning(); }));
  EXPECT_FALSE(t.reactor->String().find("PrivKey") != std::string::npos);
}

TEST(ReactorTest, AFailedStartLeavesNoTaskBehind) {
  testsupport::TempDir dir;
  Node n(dir, "n", {1, 2}, 1, nullptr, nullptr, quietConfig());
  ASSERT_FALSE(n.core->Start());
  ASSERT_FALSE(n.core->Stop());
  auto r = std::make_shared<Reactor>(n.core, false);
  EXPECT_TRUE(r->Start());  // a stopped core does not start again
  EXPECT_FALSE(r->IsRunning());
  r.reset();  // joins the statistics task
}

TEST(MemSwitchTest, ASendWaitingForRoomEndsAtTheStop) {
  memswitch::Network net({.queueCapacity = 1, .sendTimeout = 60s});
  auto a = net.AddNode("a"), b = net.AddNode("b");
  auto rec = std::make_shared<recorder>();
  std::mutex gate;
  gate.lock();  // b's delivery blocks on its first message
  struct blocker final : p2p::BaseReactor {
    explicit blocker(std::mutex& g) : BaseReactor("Blocker", this), g_(g) {}
    std::vector<p2p::conn::ChannelDescriptor> GetChannels() override {
      p2p::conn::ChannelDescriptor d{};
      d.ID = 0x20;
      return {d};
    }
    void Receive(uint8_t, const p2p::PeerPtr&, std::span<const uint8_t>) override { std::lock_guard<std::mutex> l(g_); }
    std::mutex& g_;
  };
  b->AddReactor("B", std::make_shared<blocker>(gate));
  a->AddReactor("REC", rec);
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  net.Connect(a, b);
  auto toB = a->GetPeer("b");
  ASSERT_TRUE(toB->Send(0x20, std::vector<uint8_t>{1}));  // taken by the blocked delivery
  ASSERT_TRUE(eventually([&] { return toB->TrySend(0x20, std::vector<uint8_t>{2}); }));  // fills the queue
  EXPECT_FALSE(toB->TrySend(0x20, std::vector<uint8_t>{3}));
  std::thread sender([&] { EXPECT_FALSE(toB->Send(0x20, std::vector<uint8_t>{4})); });
  net.Disconnect(a, b, errors::Error::New("test"));
  sender.join();
  gate.unlock();
  net.Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
