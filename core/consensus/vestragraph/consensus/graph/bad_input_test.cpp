#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/graph/oracle/oracle.h"
#include "core/consensus/vestragraph/types/root.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using store::testing::Addr;
using testing::Dag;
using testing::StartsWith;
using types::testing::KeyFromSeed;

struct BadEvent {
  const char* name;
  std::function<types::WapperEventPtr(Dag&)> make;
  std::string error;    // the text, or its beginning when it ends in ": "
  int selfParent;       // -1: not a self-parent error; else its normal flag
  const char* logLine;  // the error-level line, or null for none at all
};

// Events refused by insertion: the named error, nothing stored, no
// topological number taken.
TEST(BadInput, RefusedEvents) {
  const std::vector<BadEvent> cases = {
      {"bad signature",
       [](Dag& d) {
         auto w = d.Make(3, "b0");
         errors::Must(w->Event->Sign(*KeyFromSeed(9)));
         return w;
       },
       "Invalid Event signature", -1, "Invalid Event signature"},
      {"unknown creator", [](Dag& d) { return d.Make(9, "b0"); }, "", 0, "CheckSelfParent"},
      {"duplicate", [](Dag& d) { return types::NewWapperEvent(std::make_shared<types::Event>(*d.ev.at("b0")->Event)); },
       "Self-parent  not last known ", 1, nullptr},
      {"unknown other parent",
       [](Dag& d) {
         auto w = d.Make(3);
         w->Event->Parents.Other = std::string(64, 'A');
         errors::Must(w->Event->Sign(*KeyFromSeed(3)));
         return w;
       },
       "Other-parent not known", -1, "CheckOtherParent"},
      {"undecodable creator key",
       [](Dag& d) {
         auto w = d.Make(3, "b0");
         w->Event->CreatorPubkey = types::HexBytes(std::vector<uint8_t>{1, 2, 3});
         return w;
       },
       "Invalid Event creator key: ", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dag d({1, 2, 3, 4});
    ASSERT_FALSE(d.Add("a0", 1));
    ASSERT_FALSE(d.Add("b0", 2, "a0"));
    d.log->Clear();
    auto w = c.make(d);
    const std::string hex = w->Event->Hex();
    auto err = d.g->InsertEventAndRunConsensus(w, true);
    ASSERT_TRUE(err);
    if (c.error.size() >= 2 && c.error.substr(c.error.size() - 2) == ": ") {
      EXPECT_TRUE(StartsWith(err, c.error)) << err.Text();
    } else if (c.selfParent == 1) {
      EXPECT_TRUE(StartsWith(err, c.error)) << err.Text();
    } else if (!c.error.empty()) {
      EXPECT_EQ(err.Text(), c.error);
    }
    bool normal = false;
    EXPECT_EQ(IsSelfParentError(err, &normal), c.selfParent >= 0);
    if (c.selfParent >= 0) {
      EXPECT_EQ(normal, c.selfParent == 1);
    }
    if (c.logLine) {
      EXPECT_EQ(d.log->Count("error", c.logLine), 1);
    } else if (c.selfParent == 1) {
      EXPECT_EQ(d.log->Errors(), 0);
    }
    EXPECT_EQ(d.g->TopologicalIndex(), 2);
    EXPECT_EQ(d.g->UndeterminedEvents().size(), 2u);
    if (c.selfParent != 1) {
      EXPECT_TRUE(common::IsStore(d.store->GetEvent(hex).err, common::StoreErrType::NotFound));
    }
  }
}

TEST(BadInput, ReadWireInfo) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Add("a0", 1));
  ASSERT_FALSE(d.Add("b0", 2, "a0"));
  auto wireOf = [&](uint8_t seed, int64_t self, const std::string& otherCreator, int64_t other) {
    types::WireEvent w;
    w.Event = d.Make(seed)->Event;
    w.SelfParentIndex = self;
    w.OtherParentCreatorAddr = otherCreator;
    w.OtherParentIndex = other;
    return w;
  };
  struct Case {
    const char* name;
    types::WireEvent wire;
    std::string error;
  };
  auto undecodable = wireOf(3, -1, "", -1);
  undecodable.Event = std::make_shared<types::Event>(*undecodable.Event);
  undecodable.Event->CreatorPubkey = types::HexBytes(std::vector<uint8_t>{9, 9});
  const std::vector<Case> cases = {
      {"unknown creator", wireOf(9, -1, "", -1), "Creator " + Addr(9) + " not found"},
      {"unknown other creator", wireOf(3, -1, "ABCD", 0), "Participant ABCD not found"},
      {"unknown other index", wireOf(3, -1, Addr(1), 5), "OtherParent (creator: " + Addr(1) + ", index: 5) err "},
      {"unknown self index", wireOf(2, 7, "", -1), ""},
      {"undecodable creator key", undecodable, "Invalid Event creator key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = d.g->ReadWireInfo(c.wire);
    ASSERT_TRUE(got.err);
    if (c.error.empty()) continue;
    if (c.error.back() == ' ') {
      EXPECT_TRUE(StartsWith(got.err, c.error)) << got.err.Text();
    } else {
      EXPECT_EQ(got.err.Text(), c.error);
    }
  }
  // Both parents by index; the creator key comes from the repertoire.
  auto ok = d.g->ReadWireInfo(wireOf(2, 0, Addr(1), 0));
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok.value->Event->SelfParent(), d.Hex("b0"));
  EXPECT_EQ(ok.value->Event->OtherParent(), d.Hex("a0"));
  EXPECT_EQ(ok.value->Round, -1);
  // Without parents the other creator is carried but not looked up.
  auto none = d.g->ReadWireInfo(wireOf(3, -1, "ABCD", -1));
  ASSERT_FALSE(none.err);
  EXPECT_TRUE(none.value->Event->OtherParent().empty());
  EXPECT_EQ(none.value->OtherParentCreatorAddr, "ABCD");
}

