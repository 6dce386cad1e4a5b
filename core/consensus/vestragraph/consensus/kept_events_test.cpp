#include "core/consensus/vestragraph/consensus/kept_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/consensus/messages.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::Node;
using testing::syncInto;
using Ref = KeptEvents::Ref;
using Clock = KeptEvents::Clock;

// A wire event of `creator`'s key bytes at `index` (nothing a parent could
// ever complete: its signature is made up), `pad` bytes of transactions.
types::WireEvent madeUp(const std::string& key, int64_t index, uint8_t sig, size_t pad = 0) {
  auto ev = std::make_shared<types::Event>();
  ev->Index = index;
  ev->CreatorPubkey = types::HexBytes(std::vector<uint8_t>(key.begin(), key.end()));
  ev->Signature = types::HexBytes(std::vector<uint8_t>(64, sig));
  if (pad > 0) ev->Txs.items.push_back({std::vector<uint8_t>(pad, 7)});
  types::WireEvent w;
  w.Event = ev;
  w.SelfParentIndex = index - 1;
  w.OtherParentIndex = -1;
  return w;
}

// The rules written out plainly: one list in keep order, a peer's oldest
// first past its bounds, then the oldest of all past the total.
struct PlainKept {
  struct Item {
    uint64_t seq;
    std::string peer;
    std::string creator;
    int64_t index;
    uint8_t sig;
    Ref waitsOn;
    Clock::time_point since;
    size_t bytes;
  };
  KeptLimits limits;
  std::deque<Item> items;
  uint64_t next = 0;

  size_t peerCount(const std::string& p) const {
    return size_t(std::count_if(items.begin(), items.end(), [&](const Item& i) { return i.peer == p; }));
  }
  size_t peerBytes(const std::string& p) const {
    size_t b = 0;
    for (const auto& i : items) b += i.peer == p ? i.bytes : 0;
    return b;
  }
  size_t bytes() const {
    size_t b = 0;
    for (const auto& i : items) b += i.bytes;
    return b;
  }
  bool keep(const Item& it) {
    for (const auto& i : items) {
      if (i.creator == it.creator && i.index == it.index && i.sig == it.sig) return false;
    }
    if (it.bytes > limits.perPeerBytes || it.bytes > limits.totalBytes) return false;
    auto oldestOf = [&](const std::string& p) {
      return std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.peer == p; });
    };
    while (peerCount(it.peer) > 0 &&
           (peerCount(it.peer) + 1 > limits.perPeerEvents || peerBytes(it.peer) + it.bytes > limits.perPeerBytes)) {
      items.erase(oldestOf(it.peer));
    }
    while (!items.empty() && (items.size() + 1 > limits.totalEvents || bytes() + it.bytes > limits.totalBytes)) {
      items.pop_front();
    }
    items.push_back(it);
    items.back().seq = next++;
    return true;
  }
  std::vector<Item> take(const Ref& r) {
    std::vector<Item> out;
    for (auto i = items.begin(); i != items.end();) {
      if (i->waitsOn == r) {
        out.push_back(*i);
        i = items.erase(i);
      } else {
        ++i;
      }
    }
    return out;
  }
  size_t expire(Clock::time_point now) {
    const size_t before = items.size();
    std::erase_if(items, [&](const Item& i) { return now - i.since >= limits.keptFor; });
    return before - items.size();
  }
};

