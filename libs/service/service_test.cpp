/*
 * Drives BaseService through its states and checks the returned error, the log line and the hook
 * counts at each step. Counting stands in for an ordinary service and Looping for one whose
 * OnStart blocks until OnStop. Log text is captured in a BufWriter under a fixed clock, so whole
 * lines can be compared. The threaded tests join their threads before reading the counters.
 */
#include "libs/service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "libs/log/cv_logger.h"

namespace zyx::service {
namespace {

// Collects log output in memory. Take hands the text over and empties the buffer, so each check
// sees just the lines written since the previous Take.
class BufWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view b) override {
    std::lock_guard<std::mutex> l(mu);
    out.append(b);
    return {};
  }
  std::string Take() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(out, {});
  }
  std::mutex mu;
  std::string out;
};

// A constant clock makes the time stamp in a log line predictable.
log::LocalTime Fixed() { return {2026, 12, 14, 18, 40, 5, 123}; }

// Counts hook calls in plain ints, so a test with several threads must join them before it reads a
// counter.
class Counting : public BaseService {
 public:
  explicit Counting(log::Logger l, std::string name = "PubSub") : BaseService(std::move(l), std::move(name)) {}
  errors::Error OnStart() override {
    ++starts;
    return fail_start ? errors::Error::New("cannot start") : errors::Error();
  }
  void OnStop() override { ++stops; }
  errors::Error OnReset() override {
    ++resets;
    return {};
  }
  int starts = 0, stops = 0, resets = 0;
  bool fail_start = false;
};

TEST(BaseService, StartLogsInfoLineWithImpl) {
  auto w = std::make_shared<BufWriter>();
  Counting s(log::NewCVLogger(w, Fixed));
  ASSERT_FALSE(s.Start());
  // The message is padded to 44 columns before the pairs: "Starting PubSub" has 15 characters,
  // hence the 29 spaces.
  EXPECT_EQ(w->Take(), "I[2026-12-14|18:40:05.123] Starting PubSub" + std::string(29, ' ') + " impl=PubSub\n");
}

TEST(BaseService, StateTable) {
  auto w = std::make_shared<BufWriter>();
  Counting s(log::NewCVLogger(w, Fixed), "Svc");
  auto msg = [&] {
    std::string line = w->Take();
    // "<letter>:<message>" of a line ending in the impl pair.
    size_t end = line.find(" impl=" + s.String() + "\n");
    // A line of another shape comes back whole, so the failed comparison shows it.
    if (line.size() < 28 || end == std::string::npos) return line;
    // The level letter, the bracketed time and a space take 27 characters, so the message starts
    // at index 27.
    std::string m = line.substr(27, end - 27);
    // Drops the padding that fills up short messages.
    m.erase(m.find_last_not_of(' ') + 1);
    return line.substr(0, 1) + ":" + m;
  };

  // new
  EXPECT_TRUE(s.Stop().SameAs(ErrNotStarted()));
  EXPECT_EQ(msg(), "E:Not stopping Svc -- have not been started yet");
  auto r = s.Reset();
  EXPECT_EQ(r.Text(), "can't reset running Svc");
  EXPECT_EQ(msg(), "D:Can't reset Svc. Not stopped");
  EXPECT_FALSE(s.IsRunning());

  // a failing OnStart leaves it startable
  s.fail_start = true;
  EXPECT_EQ(s.Start().Text(), "cannot start");
  EXPECT_FALSE(s.IsRunning());
  s.fail_start = false;
  // Discards the lines of the failed start, since msg expects a single line in the buffer.
  w->Take();

  // running
  ASSERT_FALSE(s.Start());
  // The failed start counts too, because its hook ran.
  EXPECT_EQ(s.starts, 2);
  EXPECT_TRUE(s.IsRunning());
  EXPECT_EQ(msg(), "I:Starting Svc");
  EXPECT_TRUE(s.Start().SameAs(ErrAlreadyStarted()));
  EXPECT_EQ(msg(), "D:Not starting Svc -- already started");
  EXPECT_EQ(s.Reset().Text(), "can't reset running Svc");
  w->Take();

  // stopped
  sync::Signal quit = s.Quit();
  EXPECT_FALSE(quit.IsClosed());
  ASSERT_FALSE(s.Stop());
  EXPECT_EQ(msg(), "I:Stopping Svc");
  EXPECT_TRUE(quit.IsClosed());
  s.Wait();  // returns at once
  EXPECT_FALSE(s.IsRunning());
  EXPECT_TRUE(s.Stop().SameAs(ErrAlreadyStopped()));
  EXPECT_EQ(msg(), "D:Stopping Svc (ignoring: already stopped)");
  EXPECT_TRUE(s.Start().SameAs(ErrAlreadyStopped()));
  EXPECT_EQ(msg(), "E:Not starting Svc -- already stopped");
  EXPECT_FALSE(s.IsRunning());
  // The refused second Stop did not reach the hook.
  EXPECT_EQ(s.stops, 1);

  // reset: new again, with a new open quit signal
  ASSERT_FALSE(s.Reset());
  EXPECT_EQ(s.resets, 1);
  EXPECT_FALSE(s.Quit().IsClosed());
  // Reset installs a different signal; the old copy stays with the cycle that ended.
  EXPECT_FALSE(s.Quit() == quit);
  ASSERT_FALSE(s.Start());
  EXPECT_TRUE(s.IsRunning());
  ASSERT_FALSE(s.Stop());
  EXPECT_EQ(s.stops, 2);
}

TEST(BaseService, DefaultResetIsFatal) {
  BaseService s(log::NewNopLogger(), "Plain");
  ASSERT_FALSE(s.Start());
  ASSERT_FALSE(s.Stop());
  // Catching by hand gives access to the message as well as the type.
  try {
    (void)s.Reset();
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "The service cannot be reset");
  }
}

// OnStart that runs until the service stops, as a connection's write loop.
class Looping : public BaseService {
 public:
  Looping() : BaseService(log::NewNopLogger(), "Loop") {}
  errors::Error OnStart() override {
    // Tells the test that OnStart is running, so the calls that follow surely meet it halfway.
    entered.Close();
    stop_seen_.Wait();
    return {};
  }
  void OnStop() override { stop_seen_.Close(); }
  sync::Signal entered;

 private:
  sync::Signal stop_seen_;
};

TEST(BaseService, StopDuringLongOnStartReturnsAtOnce) {
  Looping s;
  std::thread starter([&] { EXPECT_FALSE(s.Start()); });
  s.entered.Wait();
  // started_ is set before the hook runs, so a second Start is refused even while the first has
  // not returned.
  EXPECT_TRUE(s.Start().SameAs(ErrAlreadyStarted()));
  EXPECT_FALSE(s.Stop());  // would hang if Stop waited for OnStart
  EXPECT_TRUE(s.Quit().IsClosed());
  starter.join();
  EXPECT_FALSE(s.IsRunning());
}

// Eight threads race for each transition, and one of them may win it.
TEST(BaseService, ConcurrentStartsAndStopsRunHooksOnce) {
  Counting s(log::NewNopLogger());
  std::atomic<int> start_ok{0}, stop_ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      if (!s.Start()) ++start_ok;
    });
  }
  // All starts finish before the first stop, so no Stop can fail for want of a started service.
  for (auto& t : ts) t.join();
  ts.clear();
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      if (!s.Stop()) ++stop_ok;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(start_ok.load(), 1);
  EXPECT_EQ(stop_ok.load(), 1);
  EXPECT_EQ(s.stops, 1);
}

}  // namespace
}  // namespace zyx::service