// A frame as a peer sends it, with frame events and roots of its own that a
// case may change without touching the stored frame.
types::Frame OwnCopy(const types::Frame& f) {
  types::Frame c = f.ToCdcFrame().ToFrame();
  auto copy = [](const types::FrameEventPtr& fe) { return std::make_shared<types::FrameEvent>(*fe); };
  for (auto& [_, root] : c.Roots) {
    if (!root) continue;
    auto own = types::NewRoot();
    for (const auto& fe : root->Events) own->Insert(copy(fe));
    root = own;
  }
  for (auto& fe : c.Events) fe = copy(fe);
  return c;
}

// The frame event's event again, changed by `change` and signed anew by
// the creator of seed.
void Resign(types::FrameEvent& fe, uint8_t seed, const std::function<void(types::Event&)>& change) {
  auto ev = types::testing::CloneEvent(*fe.Core);
  change(*ev);
  errors::Must(ev->Sign(*KeyFromSeed(seed)));
  fe.Core = ev;
}

// An event whose parent the graph cannot divide into a round (an event of
// an earlier run, read back with its round of then, whose round record is
// gone) is refused whole, as if never sent: taken in, it would stay
// undivided and fail every division after it, so the node would never take
// in another event. The events after it are taken in and divided, and
// blocks follow.
TEST(BadInput, AnEventThatCannotBeDividedIsRefusedAndTheRestGoOn) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Linear(0, 12));
  // Validator 1's next event, as a store holds it from a run that reached
  // round 40; this run has no record of that round.
  auto stale = d.Make(1, "e11");
  stale->Round = 40;
  stale->LamportTimestamp = 40;
  stale->RoundReceived = -1;
  stale->LastAncestors[Addr(1)] = types::EventCoordinates{stale->Event->Hex(), stale->Event->Index};
  stale->FirstDescendants[Addr(1)] = stale->LastAncestors[Addr(1)];
  ASSERT_FALSE(d.store->SetEvent(stale));
  d.ev["stale"] = stale;

  struct Case {
    const char* name;
    std::function<types::WapperEventPtr()> make;
  };
  const std::vector<Case> cases = {
      {"other parent", [&] { return d.Make(2, "stale"); }},
      {"self parent",
       [&] {
         const auto keep = d.last[1];
         d.last[1] = stale;
         auto w = d.Make(1, "e11");
         d.last[1] = keep;
         return w;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t topological = d.g->TopologicalIndex();
    const size_t undetermined = d.g->UndeterminedEvents().size();
    auto w = c.make();
    auto err = d.g->InsertEventAndRunConsensus(w, true);
    EXPECT_EQ(err.Text(), "Event not divisible into a round: RoundCache, 40, Not Found");
    EXPECT_TRUE(common::IsStore(d.store->GetEvent(w->Event->Hex()).err, common::StoreErrType::NotFound));
    EXPECT_EQ(d.g->TopologicalIndex(), topological);
    EXPECT_EQ(d.g->UndeterminedEvents().size(), undetermined);
  }

  // Validators 2, 3 and 4 go on, each event taking the one before as
  // other parent.
  const size_t blocks = d.committed.size();
  std::string previous = "e11";
  for (int k = 0; k < 60; ++k) {
    const auto seed = static_cast<uint8_t>(k % 3 + 2);
    const std::string name = "g" + std::to_string(k);
    ASSERT_FALSE(d.Add(name, seed, previous)) << name;
    EXPECT_NE(d.ev.at(name)->Round, -1) << name;
    EXPECT_NE(d.ev.at(name)->LamportTimestamp, -1) << name;
    previous = name;
  }
  EXPECT_GT(d.committed.size(), blocks);
}

// A restart from a frame the graph cannot take is refused with what is
// wrong, before anything is emptied: the graph stays as the last restart
// left it. A frame whose timestamps put an event before its own parent is
// taken, its events in an order that places parents first.
TEST(BadInput, RestartFromAFrame) {
  Dag a({1, 2, 3, 4});
  ASSERT_FALSE(a.Linear(0, 48));
  ASSERT_GE(a.committed.size(), 6u);
  auto blockAt = [&](size_t h) {
    auto b = std::make_shared<types::Block>();
    b->Header = std::make_shared<types::Header>(*a.committed[h - 1]->Header);
    return b;
  };
  auto frameAt = [&](size_t h) {
    return OwnCopy(*errors::Must(a.store->GetFrame(a.committed[h - 1]->RoundReceived())));
  };
  const size_t h = a.committed.size();
  const types::Frame good = frameAt(h);
  // The participant with the longest root, and its seed.
  std::string who;
  for (const auto& [p, root] : good.Roots) {
    if (root && (who.empty() || root->Events.size() > good.Roots.at(who)->Events.size())) who = p;
  }
  ASSERT_GE(good.Roots.at(who)->Events.size(), 3u);
  uint8_t seed = 0;
  for (uint8_t s = 1; s <= 4; ++s) seed = Addr(s) == who ? s : seed;
  ASSERT_NE(seed, 0);
  const int64_t headIndex = good.Roots.at(who)->Events.back()->Core->Index;

  struct Case {
    const char* name;
    std::function<void(types::Frame&)> spoil;
    std::string error;  // the text's beginning
  };
  const std::vector<Case> cases = {
      {"an index skipped", [&](types::Frame& f) { f.Roots[who]->Events.erase(f.Roots[who]->Events.begin() + 1); },
       "Invalid Frame: the events of " + who + " skip from index "},
      {"an event twice", [](types::Frame& f) { f.Events.push_back(std::make_shared<types::FrameEvent>(*f.Events[0])); },
       "Invalid Frame: event " + good.Events[0]->Core->Hex() + " appears twice"},
      {"two events at one index",
       [&](types::Frame& f) {
         auto fork = std::make_shared<types::FrameEvent>(*f.Roots[who]->Events[1]);
         Resign(*fork, seed, [](types::Event& e) { e.TimeStamp = time::FromUnix(1500000000, 0); });
         f.Events.push_back(fork);
       },
       "Invalid Frame: two events of " + who + " at index "},
      {"a self parent off the chain",
       [&](types::Frame& f) {
         auto& events = f.Roots[who]->Events;
         const std::string first = events.front()->Core->Hex();
         Resign(*events.back(), seed, [&](types::Event& e) { e.Parents.Self = first; });
       },
       "Invalid Frame: the event of " + who + " at index " + std::to_string(headIndex) +
           " does not follow the one below it"},
      {"an empty frame event", [](types::Frame& f) { f.Events.push_back(std::make_shared<types::FrameEvent>()); },
       "Invalid Frame: an empty frame event"},
  };
  Dag b({1, 2, 3, 4});
  ASSERT_FALSE(b.g->Reset(blockAt(h - 1), std::make_shared<types::Frame>(frameAt(h - 1))));
  const auto known = b.store->KnownEvents();
  const auto round = b.g->LastConsensusRound();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::Frame bad = OwnCopy(good);
    c.spoil(bad);
    auto err = b.g->Reset(blockAt(h), std::make_shared<types::Frame>(bad));
    ASSERT_TRUE(err);
    EXPECT_TRUE(StartsWith(err, c.error)) << err.Text();
    EXPECT_EQ(b.store->KnownEvents(), known);
    EXPECT_EQ(b.g->LastConsensusRound(), round);
    EXPECT_EQ(b.store->LastBlockHeight(), static_cast<int64_t>(h - 1));
  }

  // The participant's earliest frame event stamped before everything: frame
  // order puts it first, ahead of its self parent, the root's head.
  types::Frame early = OwnCopy(good);
  types::FrameEventPtr first;
  for (const auto& fe : early.Events) {
    if (fe->Core->CreatorAddr().value == who && (!first || fe->Core->Index < first->Core->Index)) first = fe;
  }
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Core->Index, headIndex + 1);
  first->LamportTimestamp = -5;
  ASSERT_EQ(early.SortedFrameEvents().front(), first);
  Dag c({1, 2, 3, 4});
  ASSERT_FALSE(c.g->Reset(blockAt(h), std::make_shared<types::Frame>(OwnCopy(good))));
  ASSERT_FALSE(b.g->Reset(blockAt(h), std::make_shared<types::Frame>(early)));
  EXPECT_EQ(b.store->KnownEvents(), c.store->KnownEvents());
  EXPECT_EQ(b.store->LastBlockHeight(), static_cast<int64_t>(h));
  // Its coordinates came from its parents, as in the graph that took the frame as it was.
  auto placed = errors::Must(b.store->GetEvent(first->Core->Hex()));
  auto inC = errors::Must(c.store->GetEvent(first->Core->Hex()));
  EXPECT_EQ(placed->LastAncestors.size(), inC->LastAncestors.size());
  for (const auto& [p, at] : inC->LastAncestors) {
    auto it = placed->LastAncestors.find(p);
    ASSERT_NE(it, placed->LastAncestors.end()) << p;
    EXPECT_EQ(it->second.Index, at.Index) << p;
  }
}

