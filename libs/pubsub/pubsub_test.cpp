/*
 * Tests the pub/sub server through its public calls, with queries parsed from text. Most cases
 * share a fixture that starts a fresh server before the test body and stops it afterwards; the two
 * plain cases build their own, so they can issue commands before anything takes them. Messages and
 * cancellations come from a loop that runs beside the test thread, so a test blocks in Receive or
 * Cancelled().Wait(), or sends a later Publish as a barrier, before it checks what has arrived.
 * Two helpers replace the logger and the query where a test has to see errors or count
 * evaluations.
 */
#include "libs/pubsub/pubsub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/log/logger.h"
#include "libs/pubsub/query/query.h"

namespace zyx::pubsub {
namespace {

using query::MustParse;

sync::Context Bg() { return sync::Context::Background(); }

// Records every log line.
class CaptureLogger final : public log::LoggerImpl {
 public:
  struct Line {
    std::string msg;
    std::vector<log::Value> items;
  };
  void Debug(std::string_view, log::Items) const override {}
  void Info(std::string_view, log::Items) const override {}
  // Keeps errors only; the other two levels are dropped. Message and items are copied into the
  // line, since the arguments need not outlive the call, and the lock covers a loop that logs
  // while the test reads Lines().
  void Error(std::string_view msg, log::Items items) const override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back({std::string(msg), std::vector<log::Value>(items.begin(), items.end())});
  }
  log::Logger With(log::Items) const override { return log::Logger(self_.lock()); }
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  // Sets the self pointer that With hands out, so loggers derived from this one append to the same
  // lines. It is weak because an object that owned itself would never be freed.
  static std::shared_ptr<CaptureLogger> Make() {
    auto p = std::make_shared<CaptureLogger>();
    p->self_ = p;
    return p;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<Line> lines_;
  std::weak_ptr<CaptureLogger> self_;
};

// A query that counts how often it is asked.
class CountingQuery final : public Query {
 public:
  explicit CountingQuery(std::string text) : text_(std::move(text)) {}
  // Matches everything, so the count alone shows how often the server asked. It is atomic because
  // the loop counts while the test thread reads.
  errors::Result<bool> Matches(const Events&) const override {
    ++calls;
    return true;
  }
  std::string String() const override { return text_; }
  mutable std::atomic<int> calls{0};

 private:
  std::string text_;
};

class ServerTest : public ::testing::Test {
 protected:
  // Server calls return an error that tests true when set, so ASSERT_FALSE and EXPECT_FALSE around
  // them mean success.
  void SetUp() override { ASSERT_FALSE(s->Start()); }
  void TearDown() override {
    if (s->IsRunning()) {
      EXPECT_FALSE(s->Stop());
    }
  }
  SubscriptionPtr Sub(const std::string& client, const std::string& q, int capacity = 1) {
    auto r = s->Subscribe(Bg(), client, MustParse(q), capacity);
    EXPECT_TRUE(r.ok()) << r.err.Text();
    return r.value;
  }
  static int Data(const Message& m) { return std::any_cast<int>(m.Data()); }

