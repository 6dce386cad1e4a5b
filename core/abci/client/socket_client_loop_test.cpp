// Completions made on an event loop's thread: the loop watches the socket
// and its thread reads their answers (the receiving thread sleeps), with
// the same answers, errors and order as when the receiving thread reads
// them; a loop that stops hands the reading back.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/socket_client.h"
#include "core/abci/client/testutil_test.h"

namespace zyx::abci::client::loop_read_test {
namespace {

using testutil::CheckTx;
using testutil::Listener;
using testutil::RecordingLogger;
using testutil::ScriptedApp;
using testutil::WatchLoop;

class LoopRead : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<Listener> Listen() { return GetParam() == "unix" ? Listener::Unix() : Listener::TCP(); }
};

INSTANTIATE_TEST_SUITE_P(Transports, LoopRead, ::testing::Values("unix", "tcp"));

// A client as the node makes it (a loop's watch reaches it only so).
std::shared_ptr<SocketClient> StartLoopClient(const std::string& addr) {
  auto cli = std::static_pointer_cast<SocketClient>(NewSocketClient(addr, true));
  cli->SetLogger(RecordingLogger::Make()->Handle());
  EXPECT_FALSE(cli->Start()) << "start";
  return cli;
}

// The calling thread runs `loop`'s handlers until the end of the scope.
struct OnLoop {
  explicit OnLoop(WatchLoop& loop) { WatchLoop::Enter(&loop); }
  ~OnLoop() { WatchLoop::Enter(nullptr); }
};

uint64_t Seed() {
  if (const char* s = std::getenv("ZYX_TEST_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

types::RequestQuery Query(const std::string& data) {
  types::RequestQuery q;
  q.Data = std::vector<uint8_t>(data.begin(), data.end());
  return q;
}
bool AnsweredWith(const SyncResult<types::ResponseQuery>& res, const std::string& data) {
  return !res.err && res.value && res.value->Value &&
         std::string(res.value->Value->begin(), res.value->Value->end()) == data;
}

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Counts the completions that ran, and how.
struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, wrong = 0, off_loop = 0;
  void Add(bool ok, bool on_loop) {
    std::lock_guard lock(mu);
    ++done;
    wrong += ok ? 0 : 1;
    off_loop += on_loop ? 0 : 1;
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done >= n; });
  }
};

TEST_P(LoopRead, CompletionsMadeOnALoopAreAnsweredOnItsThread) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto cli = StartLoopClient(app.Addr());
  WatchLoop loop;
  loop.WaitStarted();
  const OnLoop on(loop);
  // The first answer may still be the receiving thread's (it may wait in
  // the socket already); from then on the loop reads.
  std::promise<bool> first;
  cli->QueryThen(
      Query("first"), [&](SyncResult<types::ResponseQuery> res) { first.set_value(AnsweredWith(res, "first")); });
  ASSERT_TRUE(first.get_future().get());
  Tally tally;
  constexpr int kCalls = 300;
  for (int i = 0; i < kCalls; ++i) {
    const std::string data = "q" + std::to_string(i);
    cli->QueryThen(Query(data), [&, data](SyncResult<types::ResponseQuery> res) {
      tally.Add(AnsweredWith(res, data), std::this_thread::get_id() == loop.Id());
    });
    // From one call in flight up to twelve.
    if (i % 12 == i / 25 % 12) tally.WaitFor(i + 1);
  }
  tally.WaitFor(kCalls);
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_EQ(tally.off_loop, 0);
  EXPECT_EQ(loop.Watched(), 1u) << "the socket is watched once";
  EXPECT_FALSE(cli->Error());
}

