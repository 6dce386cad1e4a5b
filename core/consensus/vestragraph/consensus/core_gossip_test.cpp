// The core taking in its peers' answers: the queue of answers and what it asks
// for again, events whose parents are missing here, requests answered while
// a signature is recorded, and events around a fast-synced frame.
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/consensus/core_test_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/encoding/hex.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/ticker.h"
#include "libs/events/events.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::CoreTest;
using testing::FakeExec;
using testing::genesis;
using testing::gossip;
using testing::Node;
using testing::NoTxs;
using testing::TakeTurns;
using types::testing::KeyFromSeed;

// An answer waiting in the queue: its events are asked of nobody again, and
// it shares one write to disk with the answer taken in before it. The last
// answer of the queue writes them; a refused answer lets every creator be
// asked again from what this node holds.
TEST_F(CoreTest, QueuedAnswersAreNotAskedForAgainAndShareOneWrite) {
  Node n(dir, "n", {1, 2}, 1);
  Node p(dir, "p", {2}, 2);  // alone in its own set: an event on every call
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p.core->createSelfEvent());
  const auto all = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
  ASSERT_EQ(all.size(), 4u);
  auto answer = [&](size_t from, size_t to) { return AnswerOf(p.addr(), all, from, to); };
  ASSERT_FALSE(n.core->handleMsg({answer(0, 1), "p"}));  // the creator's first event, on disk at once
  const auto first = answer(1, 2);
  n.core->NoteQueued(first->Events);
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 1}}), KnownMap{});
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 3}}), (KnownMap{{p.addr(), 1}}));

  // Taken in while the next answer waits: in memory, not yet on disk.
  const auto second = answer(2, 4);
  ASSERT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{second, "p"}));
  ASSERT_FALSE(n.core->handleMsg({first, "p"}));
  store::fakeblockstore::FakeBlockStore disk(n.db);
  const auto stored = [&](int64_t index) { return OnDisk(n, disk, p.addr(), index); };
  EXPECT_TRUE(stored(0));
  EXPECT_FALSE(stored(1));
  auto queued = n.core->PeerMsgQueue().TryReceive();
  ASSERT_TRUE(queued);
  ASSERT_FALSE(n.core->handleMsg(*queued));
  EXPECT_TRUE(stored(1));
  EXPECT_TRUE(stored(3));
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 3}}), KnownMap{});

  // A refused answer: what is queued may be refused after it.
  ASSERT_FALSE(p.core->createSelfEvent());
  auto forged = std::make_shared<SyncMessage>();
  forged->From = p.addr();
  forged->Events = errors::Must(p.core->getWireEvents({{p.addr(), 3}}));
  ASSERT_EQ(forged->Events.size(), 1u);
  n.core->NoteQueued(forged->Events);
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 4}}), KnownMap{});
  auto ev = std::make_shared<types::Event>(*forged->Events[0].Event);
  ev->TimeStamp = ev->TimeStamp.Add(time::kSecond);  // the signature no longer holds
  forged->Events[0].Event = ev;
  EXPECT_TRUE(n.core->handleMsg({forged, "p"}));
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 4}}), (KnownMap{{p.addr(), 3}}));
}

// A request's list is answered as the map it reads as: in place when sorted
// with each participant once, and a list out of order or naming a
// participant twice (the later entry counts) or one this node does not know
// gets the same events as that map.
TEST_F(CoreTest, ARequestsListIsAnsweredAsTheMapItReadsAs) {
  Node p(dir, "p", {2}, 2);  // alone in its own set: an event on every call
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p.core->createSelfEvent());
  const std::string other(40, 'C');  // no member here
  const std::vector<std::vector<Known>> lists = {
      {{p.addr(), -1}},
      {{p.addr(), 1}},
      {{p.addr(), 3}},
      {{p.addr(), 2}, {p.addr(), 0}},
      {{p.addr(), 0}, {p.addr(), 2}},
      {{other, -1}, {p.addr(), 1}},
      {{p.addr(), 1}, {other, -1}},
      {{other, 5}},
  };
  const auto hashes = [](const std::vector<types::WireEvent>& evs) {
    std::vector<std::string> out;
    for (const auto& w : evs) out.push_back(w.Event->Hex() + "/" + std::to_string(w.SelfParentIndex));
    return out;
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto asked = errors::Must(p.core->getWireEventsAsked(lists[i]));
    const auto mapped = errors::Must(p.core->getWireEvents(toKnownMap(lists[i])));
    EXPECT_EQ(hashes(asked), hashes(mapped)) << "list " << i;
  }
  EXPECT_EQ(errors::Must(p.core->getWireEventsAsked(lists[3])).size(), 3u);  // the later entry: those after index 0
}

// Held answers and own events: an own event is made only once the writes
// of the answers taken in before it are on disk, so that after a crash the
// store holds every event an own event names.
TEST_F(CoreTest, AnOwnEventIsMadeOnlyOnceTheHeldAnswersAreOnDisk) {
  Node n(dir, "n", {1, 2}, 1);
  Node p(dir, "p", {2}, 2);  // alone in its own set: an event on every call
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
  const auto all = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
  ASSERT_EQ(all.size(), 3u);
  auto answer = [&](size_t from, size_t to) { return AnswerOf(p.addr(), all, from, to); };
  store::fakeblockstore::FakeBlockStore disk(n.db);
  const auto stored = [&](int64_t index) { return OnDisk(n, disk, p.addr(), index); };
  ASSERT_FALSE(n.core->createSelfEvent());  // n's first event, no head yet
  ASSERT_FALSE(n.core->handleMsg({answer(0, 1), "p"}));
  ASSERT_TRUE(stored(0));
  ASSERT_FALSE(n.core->createSelfEvent());  // over p's first event
  const int64_t made = n.core->GetState().LastEventIndex;
  ASSERT_EQ(made, 1);

  // Taken in while the next answer waits: in memory only.
  const auto last = answer(2, 3);
  ASSERT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{last, "p"}));
  ASSERT_FALSE(n.core->handleMsg({answer(1, 2), "p"}));
  EXPECT_FALSE(stored(1));
  // The turn that makes an event over p's newest one writes it first.
  ASSERT_FALSE(n.core->createSelfEvent());
  ASSERT_EQ(n.core->GetState().LastEventIndex, made + 1);
  const auto own = errors::Must(n.ds->GetEvent(n.core->GetState().LastEventHash));
  EXPECT_EQ(own->Event->OtherParent(), errors::Must(n.ds->ParticipantEvent(p.addr(), 1)));
  EXPECT_TRUE(stored(1));
  auto queued = n.core->PeerMsgQueue().TryReceive();
  ASSERT_TRUE(queued);
  ASSERT_FALSE(n.core->handleMsg(*queued));  // the queue's last answer writes its own
  EXPECT_TRUE(stored(2));
}

