#include "libs/sync/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zyx::sync {
namespace {

using namespace std::chrono_literals;

// Spins until `q` has a receiver waiting (a TrySend succeeds); the hand-over
// itself is the signal that the receiver is blocked.
template <class T>
void HandOverWhenWaiting(const Queue<T>& q, T v) {
  while (!q.TrySend(v)) std::this_thread::yield();
}

TEST(Signal, CloseWakesEveryWaiterOnce) {
  Signal s;
  EXPECT_FALSE(s.IsClosed());
  EXPECT_FALSE(s.WaitFor(1ms));
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      s.Wait();
      ++woken;
    });
  Signal copy = s;
  copy.Close();
  copy.Close();  // harmless
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(s.IsClosed());
  EXPECT_TRUE(s.WaitFor(0ms));
  s.Wait();  // returns at once once closed
}

TEST(Queue, HandOverWaitsForReceiver) {
  Queue<int> q;  // capacity 0
  EXPECT_FALSE(q.TrySend(1)) << "no receiver is waiting";
  EXPECT_FALSE(q.TryReceive());

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(q.Send(7));
    sent = true;
  });
  // The sender is blocked until this receive takes the item.
  EXPECT_EQ(q.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);

  std::optional<int> got;
  std::thread receiver([&] { got = q.Receive(); });
  HandOverWhenWaiting(q, 9);
  receiver.join();
  EXPECT_EQ(got, 9);
  EXPECT_EQ(q.Len(), 0u);
}

TEST(Queue, BufferedKeepsOrderAndCapacity) {
  Queue<std::string> q(2);
  EXPECT_TRUE(q.TrySend("a"));
  EXPECT_TRUE(q.Send("b"));
  EXPECT_FALSE(q.TrySend("c")) << "full";
  EXPECT_EQ(q.Len(), 2u);

  // A sender blocked on the full buffer moves in as soon as a place frees.
  std::thread sender([&] { EXPECT_TRUE(q.Send("c")); });
  EXPECT_EQ(q.Receive(), "a");
  EXPECT_EQ(q.Receive(), "b");
  EXPECT_EQ(q.Receive(), "c");
  sender.join();
}

TEST(Queue, MoveOnlyItems) {
  Queue<std::unique_ptr<int>> q(1);
  ASSERT_TRUE(q.TrySend(std::make_unique<int>(3)));
  std::thread sender([&] { EXPECT_TRUE(q.Send(std::make_unique<int>(4))); });
  auto a = q.Receive();
  auto b = q.Receive();
  sender.join();
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(**a, 3);
  EXPECT_EQ(**b, 4);
}

TEST(Queue, CloseWakesBlockedAndDrains) {
  Queue<int> hand;  // capacity 0
  std::optional<int> got = 1;
  std::thread receiver([&] { got = hand.Receive(); });
  std::atomic<bool> send_result{true};
  Queue<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  std::thread sender([&] { send_result = full.Send(2); });

  // Close both once the threads are (or will be) blocked; either way the
  // outcome is fixed: receivers see the end, blocked senders fail.
  hand.Close();
  full.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(send_result);
  EXPECT_FALSE(full.Send(3));
  EXPECT_FALSE(full.TrySend(3));
  EXPECT_EQ(full.Receive(), 1) << "buffered items survive close";
  EXPECT_EQ(full.Receive(), std::nullopt);
  EXPECT_EQ(full.TryReceive(), std::nullopt);
  full.Close();  // harmless
  EXPECT_TRUE(full.IsClosed());
}