// The first event of a registered creator passes; with no parents it is a
// round-0 witness and has Lamport timestamp 0.
TEST(BadInput, FirstEventOfACreator) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Add("c0", 3));
  EXPECT_EQ(d.ev.at("c0")->Round, 0);
  EXPECT_EQ(d.ev.at("c0")->LamportTimestamp, 0);
  EXPECT_TRUE(errors::Must(d.g->Witness(d.Hex("c0"))));
  EXPECT_EQ(d.ev.at("c0")->SelfParentIndex, -1);
  EXPECT_EQ(d.ev.at("c0")->OtherParentIndex, -1);
}

// A signed event over its creator's newest event whose index is not the one
// after it (a faulty validator's, or one made for the purpose) is refused
// before it touches anything: its ancestors would otherwise keep it as their
// first descendant of that creator, the creator's true next event would then
// no longer become theirs, and strong seeing would count otherwise than on a
// node that never saw it; an index already held would replace the creator's
// event there. The honest next event then goes in, and every record reads as
// on a graph that never saw the bad one.
TEST(BadInput, AnIndexNotNextToTheSelfParentIsRefusedBeforeAnyWrite) {
  // Over b1 (index 1): the index skipped, the self parent's own, one below it.
  for (const int64_t index : {3, 1, 0}) {
    SCOPED_TRACE(::testing::Message() << "index " << index);
    Dag clean({1, 2, 3, 4}), seen({1, 2, 3, 4});
    // The plain algorithm, kept as the engine's oracle, refuses it alike.
    auto plainStore = errors::Must(store::NewInmemStore(log::Logger(), 1000));
    oracle::Oracle plain(
        plainStore, [](const types::BlockPtr&) { return errors::Error(); }, simulator::StubBlockMaker());
    ASSERT_FALSE(plain.Init(store::testing::SetOf({1, 2, 3, 4})));
    auto copy = [](const types::WapperEventPtr& w) {
      return types::NewWapperEvent(std::make_shared<types::Event>(*w->Event));
    };
    auto both = [&](const std::string& name, uint8_t seed, const std::string& other) {
      auto w = clean.Make(seed, other);
      ASSERT_FALSE(clean.Insert(name, seed, w));
      ASSERT_FALSE(seen.Insert(name, seed, copy(w)));
      ASSERT_FALSE(plain.InsertEventAndRunConsensus(copy(w), true));
    };
    both("a0", 1, "");
    both("b0", 2, "a0");
    both("b1", 2, "");
    both("c0", 3, "");  // not seen by b yet: its chain is walked for b's next event
    both("c1", 3, "");

    auto bad = std::make_shared<types::Event>();
    bad->Index = index;
    bad->CreatorPubkey = types::HexBytes(KeyFromSeed(2)->PubKey()->Bytes());
    bad->Parents.Self = seen.Hex("b1");
    bad->Parents.Other = seen.Hex("c1");
    bad->TimeStamp = time::FromUnix(1700000000, 0);
    errors::Must(bad->Sign(*KeyFromSeed(2)));
    const std::string badHex = bad->Hex();
    ASSERT_TRUE(seen.g->InsertEventAndRunConsensus(types::NewWapperEvent(bad), true));
    ASSERT_TRUE(plain.InsertEventAndRunConsensus(types::NewWapperEvent(bad), true));
    EXPECT_TRUE(common::IsStore(seen.store->GetEvent(badHex).err, common::StoreErrType::NotFound));
    EXPECT_EQ(errors::Must(seen.store->LastEventFrom(Addr(2))), seen.Hex("b1"));

    both("b2", 2, "c1");
    for (const auto& [name, w] : clean.ev) {
      SCOPED_TRACE(name);
      auto want = errors::Must(clean.store->GetEvent(w->Event->Hex()));
      for (store::Store* s :
           {static_cast<store::Store*>(seen.store.get()), static_cast<store::Store*>(plainStore.get())}) {
        auto got = errors::Must(s->GetEvent(w->Event->Hex()));
        ASSERT_EQ(got->FirstDescendants.size(), want->FirstDescendants.size());
        for (const auto& [p, at] : want->FirstDescendants) {
          auto it = got->FirstDescendants.find(p);
          ASSERT_NE(it, got->FirstDescendants.end()) << p;
          EXPECT_EQ(it->second.Hash, at.Hash) << p;
          EXPECT_EQ(it->second.Index, at.Index) << p;
        }
      }
    }
    for (int64_t i = 0; i <= 2; ++i) {
      EXPECT_EQ(errors::Must(seen.store->ParticipantEvent(Addr(2), i)),
                errors::Must(clean.store->ParticipantEvent(Addr(2), i)))
          << "index " << i;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