// Threads on the loop make completions while others make Sync and Async
// calls, in seeded orders, and the application writes its answers in
// pieces of seeded sizes (a frame in several reads, several in one): each
// call gets its own answer once, and each thread's requests reach the
// application in its order.
TEST_P(LoopRead, MixedCallsGetTheirOwnAnswersWhateverTheReadsSplit) {
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937_64 app_rng(seed);
  std::mutex order_mu;
  std::map<std::string, int> last_seen;  // by thread tag, the last index its requests reached the app with
  int out_of_order = 0;
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    if (const auto* q = std::get_if<types::Request_Query>(&req.value); q && q->Query && q->Query->Data) {
      const std::string data(q->Query->Data->begin(), q->Query->Data->end());
      const size_t dash = data.find('-');
      const std::string tag = data.substr(0, dash);
      const int index = std::stoi(data.substr(dash + 1));
      std::lock_guard lock(order_mu);
      auto [it, fresh] = last_seen.emplace(tag, index);
      if (!fresh && index <= it->second) ++out_of_order;
      it->second = index;
    }
    types::VectorWriter out;
    (void)types::WriteMessage(testutil::Answer(req), out);
    size_t at = 0;
    while (at < out.bytes.size()) {
      const size_t piece = std::min<size_t>(out.bytes.size() - at, 1 + app_rng() % 24);
      (void)conn.Write(std::span<const uint8_t>(out.bytes).subspan(at, piece));
      at += piece;
    }
    return true;
  });
  auto cli = StartLoopClient(app.Addr());
  WatchLoop loop;
  loop.WaitStarted();
  constexpr int kThreads = 6;
  const int rounds = testutil::kThreadSanitizer ? 25 : 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(seed + 1 + static_cast<uint64_t>(t));
      const bool on_loop = t % 3 != 2;  // four threads on the loop, two off it
      if (on_loop) WatchLoop::Enter(&loop);
      int index = 0;
      for (int r = 0; r < rounds; ++r) {
        const int in_flight = 1 + static_cast<int>(rng() % 6);
        Tally tally;
        int made = 0;
        for (int k = 0; k < in_flight; ++k) {
          const std::string data = "t" + std::to_string(t) + "-" + std::to_string(index++);
          const unsigned form = on_loop ? static_cast<unsigned>(rng() % 4) : 3 + static_cast<unsigned>(rng() % 2);
          switch (form) {
            case 0:
            case 1:
            case 2:
              ++made;
              cli->QueryThen(Query(data), [&tally, data](SyncResult<types::ResponseQuery> res) {
                tally.Add(AnsweredWith(res, data), true);
              });
              break;
            case 3:
              if (!AnsweredWith(cli->QuerySync(Query(data)), data)) ++wrong;
              break;
            default: {
              const auto rr = cli->CheckTxAsync(CheckTx(static_cast<uint8_t>(k + 1)));
              if (cli->FlushSync()) ++wrong;
              rr->Wait();
              const auto* res = rr->Response() ? PayloadOf<types::ResponseCheckTx>(*rr->Response()) : nullptr;
              if (res == nullptr || res->Code != static_cast<uint32_t>(k + 1)) ++wrong;
            }
          }
        }
        tally.WaitFor(made);
        std::lock_guard lock(tally.mu);
        if (tally.wrong != 0 || tally.done != made) ++wrong;
      }
      WatchLoop::Enter(nullptr);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_FALSE(cli->Error());
}

// The application ends while completions read by the loop wait: each runs
// once, the unanswered ones with the stream's end; a later call fails at
// once with it.
TEST_P(LoopRead, AnApplicationEndingFailsEachWaitingCompletionOnce) {
  constexpr size_t kAnswered = 20;  // frames: the first 10 queries, each with its Flush
  constexpr int kCalls = 40;
  std::atomic<size_t> frames{0};
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    const size_t n = ++frames;
    if (n <= kAnswered) return ScriptedApp::AnswerAll(req, conn);
    if (n < 2 * static_cast<size_t>(kCalls)) return true;  // silent until every call is out
    ::shutdown(conn.Fd(), SHUT_RDWR);
    return false;
  });
  auto cli = StartLoopClient(app.Addr());
  WatchLoop loop;
  const OnLoop on(loop);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> runs(kCalls, 0);
  int answered = 0, failed = 0, wrong = 0;
  for (int i = 0; i < kCalls; ++i) {
    const std::string data = std::to_string(i);
    cli->QueryThen(Query(data), [&, i, data](SyncResult<types::ResponseQuery> res) {
      std::lock_guard lock(mu);
      ++runs[i];
      if (AnsweredWith(res, data)) {
        ++answered;
      } else if (res.err.Is(errors::ErrEOF()) && !res.value) {
        ++failed;
      } else {
        ++wrong;
      }
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered + failed + wrong >= kCalls; });
    EXPECT_EQ(answered, static_cast<int>(kAnswered / 2));
    EXPECT_EQ(failed, kCalls - static_cast<int>(kAnswered / 2));
    EXPECT_EQ(wrong, 0);
  }
  std::optional<SyncResult<types::ResponseQuery>> late;
  cli->QueryThen({}, [&](SyncResult<types::ResponseQuery> res) { late = std::move(res); });
  ASSERT_TRUE(late.has_value()) << "a stopped client answers at once";
  EXPECT_TRUE(late->err.Is(errors::ErrEOF())) << late->err.Text();
  std::lock_guard lock(mu);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(runs[i], 1) << "call " << i;
}