TEST(Select, TimeoutWhenNothingReady) {
  Queue<int> q;
  Signal s;
  std::optional<int> v;
  Select sel;
  sel.Receive(q, v);
  sel.Wait(s);
  sel.Timeout(20ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sel.Run(), Select::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_FALSE(v);

  Select poll;
  poll.Receive(q, v);
  EXPECT_EQ(poll.Poll(), Select::kNone);
  // After the timed-out select is gone, the queue has no stale receiver.
  EXPECT_FALSE(q.TrySend(1));
}

TEST(Select, FiresTheReadyCase) {
  Queue<int> a(1), b(1);
  Signal s;
  ASSERT_TRUE(b.TrySend(5));
  std::optional<int> va, vb;
  Select sel;
  const int ca = sel.Receive(a, va);
  const int cb = sel.Receive(b, vb);
  sel.Wait(s);
  EXPECT_EQ(sel.Run(), cb);
  EXPECT_NE(ca, cb);
  EXPECT_TRUE(sel.Ok());
  EXPECT_EQ(vb, 5);
  EXPECT_FALSE(va);

  s.Close();
  Select sig;
  sig.Receive(a, va);
  const int cs = sig.Wait(s);
  EXPECT_EQ(sig.Run(), cs);

  a.Close();
  Select closed;
  const int cc = closed.Receive(a, va);
  EXPECT_EQ(closed.Run(), cc);
  EXPECT_FALSE(closed.Ok());
  EXPECT_FALSE(va);
}

TEST(Select, BlockedSelectIsWokenByEachKindOfPartner) {
  struct Partner {
    const char* name;
    std::function<void(Queue<int>&, Queue<int>&, Signal&)> act;
    int want_case;  // 0 receive, 1 send, 2 signal
    bool want_ok;
  };
  const std::vector<Partner> partners = {
      {"send to its receive case", [](Queue<int>& in, Queue<int>&, Signal&) { HandOverWhenWaiting(in, 3); }, 0, true},
      {"receive from its send case", [](Queue<int>&, Queue<int>& out, Signal&) { EXPECT_EQ(out.Receive(), 4); }, 1,
       true},
      {"close its signal", [](Queue<int>&, Queue<int>&, Signal& s) { s.Close(); }, 2, true},
      {"close its receive queue", [](Queue<int>& in, Queue<int>&, Signal&) { in.Close(); }, 0, false},
  };
  for (const auto& p : partners) {
    SCOPED_TRACE(p.name);
    Queue<int> in, out;
    Signal s;
    std::optional<int> v;
    Select sel;
    sel.Receive(in, v);
    sel.Send(out, 4);
    sel.Wait(s);
    std::thread partner([&] { p.act(in, out, s); });
    EXPECT_EQ(sel.Run(), p.want_case);
    EXPECT_EQ(sel.Ok(), p.want_ok);
    partner.join();
    if (p.want_case == 0 && p.want_ok) {
      EXPECT_EQ(v, 3);
    }
  }
}

TEST(Select, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4, kPerProducer = 500;
  Queue<int> hand, buffered(3);
  Signal stop;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> ts;
  for (int p = 0; p < kProducers; ++p) {
    ts.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) {
        Select sel;
        sel.Send(hand, i);
        sel.Send(buffered, i);
        ASSERT_GE(sel.Run(), 0);
        ASSERT_TRUE(sel.Ok());
      }
      (void)p;
    });
  }
  for (int c = 0; c < 3; ++c) {
    ts.emplace_back([&] {
      for (;;) {
        std::optional<int> a, b;
        Select sel;
        sel.Receive(hand, a);
        sel.Receive(buffered, b);
        const int quit = sel.Wait(stop);
        if (sel.Run() == quit) return;
        sum += a ? *a : *b;
        if (++count == kProducers * kPerProducer) stop.Close();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(count, kProducers * kPerProducer);
  EXPECT_EQ(sum, long{kProducers} * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(Select, ChoosesAtRandomAmongReadyCases) {
  Signal a, b;
  a.Close();
  b.Close();
  int fired[2] = {0, 0};
  for (int i = 0; i < 200; ++i) {
    Select sel;
    sel.Wait(a);
    sel.Wait(b);
    ++fired[sel.Poll()];
  }
  EXPECT_GT(fired[0], 0);
  EXPECT_GT(fired[1], 0);
}

// A value that counts the live copies of itself, of a size chosen to fit
// the Select's own room for cases or to go past it.
template <size_t N>
struct Counted {
  static inline int live = 0;
  int id = 0;
  char pad[N] = {};
  explicit Counted(int i) : id(i) { ++live; }
  Counted(const Counted& o) : id(o.id) { ++live; }
  Counted(Counted&& o) noexcept : id(o.id) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

// Sends on many queues at once, blocking or not, with small and large
// values and with more cases than a Select keeps inline: one case fires
// and hands over its own value, every other value stays unsent and is
// destroyed once with the Select, and a blocked Select is woken by the
// receiver of any of its queues.
template <size_t N>
void SendCasesOfSize(int cases, bool block) {
  using V = Counted<N>;
  std::vector<Queue<V>> qs;
  for (int i = 0; i < cases; ++i) qs.emplace_back(block ? 0 : 1);
  const int partner = cases - 1;  // the last case: past the inline ones when there are many
  std::thread receiver;
  std::optional<V> received;
  if (block) receiver = std::thread([&] { received = qs[partner].Receive(); });
  int fired = Select::kNone;
  {
    Select sel;
    for (int i = 0; i < cases; ++i) EXPECT_EQ(sel.Send(qs[i], V(i)), i);
    Signal never;
    EXPECT_EQ(sel.Wait(never), cases);
    fired = block ? sel.Run() : sel.Poll();
    EXPECT_TRUE(sel.Ok());
  }
  if (receiver.joinable()) receiver.join();
  ASSERT_GE(fired, 0);
  ASSERT_LT(fired, cases);
  if (block) {
    EXPECT_EQ(fired, partner);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->id, partner);
    EXPECT_EQ(V::live, 1);  // the received one
  } else {
    for (int i = 0; i < cases; ++i) EXPECT_EQ(qs[i].Len(), i == fired ? 1u : 0u) << i;
    auto got = qs[fired].TryReceive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, fired);
    EXPECT_EQ(V::live, 1);
  }
  received.reset();
}

TEST(Select, ManyCasesOfAnySizeFireOnceAndLetGoOfTheRest) {
  struct Row {
    int cases;
    bool block;
  };
  for (const Row& r : {Row{1, false}, Row{3, false}, Row{8, false}, Row{9, false}, Row{25, false}, Row{1, true},
                       Row{7, true}, Row{9, true}, Row{25, true}}) {
    SCOPED_TRACE(testing::Message() << r.cases << " cases, " << (r.block ? "blocking" : "polled"));
    SendCasesOfSize<4>(r.cases, r.block);
    EXPECT_EQ(Counted<4>::live, 0);
    SendCasesOfSize<200>(r.cases, r.block);  // one or two fit the room, the rest are on the heap
    EXPECT_EQ(Counted<200>::live, 0);
    SendCasesOfSize<1000>(r.cases, r.block);  // none fits
    EXPECT_EQ(Counted<1000>::live, 0);
  }
}

// Among more ready cases than are kept inline, each is chosen now and then.
TEST(Select, ChoosesAtRandomAmongManyReadyCases) {
  constexpr int kCases = 12;
  std::vector<Queue<int>> qs;
  for (int i = 0; i < kCases; ++i) {
    qs.emplace_back(1);
    ASSERT_TRUE(qs.back().TrySend(i));
  }
  std::vector<int> fired(kCases, 0);
  for (int round = 0; round < 2000; ++round) {
    Select sel;
    std::vector<std::optional<int>> outs(kCases);
    for (int i = 0; i < kCases; ++i) sel.Receive(qs[i], outs[i]);
    const int f = sel.Poll();
    ASSERT_GE(f, 0);
    ASSERT_TRUE(outs[f]);
    EXPECT_EQ(*outs[f], f);
    for (int i = 0; i < kCases; ++i) EXPECT_EQ(outs[i].has_value(), i == f);
    ++fired[f];
    ASSERT_TRUE(qs[f].TrySend(f));
  }
  for (int i = 0; i < kCases; ++i) EXPECT_GT(fired[i], 50) << "case " << i;
}

TEST(Select, NoCaseAndNoTimeoutIsAProgrammingError) {
  Select sel;
  EXPECT_THROW(sel.Run(), errors::Panic);
  Select t;
  t.Timeout(0ms);
  EXPECT_EQ(t.Run(), Select::kTimedOut);
}

TEST(Context, CancelReachesChildrenNotParents) {
  Context bg = Context::Background();
  bg.Cancel();  // does nothing
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());

  Context parent = bg.WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  Context other = parent.WithCancel();
  other.Cancel();
  EXPECT_TRUE(other.Err().Is(ErrCanceled()));
  EXPECT_FALSE(parent.Err()) << "cancelling a child leaves the parent";

  std::thread waiter([&] { grandchild.Done().Wait(); });
  parent.Cancel();
  waiter.join();
  for (const Context& c : {parent, child, grandchild}) {
    EXPECT_TRUE(c.Done().IsClosed());
    EXPECT_TRUE(c.Err().Is(ErrCanceled()));
    EXPECT_EQ(c.Err().Text(), "context canceled");
  }
  Context late = parent.WithCancel();
  EXPECT_TRUE(late.Done().IsClosed()) << "a child of a cancelled parent starts cancelled";
  parent.Cancel();
  EXPECT_TRUE(parent.Err().Is(ErrCanceled()));
}

// Children made while the parent is being cancelled all end up cancelled.
TEST(Context, CancelRacingWithNewChildren) {
  for (int round = 0; round < 20; ++round) {
    Context parent = Context::Background().WithCancel();
    std::vector<std::vector<Context>> made(3);
    std::vector<std::thread> ts;
    for (auto& list : made) {
      ts.emplace_back([&parent, &list] {
        for (int i = 0; i < 50; ++i) list.push_back(parent.WithCancel());
      });
    }
    parent.Cancel();
    for (auto& t : ts) t.join();
    for (const auto& list : made)
      for (const auto& c : list) ASSERT_TRUE(c.Done().IsClosed());
  }
}

TEST(Context, DeadlineExceeded) {
  Context ctx = Context::Background().WithTimeout(10ms);
  Context child = ctx.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline()) << "the parent's earlier deadline holds";
  Select sel;
  sel.Wait(child.Done());
  EXPECT_EQ(sel.Run(), 0);
  EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded()));
  EXPECT_EQ(ctx.Err().Text(), "context deadline exceeded");
  ctx.Cancel();
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded())) << "the first error stays";

  Context past = Context::Background().WithDeadline(std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(past.Done().IsClosed());
  EXPECT_TRUE(past.Err().Is(ErrDeadlineExceeded()));
}

