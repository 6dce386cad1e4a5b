#include "chain/gateway/ethereum/rpc/pubsub/event_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "libs/sync/signal.h"

namespace zyx::chain::gateway::ethereum::rpc::pubsub {
namespace {

using namespace std::chrono_literals;

Event Ev(const std::string& q) {
  Event e;
  e.Query = q;
  return e;
}

// Receives within a bound; nullopt when nothing came (or the channel closed).
std::optional<Event> ReceiveWithin(const sync::Queue<Event>& q, std::chrono::nanoseconds limit = 10s) {
  std::optional<Event> out;
  sync::Select sel;
  sel.Receive(q, out);
  sel.Timeout(limit);
  sel.Run();
  return out;
}

// Sends on a capacity-0 source once the publishing thread takes it.
void Feed(const sync::Queue<Event>& source, const std::string& q) { ASSERT_TRUE(source.Send(Ev(q))); }

// A reader on its own thread, blocked on one receive.
struct Reader {
  explicit Reader(const sync::Queue<Event>& q)
      : thread([this, q] {
          got = ReceiveWithin(q);
          done.Close();
        }) {}
  ~Reader() { thread.join(); }
  std::optional<Event> got;
  sync::Signal done;
  std::thread thread;
};

// Feeds `q` until the reader took one: events delivered before it blocked
// are missed, as the bus promises.
void FeedUntilRead(const sync::Queue<Event>& source, const std::string& q, Reader& r) {
  while (!r.done.IsClosed()) {
    Feed(source, q);
    r.done.WaitFor(1ms);
  }
}

TEST(EventBus, TopicsAndRegistrationErrors) {
  auto bus = NewEventBus();
  EXPECT_TRUE(bus->Topics().empty());
  sync::Queue<Event> a, b, c;
  ASSERT_FALSE(bus->AddTopic("a", a));
  ASSERT_FALSE(bus->AddTopic("b", b));
  auto names = bus->Topics();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(bus->AddTopic("a", c).Text(), "topic already registered");
  auto first = bus->Subscribe("a");
  ASSERT_FALSE(first.err);
  {
    // The first source stays in force.
    Reader r(first.value.Ch);
    FeedUntilRead(a, "from-a", r);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.got->Query, "from-a");
  }

  auto none = bus->Subscribe("zzz");
  EXPECT_EQ(none.err.Text(), "topic not found: zzz");

  bus->RemoveTopic("a");
  EXPECT_EQ(bus->Subscribe("a").err.Text(), "topic not found: a");
  EXPECT_FALSE(bus->AddTopic("a", c));
  a.Close();
  b.Close();
  c.Close();
}

TEST(EventBus, NoSubscribersDiscards) {
  auto bus = NewEventBus();
  sync::Queue<Event> src;
  ASSERT_FALSE(bus->AddTopic("t", src));
  for (int i = 0; i < 3; ++i) Feed(src, "x");  // each is taken and dropped
  src.Close();
}

TEST(EventBus, WaitingVersusBusyChannelSubscribers) {
  auto bus = NewEventBus();
  sync::Queue<Event> src;
  ASSERT_FALSE(bus->AddTopic("t", src));
  auto waiting = bus->Subscribe("t");
  auto busy = bus->Subscribe("t");
  ASSERT_FALSE(waiting.err);
  ASSERT_FALSE(busy.err);
  {
    // Only one reader waits: the busy subscriber misses every event.
    Reader r(waiting.value.Ch);
    FeedUntilRead(src, "one", r);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.got->Query, "one");
  }
  EXPECT_FALSE(busy.value.Ch.TryReceive());
  {
    // Later events still reach the formerly busy one once it waits. The
    // publisher may still be handing out the last "one" when the readers
    // start waiting; such a leftover is passed over.
    struct TwoReader {
      explicit TwoReader(const sync::Queue<Event>& q)
          : thread([this, q] {
              while (auto e = ReceiveWithin(q)) {
                if (e->Query == "two") {
                  got = e;
                  break;
                }
              }
              done.Close();
            }) {}
      ~TwoReader() { thread.join(); }
      std::optional<Event> got;
      sync::Signal done;
      std::thread thread;
    } ra(waiting.value.Ch), rb(busy.value.Ch);
    while (!ra.done.IsClosed() || !rb.done.IsClosed()) {
      Feed(src, "two");
      ra.done.WaitFor(1ms);
    }
    EXPECT_TRUE(ra.got.has_value());
    EXPECT_TRUE(rb.got.has_value());
  }
  src.Close();
}