// Each queued answer's notes end with that answer: a refused answer takes
// back only its own and leaves the other answers' events unasked while
// they wait, those of the creator it fell short of too, an answer taken in
// takes back only its own, and an answer that never reached the queue
// leaves nothing behind. Three answers over two creators, as a table of
// steps against what a peer announcing everything is asked for, and which
// creators go along in the request at what a queued answer brings.
TEST_F(CoreTest, AQueuedAnswersNotesEndWithThatAnswerAlone) {
  Node n(dir, "n", {1, 2, 3}, 1);
  Node p(dir, "p", {2}, 2);  // each alone in its own set: an event on every call
  Node q(dir, "q", {3}, 3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(q.core->createSelfEvent());
  const auto ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
  const auto qs = errors::Must(q.core->getWireEvents({{q.addr(), -1}}));
  ASSERT_EQ(ps.size(), 3u);
  ASSERT_EQ(qs.size(), 3u);
  auto answer = [](const std::string& from, std::vector<types::WireEvent> evs) {
    auto sm = std::make_shared<SyncMessage>();
    sm->From = from;
    sm->Events = std::move(evs);
    return sm;
  };
  const KnownMap everything{{p.addr(), 2}, {q.addr(), 2}};
  // p's first two events, twice (from two peers), and q's three; one of
  // p's copies is forged, so that answer is refused.
  const auto pGood = answer(p.addr(), {ps[0], ps[1]});
  auto pForged = answer(p.addr(), {ps[0], ps[1]});
  auto bad = std::make_shared<types::Event>(*pForged->Events[0].Event);
  bad->TimeStamp = bad->TimeStamp.Add(time::kSecond);  // the signature no longer holds
  pForged->Events[0].Event = bad;
  const auto qAll = answer(q.addr(), qs);
  const auto lost = answer(p.addr(), {ps[0], ps[1], ps[2]});
  n.core->NoteQueued(pForged->Events);
  n.core->NoteQueued(pGood->Events);
  n.core->NoteQueued(qAll->Events);
  n.core->NoteQueued(lost->Events);
  n.core->ForgetQueued(lost->Events);  // it never reached the queue
  struct Step {
    std::string what;
    std::function<void()> run;
    KnownMap asked, covered;
  };
  const std::vector<Step> steps{
      {"all queued", [] {}, KnownMap{{p.addr(), 1}}, KnownMap{{q.addr(), 2}}},
      {"the forged answer refused", [&] { EXPECT_TRUE(n.core->handleMsg({pForged, "x"})); }, KnownMap{{p.addr(), 1}},
       KnownMap{{q.addr(), 2}}},
      {"q's answer taken in", [&] { EXPECT_FALSE(n.core->handleMsg({qAll, "y"})); }, KnownMap{{p.addr(), 1}},
       KnownMap{}},
      {"p's answer taken in", [&] { EXPECT_FALSE(n.core->handleMsg({pGood, "z"})); }, KnownMap{{p.addr(), 1}},
       KnownMap{}},
  };
  for (const auto& s : steps) {
    s.run();
    KnownMap covered;
    EXPECT_EQ(n.core->eventDiffKnown(everything, &covered), s.asked) << s.what;
    EXPECT_EQ(covered, s.covered) << s.what;
  }
  const auto known = n.core->unLockKnownEvents();
  EXPECT_EQ(known.at(p.addr()), 1);
  EXPECT_EQ(known.at(q.addr()), 2);
}

// A refused answer leaves the notes of the other queued answers standing,
// for the creators it fell short of too: a copy of its events queued behind
// it is not asked of another peer again, and what follows on the missing
// events is kept until they come. Nothing stays unasked: once the queued
// answers are in, a creator still short is asked for again from what is
// held. p's answer {ps[0] forged, ps[1]} is refused at its first event;
// cases: what waits behind it. Each case counts the events a peer sends in
// the answers asked for after the refusal.
TEST_F(CoreTest, ARefusedAnswerLeavesTheNotesOfTheAnswersQueuedBehindIt) {
  struct Case {
    std::string what;
    std::vector<size_t> behind;  // p's events of the answer queued behind it
    KnownMap askedAtOnce;        // of a peer announcing all of p's events
    KnownMap askedOnceIn;        // then, after every queued answer is in
    size_t sentAgain;
  };
  const std::vector<Case> cases{
      // The good copy brings ps[0] and ps[1]: only ps[2] is asked for.
      {"a good copy queued behind it", {0, 1}, KnownMap{{"p", 1}}, KnownMap{}, 1},
      // Asked once that answer is in, its ps[2] kept: it comes again with
      // the two below it, as a request names the index after which to send.
      {"p's next event queued behind it", {2}, KnownMap{}, KnownMap{{"p", -1}}, 3},
      {"nothing queued behind it", {}, KnownMap{{"p", -1}}, KnownMap{}, 3},
  };
  int at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(at++);
    Node n(dir, "n" + tag, {1, 2}, 1);
    Node p(dir, "p" + tag, {2}, 2);  // alone in its own set: an event on every call
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
    const auto ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
    ASSERT_EQ(ps.size(), 3u);
    auto answer = [&](std::vector<types::WireEvent> evs) {
      auto sm = std::make_shared<SyncMessage>();
      sm->From = p.addr();
      sm->Events = std::move(evs);
      return sm;
    };
    const auto withP = [&](const KnownMap& m) {
      KnownMap out;
      for (const auto& [who, idx] : m) out[who == "p" ? p.addr() : who] = idx;
      return out;
    };
    auto forged = answer({ps[0], ps[1]});
    auto bad = std::make_shared<types::Event>(*forged->Events[0].Event);
    bad->TimeStamp = bad->TimeStamp.Add(time::kSecond);  // the signature no longer holds
    forged->Events[0].Event = bad;
    std::vector<types::WireEvent> behindEvs;
    for (size_t i : c.behind) behindEvs.push_back(ps[i]);
    const auto behind = answer(behindEvs);
    n.core->NoteQueued(forged->Events);  // as the reactor does before it queues an answer
    if (!c.behind.empty()) {
      n.core->NoteQueued(behind->Events);
      ASSERT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{behind, "y"}));
    }
    EXPECT_TRUE(n.core->handleMsg({forged, "x"}));
    const KnownMap everything{{p.addr(), 2}};
    // The peer answers what it was asked for, queued behind what waits;
    // then each queued answer in its turn, as the receive routine takes them.
    size_t sentAgain = 0;
    const auto ask = [&] {
      KnownMap covered;
      const auto need = n.core->eventDiffKnown(everything, &covered);
      if (need.empty()) return need;
      KnownMap asked = need;
      for (const auto& [who, idx] : covered) asked.emplace(who, idx);
      auto again = answer(errors::Must(p.core->getWireEvents(asked)));
      sentAgain += again->Events.size();
      n.core->NoteQueued(again->Events);
      EXPECT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{again, "z"}));
      return need;
    };
    const auto drain = [&] {
      while (auto mi = n.core->PeerMsgQueue().TryReceive()) EXPECT_FALSE(n.core->handleMsg(*mi));
    };
    EXPECT_EQ(ask(), withP(c.askedAtOnce));
    drain();
    EXPECT_EQ(ask(), withP(c.askedOnceIn));
    drain();
    EXPECT_EQ(n.core->eventDiffKnown(everything), KnownMap{}) << "nothing more to ask";
    EXPECT_EQ(n.core->unLockKnownEvents().at(p.addr()), 2);
    EXPECT_EQ(sentAgain, c.sentAgain) << "events sent again";
  }
}