TEST(Timer, FiresRearmsAndStops) {
  Queue<int> fired(8);
  Timer t([&] { fired.TrySend(1); });
  EXPECT_FALSE(t.Stop()) << "a new timer is not armed";
  EXPECT_FALSE(t.Reset(1ms));
  EXPECT_EQ(fired.Receive(), 1);
  EXPECT_FALSE(t.Stop()) << "already fired";
  EXPECT_FALSE(t.Reset(1h));
  EXPECT_TRUE(t.Reset(1h));
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(fired.TryReceive(), std::nullopt);
}

TEST(Ticker, TicksUntilStopped) {
  Ticker ticker(2ms);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ticker.C().Receive());
  ticker.Stop();
  ticker.C().TryReceive();  // one tick may have been queued before Stop
  Select sel;
  std::optional<Timer::Clock::time_point> tick;
  sel.Receive(ticker.C(), tick);
  sel.Timeout(10ms);
  EXPECT_EQ(sel.Run(), Select::kTimedOut);
}

// Get reads what Store kept, the one value whichever racer stored first;
// a copy and an assignment carry it, and an assignment replaces it.
TEST(OnceValue, GetSeesTheOneStoredValueThroughRacesCopiesAndAssignment) {
  OnceValue<std::string> v;
  EXPECT_EQ(v.Get(), nullptr);
  std::vector<std::thread> racers;
  std::vector<const std::string*> stored(8), seen(8);
  for (size_t i = 0; i < 8; ++i) {
    racers.emplace_back([&, i] {
      stored[i] = v.Store(std::string(40, static_cast<char>('a' + i))).get();
      seen[i] = v.Get();
    });
  }
  for (auto& t : racers) t.join();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(stored[i], v.Get());
    EXPECT_EQ(seen[i], v.Get());
  }
  EXPECT_EQ(v.Get(), v.Load().get());
  OnceValue<std::string> copy = v;
  EXPECT_EQ(copy.Get(), v.Get());
  OnceValue<std::string> other;
  other.Store("other");
  copy = other;
  EXPECT_EQ(*copy.Get(), "other");
  copy = OnceValue<std::string>();
  EXPECT_EQ(copy.Get(), nullptr);
}

}  // namespace
}  // namespace zyx::sync