TEST(EventBus, HandlerSubscribersSkipWhileBusy) {
  auto exec = std::make_shared<Executor>(2);
  auto bus = NewEventBus(exec);
  sync::Queue<Event> src;
  ASSERT_FALSE(bus->AddTopic("t", src));

  sync::Signal release, entered, closed;
  std::mutex mu;
  std::vector<std::string> seen;
  auto sub = bus->SubscribeFunc("t", Handler{[&](const EventPtr& e) {
                                               {
                                                 std::lock_guard<std::mutex> lk(mu);
                                                 seen.push_back(e->Query);
                                               }
                                               if (e->Query == "first") {
                                                 entered.Close();
                                                 release.Wait();
                                               }
                                             },
                                             [&] { closed.Close(); }});
  ASSERT_FALSE(sub.err);
  Feed(src, "first");
  ASSERT_TRUE(entered.WaitFor(10s));
  // The handler is still busy with "first". A send returns once the
  // publishing thread took the event; the next one proves it delivered.
  Feed(src, "skipped");
  Feed(src, "sync");
  release.Close();
  // Once idle again, later events reach it.
  for (;;) {
    Feed(src, "later");
    std::lock_guard<std::mutex> lk(mu);
    if (std::find(seen.begin(), seen.end(), "later") != seen.end()) break;
  }
  src.Close();
  ASSERT_TRUE(closed.WaitFor(10s));
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(seen.front(), "first");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "skipped"), 0);
}

TEST(EventBus, RemoveKeepsSubscribersUntilSourceCloses) {
  auto bus = NewEventBus();
  sync::Queue<Event> src;
  ASSERT_FALSE(bus->AddTopic("t", src));
  auto sub = bus->Subscribe("t");
  ASSERT_FALSE(sub.err);
  bus->RemoveTopic("t");
  EXPECT_TRUE(bus->Topics().empty());
  {
    Reader r(sub.value.Ch);
    FeedUntilRead(src, "after-remove", r);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.got->Query, "after-remove");
  }
  src.Close();
  // The publisher may still be handing out one more "after-remove" fed
  // while the reader finished; such a leftover is passed over, and then the
  // subscriber's channel ends.
  auto left = ReceiveWithin(sub.value.Ch);
  for (int i = 0; left && left->Query == "after-remove" && i < 100; ++i) left = ReceiveWithin(sub.value.Ch);
  EXPECT_FALSE(left);
  EXPECT_TRUE(sub.value.Ch.IsClosed());
}

TEST(EventBus, ReAddedNameKeepsItsOwnSubscribers) {
  auto bus = NewEventBus();
  sync::Queue<Event> old_src, new_src;
  ASSERT_FALSE(bus->AddTopic("t", old_src));
  auto old_sub = bus->Subscribe("t");
  bus->RemoveTopic("t");
  ASSERT_FALSE(bus->AddTopic("t", new_src));
  auto new_sub = bus->Subscribe("t");
  ASSERT_FALSE(old_sub.err);
  ASSERT_FALSE(new_sub.err);

  old_src.Close();  // ends only the old registration
  EXPECT_FALSE(ReceiveWithin(old_sub.value.Ch));
  EXPECT_TRUE(old_sub.value.Ch.IsClosed());
  // The new registration, its name and its subscriber live on.
  EXPECT_EQ(bus->Topics(), std::vector<std::string>{"t"});
  EXPECT_FALSE(new_sub.value.Ch.IsClosed());
  {
    Reader r(new_sub.value.Ch);
    FeedUntilRead(new_src, "new", r);
    ASSERT_TRUE(r.got);
  }
  new_src.Close();
}

TEST(EventBus, UnsubscribeClosesOnlyThatSubscriber) {
  auto bus = NewEventBus();
  sync::Queue<Event> src;
  ASSERT_FALSE(bus->AddTopic("t", src));
  auto a = bus->Subscribe("t");
  auto b = bus->Subscribe("t");
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  sync::Signal closed;
  auto h = bus->SubscribeFunc("t", Handler{nullptr, [&] { closed.Close(); }});
  ASSERT_FALSE(h.err);

  bus->Unsubscribe(a.value);
  bus->Unsubscribe(h.value);
  EXPECT_TRUE(a.value.Ch.IsClosed());
  EXPECT_TRUE(closed.WaitFor(10s));
  EXPECT_FALSE(b.value.Ch.IsClosed());
  bus->Unsubscribe(a.value);  // again: harmless
  src.Close();
  EXPECT_FALSE(ReceiveWithin(b.value.Ch));
  EXPECT_TRUE(b.value.Ch.IsClosed());
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::pubsub