// With nothing asked, what the application sends next stops the client as
// the receiving thread's idle read would: the loop reads it.
TEST_P(LoopRead, AnIdleWatchedClientStopsOnAnUnaskedResponseOrTheEnd) {
  struct Case {
    const char* name;
    bool close;  // the application closes rather than sends an echo
    const char* error;
  };
  const Case cases[] = {
      {"unasked echo", false, "when nothing expected"},
      {"end of stream", true, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync::Signal answered, go;
    ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
      ScriptedApp::AnswerAll(req, conn);
      if (!std::holds_alternative<types::Request_Flush>(req.value)) return true;
      answered.Close();
      go.Wait();
      if (c.close) {
        ::shutdown(conn.Fd(), SHUT_RDWR);
        return false;
      }
      ScriptedApp::Write(conn, types::ToResponseEcho("unasked"));
      return true;
    });
    auto cli = StartLoopClient(app.Addr());
    WatchLoop loop;
    loop.WaitStarted();
    {
      const OnLoop on(loop);
      std::promise<bool> done;
      cli->QueryThen(Query("a"), [&](SyncResult<types::ResponseQuery> res) { done.set_value(AnsweredWith(res, "a")); });
      ASSERT_TRUE(done.get_future().get());
    }
    answered.Wait();
    go.Close();
    cli->Quit().Wait();
    EXPECT_NE(cli->Error().Text().find(c.error), std::string::npos) << cli->Error().Text();
  }
}

// A loop that stops watching while completions wait: the receiving thread
// reads their answers, and those of later calls.
TEST_P(LoopRead, CompletionsWaitingWhenTheLoopStopsAreAnsweredStill) {
  sync::Signal release;
  std::atomic<size_t> frames{0};
  constexpr int kWaiting = 12;
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    // The first query and its Flush answered; the rest held back.
    if (++frames == 3) release.Wait();
    return ScriptedApp::AnswerAll(req, conn);
  });
  auto cli = StartLoopClient(app.Addr());
  WatchLoop loop;
  loop.WaitStarted();
  Tally tally;
  {
    const OnLoop on(loop);
    cli->QueryThen(
        Query("first"), [&](SyncResult<types::ResponseQuery> res) { tally.Add(AnsweredWith(res, "first"), true); });
    tally.WaitFor(1);
    for (int i = 0; i < kWaiting; ++i) {
      const std::string data = "w" + std::to_string(i);
      cli->QueryThen(Query(data), [&, data](SyncResult<types::ResponseQuery> res) {
        tally.Add(AnsweredWith(res, data), ThreadName() == "zyx-abci-recv");
      });
    }
  }
  app.WaitSeen(3);
  loop.Stop();
  release.Close();
  tally.WaitFor(1 + kWaiting);
  for (int i = 0; i < 5; ++i) {
    const std::string data = "after" + std::to_string(i);
    cli->QueryThen(Query(data), [&, data](SyncResult<types::ResponseQuery> res) {
      tally.Add(AnsweredWith(res, data), ThreadName() == "zyx-abci-recv");
    });
  }
  tally.WaitFor(1 + kWaiting + 5);
  std::lock_guard lock(tally.mu);
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_EQ(tally.off_loop, 0) << "read by the receiving thread once the loop stopped";
  EXPECT_FALSE(cli->Error());
}

}  // namespace
}  // namespace zyx::abci::client::loop_read_test