  std::unique_ptr<Server> s = NewServer();
};

TEST_F(ServerTest, DeliversMatchingMessagesInOrder) {
  // Both comparisons are strict, so height 5 goes to neither: this one gets 6 to 9, the other 0 to
  // 4. Capacity 10 exceeds either count, so no subscriber is dropped while nothing reads.
  auto sub = Sub("c", "tx.height > 5", 10);
  auto other = Sub("d", "tx.height < 5", 10);
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(s->PublishWithEvents(Bg(), i, {{"tx.height", {std::to_string(i)}}}));
  }
  for (int want = 6; want < 10; ++want) {
    auto m = sub->Out().Receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(Data(*m), want);
    EXPECT_EQ(m->Events().at("tx.height"), std::vector<std::string>{std::to_string(want)});
  }
  for (int want = 0; want < 5; ++want) EXPECT_EQ(Data(*other->Out().Receive()), want);
  EXPECT_EQ(s->String(), "PubSub");
}

TEST_F(ServerTest, CapacityBelowOneIsFatal) {
  for (int capacity : {0, -1}) {
    try {
      static_cast<void>(s->Subscribe(Bg(), "c", MustParse("a = 1"), capacity));  // throws
      ADD_FAILURE() << "no panic for " << capacity;
    } catch (const errors::Panic& p) {
      EXPECT_STREQ(p.what(), "Negative or zero capacity. Use SubscribeUnbuffered if you want an unbuffered channel");
    }
  }
  EXPECT_EQ(s->NumClients(), 0);
  EXPECT_EQ(Sub("c", "a = 1")->Out().Capacity(), 1u);
  EXPECT_EQ(s->SubscribeUnbuffered(Bg(), "c", MustParse("a = 2")).value->Out().Capacity(), 0u);
}

TEST_F(ServerTest, DuplicateSubscription) {
  Sub("c", "a=5");
  auto again = s->Subscribe(Bg(), "c", MustParse("a=5"));
  EXPECT_TRUE(again.err.Is(ErrAlreadySubscribed()));
  EXPECT_EQ(again.err.Text(), "already subscribed");
  EXPECT_TRUE(again.err.HasStack());
  EXPECT_FALSE(again.value);
  // Texts, not meanings, tell queries apart; other clients are independent.
  Sub("c", "a = 5");
  Sub("d", "a=5");
  // Client c now holds "a=5" and "a = 5", which counts as two, while the refused duplicate adds
  // nothing.
  EXPECT_EQ(s->NumClientSubscriptions("c"), 2);
  EXPECT_EQ(s->NumClients(), 2);
  EXPECT_EQ(s->NumClientSubscriptions("nobody"), 0);
}

TEST_F(ServerTest, FullQueueDropsTheSubscriber) {
  auto sub = Sub("c", "a EXISTS", 1);
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 1, {{"a", {"x"}}}));
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 2, {{"a", {"x"}}}));
  // Publish can return before its message is delivered, so the test waits for the cancellation.
  // Message 1 filled the only slot and message 2 found no room.
  sub->Cancelled().Wait();
  EXPECT_TRUE(sub->Err().Is(ErrOutOfCapacity()));
  EXPECT_FALSE(sub->Err().HasStack());
  // The first message is still there, and nothing after it.
  auto m = sub->Out().TryReceive();
  ASSERT_TRUE(m);
  EXPECT_EQ(Data(*m), 1);
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 3, {{"a", {"x"}}}));
  // The command queue has no buffer by default, so this call returns only after the loop has come
  // back for it, done with the one before. Having no events, it reaches no subscriber and cannot
  // disturb the check below.
  ASSERT_FALSE(s->Publish(Bg(), 0));  // the loop has finished with 3
  EXPECT_FALSE(sub->Out().TryReceive());
  // The client still holds the text until it unsubscribes.
  EXPECT_EQ(s->NumClients(), 1);
  EXPECT_EQ(s->NumClientSubscriptions("c"), 1);
  EXPECT_TRUE(s->Subscribe(Bg(), "c", MustParse("a EXISTS")).err.Is(ErrAlreadySubscribed()));
  EXPECT_FALSE(s->Unsubscribe(Bg(), "c", *MustParse("a EXISTS")));
  EXPECT_EQ(s->NumClients(), 0);
  Sub("c", "a EXISTS");
}

TEST_F(ServerTest, PublishWithoutEventsReachesNoOne) {
  auto sub = Sub("c", "x EXISTS", 5);
  ASSERT_FALSE(s->Publish(Bg(), 1));
  // EXISTS looks at the key alone, so an empty value list is enough. The publication without
  // events came first; receiving 2 with nothing left behind shows that it was never queued.
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 2, {{"x", {}}}));
  auto m = sub->Out().Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(Data(*m), 2);
  EXPECT_EQ(sub->Out().Len(), 0u);
}