// Forwards to a file validator; told that a peer holds its events, it first
// runs what the test gives (in a node, that call waits for a signature in
// progress, and the core goes on meanwhile).
class ValidatorWithAWait : public types::PrivValidator {
 public:
  ValidatorWithAWait(privval::FilePVPtr pv, std::function<void()> meanwhile)
      : pv_(std::move(pv)), meanwhile_(std::move(meanwhile)) {}
  crypto::PrivKeyPtr GetPrivateKey() const override { return pv_->GetPrivateKey(); }
  crypto::PubKeyPtr GetPubKey() const override { return pv_->GetPubKey(); }
  errors::Error SignEvent(types::Event& ev) override { return pv_->SignEvent(ev); }
  errors::Result<types::BlockSignature> SignBlock(const types::Block& block) override { return pv_->SignBlock(block); }
  int64_t LastEventIndex() const override { return pv_->LastEventIndex(); }
  types::EventPtr LastSignedEvent() const override { return pv_->LastSignedEvent(); }
  std::vector<types::EventPtr> UnseenEvents() const override { return pv_->UnseenEvents(); }
  errors::Error EventsSeenUpTo(int64_t index) override {
    if (auto run = std::exchange(meanwhile_, nullptr)) run();
    return pv_->EventsSeenUpTo(index);
  }

 private:
  privval::FilePVPtr pv_;
  std::function<void()> meanwhile_;
};

// What this node holds and what its queued answers bring are read as one,
// after the validator is told what the peer holds: an answer taken in or
// noted while that call waits is not asked of the peer again. Read apart
// around the call, an answer taken in meanwhile was in neither, and the peer
// sent its events a second time (at 32 validators most of the events that
// came twice). Each case counts the events that come twice when the peer
// answers the request.
TEST_F(CoreTest, AnAnswerTakenInOrNotedWhileTheValidatorIsToldIsNotAskedForAgain) {
  struct Case {
    std::string what;
    bool takeIn;  // else only noted
  };
  int at = 0;
  for (const auto& c : std::vector<Case>{{"taken in", true}, {"noted", false}}) {
    const std::string tag = std::to_string(at++);
    Node n(dir, "n" + tag, {1, 2}, 1);
    Node p(dir, "p" + tag, {2}, 2);  // alone in its own set: an event on every call
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
    const auto ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
    ASSERT_EQ(ps.size(), 3u);
    auto answer = [&](std::vector<types::WireEvent> evs) {
      auto sm = std::make_shared<SyncMessage>();
      sm->From = p.addr();
      sm->Events = std::move(evs);
      return sm;
    };
    ASSERT_FALSE(n.core->handleMsg({answer({ps[0]}), "p"}));
    ASSERT_FALSE(n.core->createSelfEvent());
    const int64_t own = n.known();
    ASSERT_GE(own, 0) << c.what;
    const auto rest = answer({ps[1], ps[2]});
    bool ran = false;
    n.core->SetPrivValidator(std::make_shared<ValidatorWithAWait>(n.pv, [&] {
      ran = true;
      n.core->NoteQueued(rest->Events);  // as the reactor does before it queues an answer
      if (c.takeIn) {
        EXPECT_FALSE(n.core->handleMsg({rest, "x"})) << c.what;
      }
    }));
    KnownMap covered;
    const auto need = n.core->eventDiffKnown({{p.addr(), 2}, {n.addr(), own}}, &covered);
    ASSERT_TRUE(ran) << c.what;
    EXPECT_EQ(need, KnownMap{}) << c.what;
    const KnownMap brought = c.takeIn ? KnownMap{} : KnownMap{{p.addr(), 2}};
    EXPECT_EQ(covered, brought) << c.what;
    // The peer answers what it was asked for; then the noted answer comes.
    const int64_t heldBefore = n.core->Counts().alreadyHeld;
    if (!need.empty()) {
      KnownMap asked = need;
      for (const auto& [who, idx] : covered) asked.emplace(who, idx);
      const auto again = errors::Must(p.core->getWireEvents(asked));
      if (!again.empty()) {
        EXPECT_FALSE(n.core->handleMsg({answer(again), "p"})) << c.what;
      }
    }
    if (!c.takeIn) {
      EXPECT_FALSE(n.core->handleMsg({rest, "x"})) << c.what;
    }
    EXPECT_EQ(n.core->Counts().alreadyHeld - heldBefore, 0) << c.what << ": events that came twice";
    EXPECT_EQ(n.core->unLockKnownEvents().at(p.addr()), 2) << c.what;
  }
}