// Seeded runs of keeps from three peers (small and large events, copies),
// takes and expiries against the plain form: what is kept, in which order,
// the counts and bytes per peer and in all, and what runs from what is held.
// Six seeds of 3,000 steps (well under a second).
TEST(KeptEvents, KeepsTakesAndDropsAsThePlainRules) {
  const std::vector<std::string> peers{"a", "b", "c"};
  const std::vector<std::string> creators{"AA", "BB", "CC", "DD"};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    KeptLimits limits;
    limits.perPeerEvents = 3 + rng() % 8;
    limits.perPeerBytes = 2000 + rng() % 6000;
    limits.totalEvents = 5 + rng() % 15;
    limits.totalBytes = 4000 + rng() % 12000;
    limits.keptFor = std::chrono::milliseconds(50 + rng() % 200);
    KeptEvents kept(limits);
    PlainKept plain{limits, {}, 0};
    auto t = Clock::time_point() + std::chrono::hours(1);
    for (int step = 0; step < 3000; ++step) {
      t += std::chrono::milliseconds(rng() % 5);
      const int op = int(rng() % 10);
      if (op < 6) {
        const std::string& peer = peers[rng() % peers.size()];
        const std::string& creator = creators[rng() % creators.size()];
        const int64_t index = int64_t(rng() % 12);
        const uint8_t sig = uint8_t(rng() % 2);
        const size_t pad = rng() % 4 == 0 ? 1500 + rng() % 3000 : rng() % 200;
        const Ref waits{creators[rng() % creators.size()], int64_t(rng() % 12)};
        auto wire = madeUp(creator, index, sig, pad);
        PlainKept::Item item{0, peer, creator, index, sig, waits, t, KeptEvents::CostOf(wire)};
        size_t dropped = 0;
        const bool took = kept.Keep(peer, wire, creator, waits, t, &dropped);
        const size_t before = plain.items.size();
        ASSERT_EQ(took, plain.keep(item)) << "step " << step;
        EXPECT_EQ(dropped, before + (took ? 1 : 0) - plain.items.size()) << "step " << step;
      } else if (op < 9) {
        const Ref r{creators[rng() % creators.size()], int64_t(rng() % 12)};
        auto got = kept.TakeWaitingOn(r);
        auto want = plain.take(r);
        ASSERT_EQ(got.size(), want.size()) << "step " << step;
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].peer, want[i].peer);
          EXPECT_EQ(got[i].creator, want[i].creator);
          EXPECT_EQ(got[i].wire.Event->Index, want[i].index);
          EXPECT_EQ(got[i].since, want[i].since);
        }
      } else {
        ASSERT_EQ(kept.Expire(t), plain.expire(t)) << "step " << step;
      }
      ASSERT_EQ(kept.Size(), plain.items.size()) << "step " << step;
      ASSERT_EQ(kept.Bytes(), plain.bytes()) << "step " << step;
      for (const auto& p : peers) {
        ASSERT_EQ(kept.PeerSize(p), plain.peerCount(p));
        ASSERT_EQ(kept.PeerBytes(p), plain.peerBytes(p));
        ASSERT_LE(kept.PeerSize(p), limits.perPeerEvents);
        ASSERT_LE(kept.PeerBytes(p), limits.perPeerBytes);
      }
      ASSERT_LE(kept.Size(), limits.totalEvents);
      ASSERT_LE(kept.Bytes(), limits.totalBytes);
      if (step % 50 == 0) {
        const std::map<std::string, int64_t> held{{"AA", -1}, {"BB", 2}, {"CC", 5}};
        std::map<std::string, int64_t> want;
        for (const auto& c : creators) {
          const int64_t from = held.count(c) ? held.at(c) : -1;
          int64_t reach = from;
          while (std::any_of(plain.items.begin(), plain.items.end(),
                             [&](const auto& i) { return i.creator == c && i.index == reach + 1; })) {
            ++reach;
          }
          if (reach > from) want[c] = reach;
        }
        ASSERT_EQ(kept.Reaches(held), want) << "step " << step;
      }
    }
  }
}

// Two validators and a third that hears them: p's first event has q's
// first for its other parent, q's second p's first, p's second q's second.
struct ThreeNodes {
  Node n, p, q;
  std::vector<types::WireEvent> ps, qs;
  explicit ThreeNodes(testsupport::TempDir& d)
      : n(d, "n", {1, 2, 3}, 1), p(d, "p", {1, 2, 3}, 2), q(d, "q", {1, 2, 3}, 3) {
    errors::Must(q.core->createSelfEvent());
    errors::Must(syncInto(q, p));
    errors::Must(p.core->createSelfEvent());
    errors::Must(syncInto(p, q));
    errors::Must(q.core->createSelfEvent());
    errors::Must(syncInto(q, p));
    errors::Must(p.core->createSelfEvent());
    ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
    qs = errors::Must(q.core->getWireEvents({{q.addr(), -1}}));
  }
  static std::shared_ptr<SyncMessage> answer(const std::string& from, std::vector<types::WireEvent> evs) {
    auto sm = std::make_shared<SyncMessage>();
    sm->From = from;
    sm->Events = std::move(evs);
    return sm;
  }
  int64_t known(const std::string& who) {
    const auto k = n.core->unLockKnownEvents();
    return k.count(who) ? k.at(who) : int64_t(-1);
  }
};