TEST_F(ServerTest, Unsubscribe) {
  auto a = Sub("c", "a = 1");
  auto b = Sub("c", "b = 1");
  auto other = Sub("d", "a = 1");
  ASSERT_FALSE(s->Unsubscribe(Bg(), "c", *MustParse("a = 1")));
  a->Cancelled().Wait();
  EXPECT_TRUE(a->Err().Is(ErrUnsubscribed()));
  EXPECT_EQ(a->Err().Text(), "client unsubscribed");
  auto twice = s->Unsubscribe(Bg(), "c", *MustParse("a = 1"));
  EXPECT_TRUE(twice.Is(ErrSubscriptionNotFound()));
  EXPECT_EQ(twice.Text(), "subscription not found");
  EXPECT_EQ(s->NumClientSubscriptions("c"), 1);

  // The other client's subscription to the same text still gets messages.
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 7, {{"a", {"1"}}}));
  EXPECT_EQ(Data(*other->Out().Receive()), 7);

  ASSERT_FALSE(s->UnsubscribeAll(Bg(), "c"));
  b->Cancelled().Wait();
  EXPECT_TRUE(b->Err().Is(ErrUnsubscribed()));
  EXPECT_EQ(s->NumClients(), 1);
  EXPECT_TRUE(s->UnsubscribeAll(Bg(), "c").Is(ErrSubscriptionNotFound()));
  EXPECT_TRUE(s->UnsubscribeAll(Bg(), "nobody").Is(ErrSubscriptionNotFound()));
  EXPECT_FALSE(other->Cancelled().IsClosed());
}

TEST_F(ServerTest, StopCancelsEverySubscription) {
  std::vector<SubscriptionPtr> subs = {Sub("c", "a = 1"), Sub("c", "b = 1"), Sub("d", "a = 1")};
  ASSERT_FALSE(s->Stop());
  for (const auto& sub : subs) {
    // No wait is needed, as Stop returns with the subscriptions already cancelled. Err stays
    // unset, which tells a stop from an unsubscribe or a full queue.
    EXPECT_TRUE(sub->Cancelled().IsClosed());
    EXPECT_FALSE(sub->Err());
  }
  auto after = s->Subscribe(Bg(), "e", MustParse("a = 1"));
  EXPECT_TRUE(after.err.Is(ErrServerStopped()));
  EXPECT_FALSE(after.value);
  EXPECT_TRUE(s->SubscribeUnbuffered(Bg(), "e", MustParse("a = 1")).err.Is(ErrServerStopped()));
  EXPECT_EQ(s->NumClientSubscriptions("e"), 0);
  // After a stop the subscribe calls report ErrServerStopped, while publishing and unsubscribing
  // succeed and the client count does not change.
  EXPECT_FALSE(s->Publish(Bg(), 1));
  EXPECT_FALSE(s->Unsubscribe(Bg(), "c", *MustParse("a = 1")));
  EXPECT_FALSE(s->UnsubscribeAll(Bg(), "d"));
  // The client records survive the stop.
  EXPECT_EQ(s->NumClients(), 2);

  // A reset server starts again with empty delivery state.
  ASSERT_FALSE(s->Reset());
  ASSERT_FALSE(s->Start());
  auto fresh = Sub("e", "a = 1");
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 5, {{"a", {"1"}}}));
  EXPECT_EQ(Data(*fresh->Out().Receive()), 5);
}