// An answer whose event lacks a parent here (asked of another peer whose
// answer has not come): that event and what descends from it are kept,
// every other event of the answer is taken in, and the answer is not
// refused. The missing parent is asked for; once it comes, the kept ones
// go in after it.
TEST_F(CoreTest, AnEventWithoutItsParentHereLeavesTheRestOfTheAnswerIn) {
  Node n(dir, "n", {1, 2, 3}, 1);
  Node p(dir, "p", {2}, 2);  // each alone in its own set: an event on every call
  Node q(dir, "q", {3}, 3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
  ASSERT_FALSE(q.core->createSelfEvent());
  const auto ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
  const auto qs = errors::Must(q.core->getWireEvents({{q.addr(), -1}}));
  ASSERT_EQ(ps.size(), 3u);
  ASSERT_EQ(qs.size(), 1u);
  const auto known = [&](const std::string& who) {
    const auto k = n.core->unLockKnownEvents();
    return k.count(who) ? k.at(who) : int64_t(-1);
  };
  // p's events 1 and 2 (the first one missing) before q's first.
  auto sm = std::make_shared<SyncMessage>();
  sm->From = p.addr();
  sm->Events = {ps[1], ps[2], qs[0]};
  const auto err = n.core->handleMsg({sm, "p"});
  EXPECT_FALSE(err) << err;
  EXPECT_EQ(known(q.addr()), 0);
  EXPECT_EQ(known(p.addr()), -1);
  EXPECT_EQ(n.core->Counts().refused, 0);
  EXPECT_EQ(n.core->Counts().kept, 2);
  EXPECT_EQ(n.core->eventDiffKnown({{p.addr(), 2}, {q.addr(), 0}}), (KnownMap{{p.addr(), -1}}));

  sm->Events = {ps[0]};
  EXPECT_FALSE(n.core->handleMsg({sm, "p"}));
  EXPECT_EQ(known(p.addr()), 2);
  EXPECT_EQ(n.core->Counts().keptInserted, 2);
  EXPECT_EQ(n.core->Counts().inserted, 4);
}

// An answer short of a parent is taken in at once whatever waits behind
// it: the events over the missing parent are kept, and go in when the
// parent's answer, queued after it, is taken in. Without that answer they
// stay out and the parent's creator is asked for again from what is held;
// no answer is refused or put behind the others. Cases: whether an answer
// waits behind it, and whether that answer brings the missing parent.
TEST_F(CoreTest, AnAnswerShortOfAParentGoesInAfterTheAnswersQueuedBehindIt) {
  struct Case {
    std::string what;
    bool behind;        // an answer waits behind it
    bool bringsParent;  // and that answer holds p's first event
    bool completed;     // the short answer's events in the end
  };
  const std::vector<Case> cases{
      {"the parent queued behind it", true, true, true},
      {"another answer queued behind it", true, false, false},
      {"nothing queued behind it", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    Node n(d, "n", {1, 2, 3}, 1);
    Node p(d, "p", {2}, 2);  // each alone in its own set: an event on every call
    Node q(d, "q", {3}, 3);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.core->createSelfEvent());
    ASSERT_FALSE(q.core->createSelfEvent());
    const auto ps = errors::Must(p.core->getWireEvents({{p.addr(), -1}}));
    const auto qs = errors::Must(q.core->getWireEvents({{q.addr(), -1}}));
    ASSERT_EQ(ps.size(), 3u);
    auto answer = [](const std::string& from, std::vector<types::WireEvent> evs) {
      auto sm = std::make_shared<SyncMessage>();
      sm->From = from;
      sm->Events = std::move(evs);
      return sm;
    };
    const auto shortOne = answer(p.addr(), {ps[1], ps[2], qs[0]});
    const auto next = c.bringsParent ? answer(p.addr(), {ps[0]}) : answer(q.addr(), {qs[0]});
    n.core->NoteQueued(shortOne->Events);
    n.core->NoteQueued(next->Events);
    if (c.behind) {
      ASSERT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{next, "y"}));
    }
    EXPECT_FALSE(n.core->handleMsg({shortOne, "x"}));
    EXPECT_EQ(n.core->Counts().requeued, 0);
    // Each queued answer in its turn, as the receive routine takes them.
    while (auto mi = n.core->PeerMsgQueue().TryReceive()) (void)n.core->handleMsg(*mi);
    if (!c.behind) {
      ASSERT_FALSE(n.core->handleMsg({next, "y"}));
    }
    const auto known = n.core->unLockKnownEvents();
    EXPECT_EQ(known.at(q.addr()), 0);
    EXPECT_EQ(known.at(p.addr()), c.completed ? 2 : -1);
    EXPECT_EQ(n.core->Counts().refused, 0);
    // Nothing noted stays behind: what is missing is asked for again.
    EXPECT_EQ(
        n.core->eventDiffKnown({{p.addr(), 2}, {q.addr(), 0}}), c.completed ? KnownMap{} : (KnownMap{{p.addr(), -1}}));
  }
}

// An answer whose events are by a validator this node does not know yet,
// while the answer that brings the block adding it waits behind: put
// behind that answer once, it goes in then, not refused and asked for again.
TEST_F(CoreTest, AnAnswerByAValidatorAQueuedBlockAddsGoesInAfterThatBlock) {
  auto next =
      types::NewValidatorSet({types::testing::Val(*KeyFromSeed(1), 10), types::testing::Val(*KeyFromSeed(2), 10)});
  Node src(dir, "src", {1}, 1);
  src.exec->changeAt = 1;
  src.exec->nextSet = next;
  for (int i = 0; i < 6 && src.exec->applied.empty(); ++i) ASSERT_FALSE(src.core->createSelfEvent());
  ASSERT_FALSE(src.exec->applied.empty());
  // The new validator, over src's events, makes one of its own on them.
  Node v2(dir, "v2", {1, 2}, 2);
  ASSERT_FALSE(syncInto(src, v2));
  ASSERT_FALSE(v2.core->createSelfEvent());
  const int64_t made = v2.known();
  ASSERT_GE(made, 0);
  auto answer = [](const std::string& from, std::vector<types::WireEvent> evs) {
    auto sm = std::make_shared<SyncMessage>();
    sm->From = from;
    sm->Events = std::move(evs);
    return sm;
  };
  const auto byV2 = answer(v2.addr(), errors::Must(v2.core->getWireEvents({{v2.addr(), -1}})));
  const auto bySrc = answer(src.addr(), errors::Must(src.core->getWireEvents({{src.addr(), -1}})));
  ASSERT_EQ(byV2->Events.size(), static_cast<size_t>(made + 1));
  Node n(dir, "n", {1}, 0);
  n.exec->changeAt = 1;
  n.exec->nextSet = next;
  n.core->NoteQueued(byV2->Events);
  n.core->NoteQueued(bySrc->Events);
  ASSERT_TRUE(n.core->PeerMsgQueue().TrySend(msgInfo{bySrc, "y"}));
  EXPECT_FALSE(n.core->handleMsg({byV2, "x"}));
  while (auto mi = n.core->PeerMsgQueue().TryReceive()) EXPECT_FALSE(n.core->handleMsg(*mi));
  EXPECT_FALSE(n.exec->applied.empty());
  const auto known = n.core->unLockKnownEvents();
  EXPECT_EQ(known.count(v2.addr()) ? known.at(v2.addr()) : -1, made);
  EXPECT_EQ(n.core->Counts().requeued, 1);
  EXPECT_EQ(n.core->Counts().refused, 0);
}

