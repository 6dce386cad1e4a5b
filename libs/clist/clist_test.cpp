/*
 * Exercises the list first from one thread and then with waiting and walking threads. Tests take a
 * gate's signal before a change and look at it afterwards, which shows whether it was opened or
 * replaced by a fresh one. A waiting thread may reach its wait before or after the change that
 * wakes it; both orders must give the same result, so no test sleeps. Held handles keep removed
 * elements alive for inspection.
 */
#include "libs/clist/clist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "libs/sync/select.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::clist {
namespace {

using IntList = CList<int>;

TEST(CList, PushRemoveLenAndValues) {
  IntList l;
  EXPECT_EQ(l.Len(), 0);
  EXPECT_FALSE(l.Front());
  EXPECT_FALSE(l.Back());
  std::vector<IntList::Ptr> es;
  for (int i = 0; i < 5; ++i) es.push_back(l.PushBack(i * 10));
  EXPECT_EQ(l.Front(), es[0]);
  EXPECT_EQ(l.Back(), es[4]);
  // The removals take a middle element, the head and the tail in turn, so each way of relinking
  // runs; 10 and 30 remain and must point at each other.
  EXPECT_EQ(l.Remove(es[2]), 20);
  EXPECT_EQ(l.Remove(es[0]), 0);
  EXPECT_EQ(l.Remove(es[4]), 40);
  EXPECT_EQ(l.Len(), 5 - 3);
  EXPECT_EQ(l.Front(), es[1]);
  EXPECT_EQ(l.Back(), es[3]);
  EXPECT_EQ(es[1]->Next(), es[3]);
  EXPECT_EQ(es[3]->Prev(), es[1]);
  EXPECT_FALSE(es[1]->Prev());
  EXPECT_TRUE(es[2]->Removed());
  EXPECT_FALSE(es[1]->Removed());
}

TEST(CList, FrontWaitAndWaitChanOpenOnPush) {
  IntList l;
  sync::Signal gate = l.WaitChan();
  EXPECT_FALSE(gate.IsClosed());
  IntList::Ptr got;
  std::thread waiter([&] { got = l.FrontWait(); });
  auto e = l.PushBack(1);
  waiter.join();
  EXPECT_EQ(got, e);
  EXPECT_TRUE(gate.IsClosed());
  EXPECT_EQ(l.BackWait(), e);

  // Removing the only element empties the list and closes the gate again.
  l.Remove(e);
  EXPECT_FALSE(l.Front());
  sync::Signal fresh = l.WaitChan();
  EXPECT_FALSE(fresh.IsClosed());
  // Signals are one-shot, so emptying the list installs a new one; the old gate stays open for
  // threads that still hold it.
  EXPECT_FALSE(fresh == gate);
  std::thread again([&] { got = l.BackWait(); });
  auto e2 = l.PushBack(2);
  again.join();
  EXPECT_EQ(got, e2);
  EXPECT_TRUE(fresh.IsClosed());
}

TEST(CList, NextWaitWokenByPushOrRemoval) {
  IntList l;
  auto tail = l.PushBack(1);
  sync::Signal next_gate = tail->NextWaitChan();
  IntList::Ptr got;
  std::thread walker([&] { got = tail->NextWait(); });
  auto appended = l.PushBack(2);
  walker.join();
  EXPECT_EQ(got, appended);
  EXPECT_TRUE(next_gate.IsClosed());
  EXPECT_EQ(appended->PrevWait(), tail);

  // Removing the tail under a waiting walker wakes it with none.
  got = tail;
  // The result variable was preset to a non-null handle, so finding it empty later proves that
  // NextWait returned none.
  std::thread at_tail([&] { got = appended->NextWait(); });
  l.Remove(appended);
  at_tail.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(tail->NextWaitChan().IsClosed()) << "its next link was dropped: a fresh closed gate";
}

TEST(CList, WalkerMovesOnFromRemovedElement) {
  IntList l;
  auto a = l.PushBack(1);
  auto b = l.PushBack(2);
  auto c = l.PushBack(3);
  l.Remove(b);
  EXPECT_EQ(b->NextWait(), c) << "a removed element keeps its next link";
  EXPECT_EQ(b->PrevWait(), a);
  EXPECT_EQ(a->Next(), c);
  // Detaching is allowed here because the element has been removed; on a listed element it panics.
  b->DetachNext();
  b->DetachPrev();
  EXPECT_FALSE(b->NextWait()) << "returns at once: the gate stays open";
  EXPECT_FALSE(b->PrevWait());
}

TEST(CList, MisuseIsFatal) {
  struct Case {
    const char* want;
    std::function<void()> misuse;
  };
  IntList empty;
  IntList other;
  // With no previous link and not being l's head, this element fails the head check. The second
  // one has a previous link, so it passes that check and fails the tail check instead.
  auto foreign_head = other.PushBack(1);
  auto foreign_tail = other.PushBack(2);
  IntList l;
  auto mine = l.PushBack(0);
  IntList one(1);
  one.PushBack(0);
  const std::vector<Case> cases = {
      {"Remove(e) on empty CList", [&] { empty.Remove(mine); }},
      {"Remove(e) with false head", [&] { l.Remove(foreign_head); }},
      {"Remove(e) with false tail", [&] { l.Remove(foreign_tail); }},
      {"DetachNext() must be called after Remove(e)", [&] { mine->DetachNext(); }},
      {"DetachPrev() must be called after Remove(e)", [&] { mine->DetachPrev(); }},
      {"clist: maximum length list reached 1", [&] { one.PushBack(1); }},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::PanicText(c.misuse), c.want);
  // The misuse checks come before any change to the list, so the lengths are unchanged after the
  // panics.
  EXPECT_EQ(l.Len(), 1);
  EXPECT_EQ(one.Len(), 1);
}

TEST(CList, InitEmptiesTheList) {
  IntList l;
  l.PushBack(1);
  l.Init();
  EXPECT_EQ(l.Len(), 0);
  EXPECT_FALSE(l.Front());
  EXPECT_FALSE(l.WaitChan().IsClosed());
}

// Long chains are freed without deep recursion: a list destroyed whole, and
// a run of removed elements kept alive by one walker.
TEST(CList, LongChainsFreeWithoutRecursion) {
  // At this length, one nested destructor call per element could exhaust the stack.
  constexpr int kN = 100000;
  {
    IntList l;
    for (int i = 0; i < kN; ++i) l.PushBack(i);
  }
  IntList l;
  // This handle keeps the whole removed run alive: each removed element still holds its next link,
  // so -1 leads to 0, 0 to 1 and so on.
  auto first = l.PushBack(-1);
  for (int i = 0; i < kN; ++i) l.PushBack(i);
  for (auto e = l.Front(); e;) {
    auto next = e->Next();
    l.Remove(e);
    e = next;
  }
  EXPECT_EQ(l.Len(), 0);
  // Dropping the last handle frees the run through the loop in the element's destructor.
  first.reset();
}

// One writer appends and removes while walkers follow the list to its end
// and wait there; every walker sees every value in order exactly once, also
// when the element it stands on is removed under it.
TEST(CList, WalkersFollowAWriterThatRemoves) {
  constexpr int kN = 3000, kWalkers = 3;
  IntList l;
  // Each walker appends to its own vector, and the vectors are read after the joins, so no lock is
  // needed.
  std::vector<std::vector<int>> seen(kWalkers);
  std::vector<std::thread> walkers;
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&, w] {
      auto e = l.FrontWait();
      for (;;) {
        seen[w].push_back(e->Value);
        // The last value is never removed, so every walker is sure to reach it and stop.
        if (e->Value == kN - 1) return;
        auto next = e->NextWait();
        ASSERT_TRUE(next) << "the tail is never removed before the last push";
        e = next;
      }
    });
  }
  // The fixed seed makes the choice of removals repeatable; the thread timing still varies.
  std::mt19937 rng(7);
  std::vector<IntList::Ptr> live;
  for (int i = 0; i < kN; ++i) {
    live.push_back(l.PushBack(i));
    // Remove a random older element, never the tail.
    if (live.size() > 2 && rng() % 2 == 0) {
      // With three live elements k is 0 or 1, which leaves out index 2, the tail.
      const size_t k = rng() % (live.size() - 1);
      l.Remove(live[k]);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
  for (auto& t : walkers) t.join();
  EXPECT_EQ(l.Len(), static_cast<int64_t>(live.size()));
  for (const auto& s : seen) {
    ASSERT_FALSE(s.empty());
    // Gaps are accepted: a walker may start after early elements are gone, or find elements ahead
    // of it already unlinked.
    for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]) << "in order, never twice";
    EXPECT_EQ(s.back(), kN - 1);
  }
}

}  // namespace
}  // namespace zyx::clist