TEST(Server, ContextDoneBeforeTheLoopTakesTheCommand) {
  // Not started: with the default queue nothing takes a command.
  auto s = NewServer();
  auto ctx = Bg().WithCancel();
  ctx.Cancel();
  // With no loop running and no buffer the command can never be handed over, so the context is the
  // only way out of the call.
  auto sub = s->Subscribe(ctx, "c", MustParse("a = 1"));
  EXPECT_TRUE(sub.err.Is(sync::ErrCanceled()));
  EXPECT_FALSE(sub.value);
  // The reservation is gone: the client is not counted.
  EXPECT_EQ(s->NumClients(), 0);
  auto timed = Bg().WithTimeout(std::chrono::milliseconds(1));
  EXPECT_TRUE(s->SubscribeUnbuffered(timed, "c", MustParse("a = 1")).err.Is(sync::ErrDeadlineExceeded()));
  EXPECT_TRUE(s->Publish(ctx, 1).Is(sync::ErrCanceled()));
  EXPECT_EQ(s->NumClients(), 0);
}

TEST(Server, BufferCapacityOption) {
  struct Case {
    int option;
    int want;
  };
  for (const Case& c : {Case{10, 10}, Case{1, 1}, Case{0, 0}, Case{-3, 0}}) {
    EXPECT_EQ(NewServer({BufferCapacity(c.option)})->BufferCapacity(), c.want) << c.option;
  }
  EXPECT_EQ(NewServer()->BufferCapacity(), 0);
  // A buffered command queue takes publications before the loop runs;
  // they are delivered in order once it starts.
  auto s = NewServer({BufferCapacity(3)});
  // Three slots hold exactly the subscribe and the two publications below. A fourth command before
  // Start would block forever, since Background is never cancelled.
  auto sub = s->Subscribe(Bg(), "c", MustParse("a EXISTS"), 5);
  ASSERT_TRUE(sub.ok());
  EXPECT_FALSE(s->PublishWithEvents(Bg(), 1, {{"a", {}}}));
  EXPECT_FALSE(s->PublishWithEvents(Bg(), 2, {{"a", {}}}));
  ASSERT_FALSE(s->Start());
  EXPECT_EQ(std::any_cast<int>(sub.value->Out().Receive()->Data()), 1);
  EXPECT_EQ(std::any_cast<int>(sub.value->Out().Receive()->Data()), 2);
  EXPECT_FALSE(s->Stop());
}

TEST_F(ServerTest, UnbufferedSubscriberTakesEachMessage) {
  auto sub = s->SubscribeUnbuffered(Bg(), "c", MustParse("a EXISTS"));
  ASSERT_TRUE(sub.ok());
  // Publishing needs its own thread. The loop holds message 0 until someone receives it, so
  // further publishing from the test thread would wait for the loop while the loop waited for that
  // same thread.
  std::thread publisher([&] {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(s->PublishWithEvents(Bg(), i, {{"a", {}}}));
  });
  for (int want = 0; want < 3; ++want) EXPECT_EQ(Data(*sub.value->Out().Receive()), want);
  publisher.join();
}

TEST_F(ServerTest, OneMatchPerDistinctText) {
  auto q1 = std::make_shared<CountingQuery>("q");
  auto q2 = std::make_shared<CountingQuery>("q");
  ASSERT_TRUE(s->Subscribe(Bg(), "c", q1, 5).ok());
  auto second = s->Subscribe(Bg(), "d", q2, 5);
  ASSERT_TRUE(second.ok());
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 1, {{"k", {}}}));
  EXPECT_EQ(Data(*second.value->Out().Receive()), 1);
  // Both subscriptions share the query registered first under the text.
  EXPECT_EQ(q1->calls.load(), 1);
  EXPECT_EQ(q2->calls.load(), 0);
}