// While the validator records an own event's signature (two device
// flushes) the core lock is free: a peer's request is answered then, and
// the answer does not hold the event being signed, which leaves the node
// only once its record is on disk.
TEST_F(CoreTest, APeersRequestIsAnsweredWhileASignatureIsRecorded) {
  Node n(dir, "n", {1}, 1);
  ASSERT_FALSE(n.core->createSelfEvent());  // index 0, stored
  std::atomic<int> hooks{0};
  std::promise<errors::Result<std::vector<types::WireEvent>>> answer;
  auto answered = answer.get_future();
  std::thread peer;
  bool inTime = false;
  n.pv->SetAfterRecordHook([&] {
    if (hooks++ != 0) return;  // the first record is the own event's; a block's may follow
    peer = std::thread([&] { answer.set_value(n.core->getWireEvents({{n.addr(), -1}})); });
    // Generous: the request waits only for the core lock.
    inTime = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  ASSERT_FALSE(n.core->createSelfEvent());  // index 1
  peer.join();
  EXPECT_TRUE(inTime);
  auto got = answered.get();
  ASSERT_FALSE(got.err);
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_EQ(got.value[0].Event->Index, 0);
  auto after = n.core->getWireEvents({{n.addr(), 0}});
  ASSERT_FALSE(after.err);
  ASSERT_EQ(after.value.size(), 1u);
  EXPECT_EQ(after.value[0].Event->Index, 1);
}

// The block signature's record goes to disk without the core lock, and the
// signature is handed out (pooled for the next own event, stored with the
// block) only once that record is written.
TEST_F(CoreTest, APeersRequestIsAnsweredWhileABlockSignatureIsRecorded) {
  Node n(dir, "n", {1}, 1);
  const types::HexBytes key(KeyFromSeed(1)->PubKey()->Bytes());
  int64_t height = 0;
  bool inTime = false;
  bool pooledEarly = true;
  bool storedEarly = true;
  std::promise<errors::Result<std::vector<types::WireEvent>>> answer;
  auto answered = answer.get_future();
  std::thread peer;
  n.pv->SetAfterRecordHook([&] {
    // Own events' records leave the block height as it is.
    if (height != 0 || n.pv->LastSignState.Height == 0) return;
    height = n.pv->LastSignState.Height;
    peer = std::thread([&] { answer.set_value(n.core->getWireEvents({{n.addr(), -1}})); });
    // Generous: the request waits only for the core lock.
    inTime = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!inTime) return;
    // The request is done with the store: the core's thread, here, is the
    // only one left to read it.
    pooledEarly = n.core->selfBlockSignatures().Len() != 0;
    storedEarly = false;
    for (const auto& s : errors::Must(n.ds->GetBlock(height))->Signatures)
      storedEarly = storedEarly || s.Validator == key;
  });
  for (int i = 0; i < 12 && height == 0; ++i) ASSERT_FALSE(n.core->createSelfEvent()) << i;
  ASSERT_NE(height, 0) << "no block signed in 12 own events";
  peer.join();
  EXPECT_TRUE(inTime);
  auto got = answered.get();
  ASSERT_FALSE(got.err);
  EXPECT_FALSE(got.value.empty());
  EXPECT_FALSE(pooledEarly);
  EXPECT_FALSE(storedEarly);
  // Once the own event that committed the block is done, both are there.
  n.pv->SetAfterRecordHook({});
  const std::string pooled = std::to_string(height) + "-" + key.String();
  EXPECT_TRUE(n.core->selfBlockSignatures().Items().count(pooled));
  bool stored = false;
  for (const auto& s : errors::Must(n.ds->GetBlock(height))->Signatures) stored = stored || s.Validator == key;
  EXPECT_TRUE(stored);
  EXPECT_GT(n.core->Counts().blockSignMicros, 0);
}
}  // namespace
}  // namespace zyx::vestragraph::consensus