// A peer's event whose other parent another peer is still to send: the
// answer is taken in, the event kept and not asked for again, and once the
// parent's answer comes both are in, with the rounds of a node that took
// them in parent first. The old code refused the first answer.
TEST(KeptAnswers, AChildBeforeItsOtherParentGoesInWhenAnotherPeerSendsIt) {
  struct Case {
    std::string what;
    bool childFirst;
    bool ownBetween;  // an own event of the node between the two
  };
  const std::vector<Case> cases{
      {"all in one answer, parents first", false, false},
      {"child first, parents from another peer", true, false},
      {"child first, an own event, then the parents", true, true},
  };
  std::map<std::pair<std::string, int64_t>, int64_t> rounds;  // by creator and index, as the first case took them in
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    ThreeNodes t(d);
    ASSERT_GE(t.ps.size(), 2u);
    ASSERT_GE(t.qs.size(), 2u);
    ASSERT_EQ(t.ps[0].OtherParentIndex, 0);
    ASSERT_EQ(t.ps[0].OtherParentCreatorAddr, t.q.addr());
    const int64_t top = int64_t(t.ps.size()) - 1;
    const int64_t qTop = int64_t(t.qs.size()) - 1;
    const auto fromP = ThreeNodes::answer(t.p.addr(), t.ps);
    const auto fromQ = ThreeNodes::answer(t.q.addr(), t.qs);
    if (c.childFirst) {
      ASSERT_FALSE(t.n.core->handleMsg({fromP, "peer-p"}));
      EXPECT_EQ(t.known(t.p.addr()), -1);
      EXPECT_EQ(t.n.core->Counts().kept, top + 1);
      // Kept: p's events are not asked for again, q's first is, and the
      // peer is told how far p's reach so that it holds back what builds on more.
      KnownMap covered;
      EXPECT_EQ(
          t.n.core->eventDiffKnown({{t.p.addr(), top}, {t.q.addr(), qTop}}, &covered), (KnownMap{{t.q.addr(), -1}}));
      EXPECT_EQ(covered, (KnownMap{{t.p.addr(), top}}));
      if (c.ownBetween) {
        // An own event of n's between: it takes no kept event for a parent.
        ASSERT_FALSE(t.n.core->createSelfEvent());
        EXPECT_EQ(t.known(t.p.addr()), -1);
      }
      ASSERT_FALSE(t.n.core->handleMsg({fromQ, "peer-q"}));
    } else {
      auto all = errors::Must(t.p.core->getWireEvents({{t.p.addr(), -1}, {t.q.addr(), -1}}));
      ASSERT_EQ(all.size(), t.ps.size() + t.qs.size());
      ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), all), "peer-p"}));
    }
    const auto counts = t.n.core->Counts();
    EXPECT_EQ(counts.refused, 0);
    EXPECT_EQ(counts.unreadable, 0);
    EXPECT_EQ(counts.keptInserted, c.childFirst ? top + 1 : 0);
    EXPECT_EQ(counts.keptDropped, 0);
    EXPECT_EQ(t.known(t.p.addr()), top);
    EXPECT_EQ(t.known(t.q.addr()), qTop);
    EXPECT_EQ(t.n.core->eventDiffKnown({{t.p.addr(), top}, {t.q.addr(), qTop}}), KnownMap{});
    // The same events as their creators', in the same rounds whatever the order.
    for (const auto& [who, node, last] : {std::tuple<std::string, Node*, int64_t>{t.p.addr(), &t.p, top},
                                          std::tuple<std::string, Node*, int64_t>{t.q.addr(), &t.q, qTop}}) {
      for (int64_t i = 0; i <= last; ++i) {
        const auto hash = errors::Must(t.n.ds->ParticipantEvent(who, i));
        EXPECT_EQ(hash, errors::Must(node->ds->ParticipantEvent(who, i)));
        const auto ev = errors::Must(t.n.ds->GetEvent(hash));
        if (c.childFirst) {
          ASSERT_EQ(rounds.count({who, i}), 1u);
          EXPECT_EQ(ev->Round, rounds.at({who, i})) << who << " " << i;
        } else {
          rounds[{who, i}] = ev->Round;
        }
      }
    }
  }
  EXPECT_FALSE(rounds.empty());
}