TEST_F(ServerTest, FailedMatchIsLoggedAndOthersStillReceive) {
  auto logs = CaptureLogger::Make();
  // The fixture has started the server already, so it is stopped and reset to swap the logger
  // while no loop runs.
  EXPECT_FALSE(s->Stop());
  ASSERT_FALSE(s->Reset());
  s->SetLogger(log::Logger(logs));
  ASSERT_FALSE(s->Start());

  auto failing = Sub("bad", "h = 5");
  std::vector<SubscriptionPtr> receivers;
  // The blanks make 20 different texts of one meaning: "o= 1", "o = 1", "o  = 1" and so on. With
  // so many, a loop that gave up at the failing text would very likely leave some without the
  // message.
  for (int i = 0; i < 20; ++i) receivers.push_back(Sub("c", "o" + std::string(i, ' ') + "= 1"));
  ASSERT_FALSE(s->PublishWithEvents(Bg(), 9, {{"h", {"abc"}}, {"o", {"1"}}}));
  ASSERT_FALSE(s->Publish(Bg(), 0));  // the loop is done with the first message
  // Every other text received it, whichever order the texts were visited in.
  for (const auto& r : receivers) {
    auto m = r->Out().TryReceive();
    ASSERT_TRUE(m);
    EXPECT_EQ(Data(*m), 9);
  }
  EXPECT_EQ(failing->Out().Len(), 0u);
  EXPECT_FALSE(failing->Cancelled().IsClosed());

  const auto lines = logs->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].msg, "Error querying for events");
  ASSERT_EQ(lines[0].items.size(), 2u);
  EXPECT_EQ(lines[0].items[0].text(), "err");
  const std::string err = lines[0].items[1].error().Text();
  // The gap after "value" is the empty number run that "abc" reduces to. Only the start is
  // compared, as the cause follows it.
  EXPECT_TRUE(err.starts_with(
      "failed to match against query h = 5: failed to convert value  from event attribute "
      "to int64: "))
      << err;
}

TEST_F(ServerTest, ConcurrentSubscribesOfOneTextHaveOneWinner) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const std::string client = "c" + std::to_string(round);
    std::vector<errors::Result<SubscriptionPtr>> results(kThreads);
    std::vector<std::thread> ts;
    sync::Signal go;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        go.Wait();
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed;
        // the joins come before any read.
        results[t] = s->Subscribe(Bg(), client, MustParse("a = 1"));
      });
    }
    go.Close();
    for (auto& t : ts) t.join();
    SubscriptionPtr winner;
    int wins = 0;
    for (const auto& r : results) {
      if (r.ok()) {
        ++wins;
        winner = r.value;
      } else {
        EXPECT_TRUE(r.err.Is(ErrAlreadySubscribed()));
      }
    }
    ASSERT_EQ(wins, 1);
    EXPECT_EQ(s->NumClientSubscriptions(client), 1);
    ASSERT_FALSE(s->UnsubscribeAll(Bg(), client));
    winner->Cancelled().Wait();
    EXPECT_TRUE(winner->Err().Is(ErrUnsubscribed()));
    EXPECT_EQ(s->NumClientSubscriptions(client), 0);
  }
  EXPECT_EQ(s->NumClients(), 0);
}

TEST_F(ServerTest, ConcurrentPublishersAndSubscribers) {
  // Many threads at once: each subscriber sees its publisher's messages in
  // publication order.
  constexpr int kPairs = 4;
  constexpr int kMessages = 50;
  std::vector<std::thread> ts;
  for (int p = 0; p < kPairs; ++p) {
    // The thread publishes all 50 messages before it reads one, so the queue must hold 50; with
    // less room the subscriber could be dropped. Subscribing before the thread starts keeps the
    // first message from being missed.
    auto sub = Sub("c" + std::to_string(p), "p = " + std::to_string(p), kMessages);
    // p and sub are captured by value because they end with the iteration while the thread runs
    // on.
    ts.emplace_back([&, p, sub] {
      for (int i = 0; i < kMessages; ++i) {
        EXPECT_FALSE(s->PublishWithEvents(Bg(), i, {{"p", {std::to_string(p)}}}));
        (void)s->NumClients();
      }
      for (int i = 0; i < kMessages; ++i) EXPECT_EQ(Data(*sub->Out().Receive()), i);
    });
  }
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace zyx::pubsub