namespace zyx::vestragraph::consensus {
namespace {

// The frame with participant p's root replaced by `events`.
store::FramePtr withRoot(const store::FramePtr& f, const std::string& p, std::vector<types::FrameEventPtr> events) {
  auto out = std::make_shared<types::Frame>(f->Copy());
  auto root = std::make_shared<types::Root>();
  root->Events = std::move(events);
  out->Roots[p] = root;
  return out;
}

TEST_F(CoreTest, FastForwardChecksFrameRootsAndSignatures) {
  Node src(dir, "src", {1}, 1);
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(src.core->createSelfEvent());
  // A block whose frame carries a root of at least two events.
  types::BlockPtr block;
  store::FramePtr frame;
  for (int64_t h = src.exec->applied.back(); h >= 1 && !block; --h) {
    auto b = errors::Must(src.ds->GetBlock(h));
    auto f = errors::Must(src.ds->GetFrame(b->RoundReceived()));
    auto it = f->Roots.find(src.addr());
    if (it != f->Roots.end() && it->second && it->second->Events.size() >= 2) {
      block = b;
      frame = f;
    }
  }
  ASSERT_TRUE(block) << "no frame with a two-event root";
  const auto& rootEvents = frame->Roots.at(src.addr())->Events;

  auto fresh = [&](const std::string& name) { return std::make_unique<Node>(dir, name, std::vector<uint8_t>{1}, 1); };
  {
    auto n = fresh("ok");
    ASSERT_FALSE(n->core->fastForward(block, frame, false)) << "the height-based frame hash";
  }
  {
    // The plain frame hash, with the block signed again over the new header.
    auto b2 = std::make_shared<types::Block>(*block);
    b2->Header = std::make_shared<types::Header>(*block->Header);
    b2->Header->FrameHash = frame->Hash();
    b2->Signatures.clear();
    auto sig = errors::Must(b2->Sign(*KeyFromSeed(1)));
    b2->SetSignature(sig);
    auto n = fresh("plain");
    ASSERT_FALSE(n->core->fastForward(b2, frame, true)) << "the plain frame hash";
  }
  struct Case {
    const char* name;
    store::FramePtr frame;
    std::string want;
  };
  // A root event whose content changed: its signature no longer holds.
  auto forged = std::make_shared<types::FrameEvent>(*rootEvents.back());
  forged->Core = types::testing::CloneEvent(*rootEvents.back()->Core);
  forged->Core->TimeStamp = forged->Core->TimeStamp.Add(time::kSecond);
  auto forgedEvents = rootEvents;
  forgedEvents.back() = forged;
  // Two root events in the wrong order; a root missing its last event.
  std::vector<types::FrameEventPtr> swapped(rootEvents.rbegin(), rootEvents.rend());
  std::vector<types::FrameEventPtr> shortened(rootEvents.begin(), rootEvents.end() - 1);
  auto badHash = std::make_shared<types::Frame>(frame->Copy());
  badHash->Round += 1;
  const std::vector<Case> cases = {
      {"forged root event", withRoot(frame, src.addr(), forgedEvents), "is not signed by its creator"},
      {"broken root chain", withRoot(frame, src.addr(), swapped), "do not form a chain"},
      {"unlinked root head", withRoot(frame, src.addr(), shortened), "does not lead to the frame's events"},
      {"frame hash", badHash, "Invalid Frame Hash"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto n = fresh("bad" + std::to_string(i++));
    auto err = n->core->fastForward(block, c.frame, false);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.name << ": " << err.Text();
  }
  // Signatures are checked after the frame.
  auto unsigned_ = std::make_shared<types::Block>(*block);
  unsigned_->Signatures.clear();
  auto n = fresh("unsigned");
  EXPECT_NE(n->core->fastForward(unsigned_, frame, false).Text().find("Invalid block signatures"), std::string::npos);
}

// After a reset to a fast-synced frame the store holds events whose other
// parents lie below the frame. A peer that offers one of them again (its
// view of this node's knowns was older) must not have the rest of its
// message refused: the duplicate cannot be rebuilt from its wire form, yet
// it is the one held, and the events behind it are new.
TEST_F(CoreTest, AHeldEventWhoseParentLiesBelowTheFrameDoesNotRefuseTheMessage) {
  Node a(dir, "a", {1, 2}, 1);
  Node b(dir, "b", {1, 2}, 2);
  ASSERT_NO_FATAL_FAILURE(TakeTurns(a, b, 30));
  ASSERT_GE(a.ds->LastBlockHeight(), 3);
  // The newest block both validators signed, and a fresh node reset to it.
  std::unique_ptr<Node> c;
  for (int64_t h = a.ds->LastBlockHeight(); h >= 1 && !c; --h) {
    auto block = errors::Must(a.ds->GetBlock(h));
    auto frame = errors::Must(a.ds->GetFrame(block->RoundReceived()));
    auto n = std::make_unique<Node>(dir, "c" + std::to_string(h), std::vector<uint8_t>{1, 2}, 0);
    if (n->core->fastForward(block, frame, false)) continue;
    // Fast sync downloaded the blocks below the one it reset to.
    for (int64_t k = 1; k < h; ++k) ASSERT_FALSE(n->ds->SetBlock(errors::Must(a.ds->GetBlock(k))));
    c = std::move(n);
  }
  ASSERT_TRUE(c) << "no block to fast-forward to";

  // A held event whose other parent is not held.
  auto all = errors::Must(a.core->getWireEvents({{a.addr(), -1}, {b.addr(), -1}}));
  std::optional<types::WireEvent> held;
  for (const auto& w : all) {
    auto id = c->ds->ParticipantEvent(errors::Must(w.Event->CreatorAddr()), w.Event->Index);
    if (id.err || w.OtherParentIndex < 0) continue;
    if (c->ds->ParticipantEvent(w.OtherParentCreatorAddr, w.OtherParentIndex).err) {
      held = w;
      break;
    }
  }
  ASSERT_TRUE(held) << "every held event's parents are held too";

  auto sm = std::make_shared<SyncMessage>();
  sm->From = a.addr();
  sm->Events.push_back(*held);
  // The new events up to the first that carries a signature of a block this
  // node has yet to make (that one waits for its block, as at any node).
  for (auto& w : errors::Must(a.core->getWireEvents(c->core->eventDiffKnown(a.core->unLockKnownEvents())))) {
    bool ahead = false;
    for (const auto& sig : w.Event->BlockSigs) ahead = ahead || c->ds->GetBlock(sig.Height).err;
    if (ahead) break;
    sm->Events.push_back(std::move(w));
  }
  ASSERT_GT(sm->Events.size(), 1u);
  auto err = c->core->handleMsg({sm, "a"});
  ASSERT_FALSE(err) << err.Text();
  for (const auto& w : sm->Events) {
    auto id = c->ds->ParticipantEvent(errors::Must(w.Event->CreatorAddr()), w.Event->Index);
    ASSERT_FALSE(id.err) << w.Event->Index;
    EXPECT_EQ(id.value, w.Event->Hex());
  }
}

// A creator stops (its validator died) after its last events reached its
// peers in different prefixes, and the peer holding the most keeps a record
// of the one only it holds naming no other parent (as a reset to a frame wrote
// it when that parent was not held): the record is completed from the
// parent held now, and the peers still take every event of the stopped
// creator from each other, agree on its line and make blocks. Without it,
// that peer sent only its own events built on the ones it withheld, refused
// by the others on every answer, and no block came again.
TEST_F(CoreTest, ACreatorThatStopsHasAllItsEventsReachEveryPeer) {
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  Node a(dir, "a", seeds, 1), b(dir, "b", seeds, 2), c(dir, "c", seeds, 3), d(dir, "d", seeds, 4);
  const auto step = [](const std::vector<Node*>& nodes) {
    for (Node* n : nodes) {
      ASSERT_FALSE(n->core->createSelfEvent());
      for (Node* to : nodes) {
        if (to != n) static_cast<void>(gossip(*n, *to));  // a refused answer is asked for again
      }
    }
  };
  for (int i = 0; i < 20 && a.ds->LastBlockHeight() < 1; ++i) {
    step({&a, &b, &c, &d});
    if (HasFatalFailure()) return;
  }
  ASSERT_GE(a.ds->LastBlockHeight(), 1);
  // d's last three events, each on a new event of another; a takes the
  // first, b two, c all three.
  const int64_t k = d.known();
  Node* const others[] = {&a, &b, &c};
  for (int i = 0; i < 9 && d.known() < k + 3; ++i) {
    ASSERT_FALSE(others[i % 3]->core->createSelfEvent());
    ASSERT_FALSE(gossip(*others[i % 3], d));
    ASSERT_FALSE(d.core->createSelfEvent());
  }
  ASSERT_EQ(d.known(), k + 3);
  for (Node* from : others) {
    for (Node* to : others) {
      if (to != from) {
        ASSERT_FALSE(gossip(*from, *to));
      }
    }
  }
  for (auto [n, upTo] : {std::pair<Node*, int64_t>{&a, k + 1}, {&b, k + 2}, {&c, k + 3}}) {
    auto evs = errors::Must(d.core->getWireEvents({{d.addr(), k}}));
    auto sm = std::make_shared<SyncMessage>();
    sm->From = d.addr();
    for (const auto& w : evs) {
      if (w.Event->Index <= upTo) sm->Events.push_back(w);
    }
    ASSERT_FALSE(n->core->handleMsg({sm, "d"}));
    ASSERT_EQ(n->core->unLockKnownEvents().at(d.addr()), upTo);
  }
  {
    auto rec = errors::Must(c.ds->GetEvent(errors::Must(c.ds->ParticipantEvent(d.addr(), k + 3))));
    ASSERT_FALSE(rec->Event->OtherParent().empty());
    auto old = std::make_shared<types::WapperEvent>(*rec);
    old->OtherParentIndex = -1;
    old->OtherParentCreatorAddr.clear();
    ASSERT_FALSE(c.ds->SetEvent(old));
    ASSERT_FALSE(graph::WireInfoComplete(*errors::Must(c.ds->GetEvent(rec->Event->Hex()))));
  }
  const int64_t height = a.ds->LastBlockHeight();
  const std::vector<Node*> live{&a, &b, &c};
  bool converged = false;
  // A handful of rounds is enough; the bound only keeps a failure short.
  for (int i = 0; i < 40 && !converged; ++i) {
    step(live);
    if (HasFatalFailure()) return;
    converged = true;
    for (Node* n : live) {
      converged =
          converged && n->core->unLockKnownEvents().at(d.addr()) == k + 3 && n->ds->LastBlockHeight() >= height + 2;
    }
  }
  for (Node* n : live) {
    EXPECT_EQ(n->core->unLockKnownEvents().at(d.addr()), k + 3) << n->name;
    EXPECT_GE(n->ds->LastBlockHeight(), height + 2) << n->name;
    EXPECT_EQ(n->ds->ParticipantEvent(d.addr(), k + 3).value, errors::Must(d.ds->ParticipantEvent(d.addr(), k + 3)))
        << n->name;
  }
  // The same blocks on all three.
  const int64_t common = std::min({a.ds->LastBlockHeight(), b.ds->LastBlockHeight(), c.ds->LastBlockHeight()});
  for (int64_t h = 1; h <= common; ++h) {
    const auto want = errors::Must(a.ds->GetBlock(h))->Hash();
    EXPECT_EQ(errors::Must(b.ds->GetBlock(h))->Hash(), want) << h;
    EXPECT_EQ(errors::Must(c.ds->GetBlock(h))->Hash(), want) << h;
  }
}

// After a reset to a fast-synced frame some held events cannot be described
// to a peer (their other parent lies below the frame). An answer leaves such
// an event out with the rest of its creator's events, and then also every
// event of another creator whose other parent it so leaves out: a peer
// would refuse each of them, on every answer.
TEST_F(CoreTest, AnAnswerCarriesNoEventWhoseParentItLeavesOut) {
  Node a(dir, "a", {1, 2}, 1);
  Node b(dir, "b", {1, 2}, 2);
  ASSERT_NO_FATAL_FAILURE(TakeTurns(a, b, 30));
  ASSERT_GE(a.ds->LastBlockHeight(), 3);
  int checked = 0;
  int withheld = 0;
  for (int64_t h = a.ds->LastBlockHeight(); h >= 1; --h) {
    auto block = errors::Must(a.ds->GetBlock(h));
    auto frame = errors::Must(a.ds->GetFrame(block->RoundReceived()));
    Node c(dir, "c" + std::to_string(h), {1, 2}, 0);
    if (c.core->fastForward(block, frame, false)) continue;
    // A peer that holds each creator's events up to the one below c's first.
    KnownMap need;
    for (const auto& who : {a.addr(), b.addr()}) {
      int64_t first = c.core->unLockKnownEvents().at(who);
      while (first > 0 && !c.ds->ParticipantEvent(who, first - 1).err) --first;
      need[who] = first - 1;
    }
    auto answer = errors::Must(c.core->getWireEvents(need));
    // What the peer holds once it took each event in, in the answer's order.
    KnownMap holds = need;
    const auto heldByPeer = [&](const std::string& who, int64_t index) {
      return index < 0 || (holds.count(who) != 0 && holds.at(who) >= index);
    };
    for (const auto& w : answer) {
      const auto who = errors::Must(w.Event->CreatorAddr());
      EXPECT_EQ(w.SelfParentIndex, holds.at(who)) << "height " << h << ", " << who << " " << w.Event->Index;
      EXPECT_TRUE(heldByPeer(w.OtherParentCreatorAddr, w.OtherParentIndex))
          << "height " << h << ": " << who << " " << w.Event->Index << " names " << w.OtherParentCreatorAddr << " "
          << w.OtherParentIndex << ", neither held by the peer nor in the answer";
      holds[who] = w.Event->Index;
    }
    for (const auto& who : {a.addr(), b.addr()}) {
      if (holds.at(who) < c.core->unLockKnownEvents().at(who)) ++withheld;
    }
    ++checked;
  }
  ASSERT_GT(checked, 0) << "no block to fast-forward to";
  EXPECT_GT(withheld, 0) << "no frame with an event that cannot be described: the test shows nothing";
}

// A validator whose store still lists undetermined events of its first life
// (two own events it signed after its peers last heard from it, and its
// peers' events) is away while the others go on for many rounds, then comes
// back by fast sync over that store: each block fast-forwarded, the frame
// and block stored, and at the hand-over the recovery, which resets to the
// last block's frame and inserts the listed events again. Its own two come
// in again, on its side and on its peers', with the same round, time and
// round received.
// Once it makes events again, its blocks are its peers' blocks. Also with a
// life in between that dies right after its first fast-synced block.
TEST_F(CoreTest, AValidatorBackFromFastSyncMakesItsPeersBlocks) {
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  const auto step = [](const std::vector<Node*>& nodes) {
    for (Node* n : nodes) {
      ASSERT_FALSE(n->core->createSelfEvent());
      for (Node* to : nodes) {
        if (to != n) static_cast<void>(gossip(*n, *to));  // a refused answer is asked for again
      }
    }
  };
  for (const bool lifeBetween : {false, true}) {
    SCOPED_TRACE(lifeBetween ? "a life in between" : "straight back");
    const std::string prefix = lifeBetween ? "b-" : "s-";
    std::vector<std::unique_ptr<Node>> peers;
    for (uint8_t s = 1; s <= 3; ++s) peers.push_back(std::make_unique<Node>(dir, prefix + std::to_string(s), seeds, s));
    const auto all = [&](Node* extra) {
      std::vector<Node*> out;
      for (auto& p : peers) out.push_back(p.get());
      if (extra) out.push_back(extra);
      return out;
    };
    auto w = std::make_unique<Node>(dir, prefix + "w", seeds, 4);
    for (int i = 0; i < 40 && w->ds->LastBlockHeight() < 2; ++i) {
      step(all(w.get()));
      if (HasFatalFailure()) return;
    }
    ASSERT_GE(w->ds->LastBlockHeight(), 2);
    // Two own events nobody hears, each on what the peers made meanwhile.
    const int64_t heard = w->known();
    for (int i = 0; i < 2; ++i) {
      step(all(nullptr));
      if (HasFatalFailure()) return;
      for (auto& p : peers) ASSERT_FALSE(gossip(*p, *w));
      ASSERT_FALSE(w->core->createSelfEvent());
    }
    ASSERT_EQ(w->known(), heard + 2);
    size_t othersListed = 0;
    for (const auto& e : errors::Must(w->ds->UndeterminedEvents())) {
      othersListed += errors::Must(e->Event->CreatorAddr()) != w->addr();
    }
    ASSERT_GT(othersListed, 0u);
    state::State saved = w->core->GetState();
    const auto pv = w->pv;
    ASSERT_FALSE(w->ds->Close());
    w.reset();

    // The peers go on without it, many rounds.
    const int64_t left = saved.LastBlockHeight;
    for (int i = 0; i < 200 && peers[0]->ds->LastBlockHeight() < left + 8; ++i) {
      step(all(nullptr));
      if (HasFatalFailure()) return;
    }
    ASSERT_GE(peers[0]->ds->LastBlockHeight(), left + 8);

    // Fast sync as its reactor does it, up to `to` or to the newest block
    // that holds its signatures (the newest are still gathering them).
    const auto fastSync = [&](Node& n, state::State& st, int64_t from, int64_t to) -> int64_t {
      int64_t synced = from;
      for (int64_t h = from + 1; h <= to; ++h) {
        auto b = errors::Must(peers[0]->ds->GetBlock(h));
        auto f = errors::Must(peers[0]->ds->GetFrame(b->RoundReceived()));
        if (auto err = n.core->fastForward(b, f, false)) {
          EXPECT_NE(err.Text().find("Invalid block signatures"), std::string::npos) << h << ": " << err.Text();
          break;
        }
        EXPECT_FALSE(n.ds->SetFrame(f));
        EXPECT_FALSE(n.ds->SetBlock(b));
        st = errors::Must(n.exec->ApplyBlock(st, types::BlockID{b->Hash()}, b));
        synced = h;
      }
      return synced;
    };
    int64_t from = left;
    if (lifeBetween) {
      Node between(dir, prefix + "w", seeds, 4, pv, &saved);
      from = fastSync(between, saved, left, left + 1);
      ASSERT_EQ(from, left + 1);
      ASSERT_FALSE(between.ds->Close());
    }
    Node back(dir, prefix + "w", seeds, 4, pv, &saved);
    auto st = saved.Copy();
    const int64_t synced = fastSync(back, st, from, peers[0]->ds->LastBlockHeight());
    ASSERT_GE(synced, left + 5);
    back.core->InstallSyncedState(st);
    ASSERT_FALSE(back.core->recoverState());
    ASSERT_EQ(back.known(), heard + 2) << "the own events of the first life are not in again";

    const auto lowest = [&] {
      int64_t h = back.ds->LastBlockHeight();
      for (auto& p : peers) h = std::min(h, p->ds->LastBlockHeight());
      return h;
    };
    // Until every node has put the returned own events in a block.
    const auto decided = [&] {
      for (Node* n : all(&back)) {
        auto id = n->ds->ParticipantEvent(back.addr(), heard + 2);
        if (id.err || errors::Must(n->ds->GetEvent(id.value))->RoundReceived < 0) return false;
      }
      return lowest() >= synced + 3;
    };
    for (int i = 0; i < 200 && !decided(); ++i) {
      step(all(&back));
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(decided());
    for (int64_t i = heard + 1; i <= heard + 2; ++i) {
      auto mine = errors::Must(back.ds->GetEvent(errors::Must(back.ds->ParticipantEvent(back.addr(), i))));
      auto theirs = errors::Must(peers[0]->ds->GetEvent(errors::Must(peers[0]->ds->ParticipantEvent(back.addr(), i))));
      EXPECT_EQ(mine->Event->Hex(), theirs->Event->Hex()) << i;
      EXPECT_EQ(mine->Round, theirs->Round) << i;
      EXPECT_EQ(mine->LamportTimestamp, theirs->LamportTimestamp) << i;
      EXPECT_EQ(mine->RoundReceived, theirs->RoundReceived) << i;
      EXPECT_GT(mine->RoundReceived, errors::Must(back.ds->GetBlock(synced))->RoundReceived()) << i;
    }
    for (int64_t h = synced + 1; h <= lowest(); ++h) {
      EXPECT_EQ(errors::Must(back.ds->GetBlock(h))->Hash(), errors::Must(peers[0]->ds->GetBlock(h))->Hash()) << h;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