// One peer sends far more events no parent will complete than the bounds
// allow: it pushes out only its own, never the others', and the memory
// stays bounded. An event of a creator nobody knows is refused as before,
// and a kept event found bad once complete is dropped and asked for again.
TEST(KeptAnswers, AFloodOfOrphansStaysWithinItsBoundsAndPushesOutOnlyItsOwn) {
  testsupport::TempDir d;
  ThreeNodes t(d);
  KeptLimits limits;
  limits.perPeerEvents = 40;
  limits.perPeerBytes = size_t(1) << 20;
  limits.totalEvents = 200;
  t.n.core->SetKeptLimits(limits);
  const auto pKey = std::string(t.ps[0].Event->CreatorPubkey.begin(), t.ps[0].Event->CreatorPubkey.end());
  const auto kept = [&] {
    const auto c = t.n.core->Counts();
    return c.kept - c.keptInserted - c.keptDropped;
  };
  // The real one, from one peer.
  ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), {t.ps[0]}), "good"}));
  ASSERT_EQ(kept(), 1);
  // 1,000 made-up events of p's, none over another, from a second peer.
  for (int a = 0; a < 20; ++a) {
    std::vector<types::WireEvent> evs;
    for (int i = 0; i < 50; ++i) evs.push_back(madeUp(pKey, 100 + 2 * (a * 50 + i), uint8_t(i)));
    ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), evs), "flood"}));
    EXPECT_LE(kept(), int64_t(limits.perPeerEvents) + 1);
  }
  EXPECT_EQ(t.n.core->Counts().kept, 1001);
  EXPECT_EQ(kept(), int64_t(limits.perPeerEvents) + 1);
  // An event of an unknown creator: refused, nothing kept.
  const auto refusedBefore = t.n.core->Counts().refused;
  EXPECT_TRUE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), {madeUp("not a key", 3, 1)}), "flood"}));
  EXPECT_EQ(t.n.core->Counts().refused, refusedBefore + 1);
  EXPECT_EQ(kept(), int64_t(limits.perPeerEvents) + 1);
  // p's second event, its signature spoilt, waits on the first.
  ASSERT_GT(t.ps.size(), 1u);
  auto spoilt = t.ps[1];
  spoilt.Event = std::make_shared<types::Event>(*t.ps[1].Event);
  auto sig = spoilt.Event->Signature.Bytes();
  sig[0] ^= 0xff;
  spoilt.Event->Signature = types::HexBytes(sig);
  ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), {spoilt}), "bad"}));
  // The parents from a third peer: the real event goes in, the spoilt one
  // (complete once q's second is in) not.
  ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.q.addr(), t.qs), "peer-q"}));
  EXPECT_EQ(t.known(t.p.addr()), 0);
  EXPECT_EQ(t.n.core->Counts().keptInserted, 1);
  EXPECT_EQ(t.n.core->Counts().keptDropped, 1000 - int64_t(limits.perPeerEvents) + 1);
  EXPECT_EQ(t.n.core->eventDiffKnown({{t.p.addr(), 1}}), (KnownMap{{t.p.addr(), 0}}));
  ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(t.p.addr(), {t.ps[1]}), "good"}));
  EXPECT_EQ(t.known(t.p.addr()), 1);
}

// Kept events live in memory only and for a while: after their time, or
// after a restart over the store, what they brought is asked for again,
// and comes in as before.
TEST(KeptAnswers, WhatIsKeptIsAskedForAgainAfterItsTimeAndAfterARestart) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart" : "time");
    testsupport::TempDir d;
    state::State saved;
    privval::FilePVPtr pv;
    std::vector<types::WireEvent> ps, qs;
    std::string pAddr, qAddr;
    {
      ThreeNodes t(d);
      ps = t.ps;
      qs = t.qs;
      pAddr = t.p.addr();
      qAddr = t.q.addr();
      if (!restart) {
        KeptLimits limits;
        limits.keptFor = std::chrono::milliseconds(0);  // gone at the core's next turn
        t.n.core->SetKeptLimits(limits);
      }
      ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(pAddr, ps), "peer-p"}));
      const KnownMap everything{{pAddr, int64_t(ps.size()) - 1}, {qAddr, int64_t(qs.size()) - 1}};
      EXPECT_EQ(t.n.core->eventDiffKnown(everything), (KnownMap{{qAddr, -1}}));
      if (!restart) {
        ASSERT_FALSE(t.n.core->createSelfEvent());  // a turn of the core
        EXPECT_EQ(t.n.core->Counts().keptDropped, int64_t(ps.size()));
        EXPECT_EQ(t.n.core->eventDiffKnown(everything), (KnownMap{{pAddr, -1}, {qAddr, -1}}));
        t.n.core->SetKeptLimits({});
        ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(qAddr, qs), "peer-q"}));
        EXPECT_EQ(t.known(pAddr), -1);  // dropped: not inserted when the parents came
        ASSERT_FALSE(t.n.core->handleMsg({ThreeNodes::answer(pAddr, ps), "peer-p"}));
        EXPECT_EQ(t.known(pAddr), int64_t(ps.size()) - 1);
        EXPECT_EQ(t.n.core->Counts().refused, 0);
        continue;
      }
      saved = t.n.core->GetState();
      pv = t.n.pv;
      ASSERT_FALSE(t.n.ds->Close());
    }
    Node again(d, "n", {1, 2, 3}, 1, pv, &saved);
    ASSERT_FALSE(again.core->recoverState());
    EXPECT_EQ(again.core->eventDiffKnown({{pAddr, int64_t(ps.size()) - 1}, {qAddr, int64_t(qs.size()) - 1}}),
              (KnownMap{{pAddr, -1}, {qAddr, -1}}));
    ASSERT_FALSE(again.core->handleMsg({ThreeNodes::answer(qAddr, qs), "peer-q"}));
    ASSERT_FALSE(again.core->handleMsg({ThreeNodes::answer(pAddr, ps), "peer-p"}));
    const auto k = again.core->unLockKnownEvents();
    EXPECT_EQ(k.at(pAddr), int64_t(ps.size()) - 1);
    EXPECT_EQ(again.core->Counts().refused, 0);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
