#include "core/abci/client/socket_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/socket_client_test.h"
#include "core/abci/client/testutil_test.h"
#include "core/abci/client/variants.h"

namespace zyx::abci::client {
namespace {

using testutil::CheckTx;
using testutil::Listener;
using testutil::ScriptedApp;
using testutil::StartClient;

// Both transports the client dials.
class SocketTransport : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<Listener> Listen() { return GetParam() == "unix" ? Listener::Unix() : Listener::TCP(); }
};

INSTANTIATE_TEST_SUITE_P(Transports, SocketTransport, ::testing::Values("unix", "tcp"));

// Takes the client-wide callback away before the test's locals it captures
// by reference go: a timer Flush answered after the checks would otherwise
// run it on them. The client runs the callback under the lock that
// SetResponseCallback takes, so none is running once this returns.
struct ClearsCallback {
  std::shared_ptr<SocketClient> cli;
  ~ClearsCallback() { cli->SetResponseCallback(nullptr); }
};

// A query whose data the scripted application answers as the value, and
// whether an answer is that one.
types::RequestQuery Query(const std::string& data) {
  types::RequestQuery q;
  q.Data = std::vector<uint8_t>(data.begin(), data.end());
  return q;
}
bool AnsweredWith(const SyncResult<types::ResponseQuery>& res, const std::string& data) {
  return !res.err && res.value && res.value->Value &&
         std::string(res.value->Value->begin(), res.value->Value->end()) == data;
}

TEST_P(SocketTransport, CompletesRecordsInRequestOrder) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());

  std::mutex mu;
  std::vector<std::string> seen;  // what the client-wide callback saw, in order
  cli->SetResponseCallback([&](const RequestPtr& req, const ResponsePtr& res) {
    EXPECT_TRUE(ResMatchesReq(*req, *res));
    std::lock_guard<std::mutex> lk(mu);
    const auto* check = PayloadOf<types::ResponseCheckTx>(*res);
    seen.push_back(check ? std::to_string(check->Code) : ResponseKind(*res));
  });
  const ClearsCallback clears{cli};

  std::vector<ReqResPtr> records;
  std::vector<uint32_t> per_record;  // per-request callbacks, attached before the answer
  for (uint8_t i = 0; i < 100; ++i) {
    records.push_back(cli->CheckTxAsync(CheckTx(i)));
  }
  records.front()->SetCallback([&](const ResponsePtr& res) {
    std::lock_guard<std::mutex> lk(mu);
    per_record.push_back(PayloadOf<types::ResponseCheckTx>(*res)->Code);
  });
  ASSERT_FALSE(cli->FlushSync());

  for (uint8_t i = 0; i < 100; ++i) {
    records[i]->Wait();
    ASSERT_TRUE(records[i]->IsDone());
    const auto* res = PayloadOf<types::ResponseCheckTx>(*records[i]->Response());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->Code, i);
  }
  // A callback set after the answer runs at once, on this thread.
  const auto me = std::this_thread::get_id();
  std::thread::id ran_on;
  records.back()->SetCallback([&](const ResponsePtr&) { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, me);

  EXPECT_FALSE(cli->Error());
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(per_record, std::vector<uint32_t>{0});
  std::vector<std::string> checks;
  for (const auto& s : seen) {
    if (s.rfind("*types.", 0) != 0) checks.push_back(s);
  }
  ASSERT_EQ(checks.size(), 100u);
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i], std::to_string(i));
  EXPECT_EQ(seen.back(), "*types.Response_Flush");  // the FlushSync's own
}

TEST_P(SocketTransport, SyncFormsReturnTheirPayloads) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());

  auto echo = cli->EchoSync("hello");
  ASSERT_FALSE(echo.err);
  ASSERT_TRUE(echo.value);
  EXPECT_EQ(echo.value->Message, "hello");

  auto info = cli->InfoSync({});
  ASSERT_FALSE(info.err);
  ASSERT_TRUE(info.value);
  EXPECT_EQ(info.value->Data, "scripted");
  EXPECT_EQ(info.value->LastBlockHeight, 7);

  types::RequestQuery q;
  q.Data = std::vector<uint8_t>{1, 2, 3};
  auto query = cli->QuerySync(q);
  ASSERT_TRUE(query.value);
  EXPECT_EQ(query.value->Value, q.Data);

  auto commit = cli->CommitSync();
  ASSERT_TRUE(commit.value);
  EXPECT_EQ(commit.value->Data, std::vector<uint8_t>{0xAB});

  EXPECT_TRUE(cli->DeliverTxSync({}).value);
  EXPECT_TRUE(cli->SetOptionSync({}).value);
  EXPECT_TRUE(cli->InitChainSync({}).value);
  EXPECT_TRUE(cli->BeginBlockSync({}).value);
  EXPECT_TRUE(cli->EndBlockSync({}).value);
  EXPECT_EQ(cli->CheckTxSync(CheckTx(9)).value->Code, 9u);
}

// A Sync call with nothing queued before it is written by its caller: the
// request, then a Flush, the frames the sending thread writes. Mixed with
// Async requests from 8 threads (200 rounds each, well under a second),
// every answer reaches its own record, and each thread's Sync call goes out
// after its own Async request (that one is answered by the time the Sync
// call returns).
TEST_P(SocketTransport, SyncCallsKeepTheirPlaceAmongAsyncOnes) {
  std::mutex mu;
  std::vector<std::string> kinds;  // what the application read, in order
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    {
      std::lock_guard<std::mutex> lk(mu);
      kinds.push_back(RequestKind(req));
    }
    return ScriptedApp::AnswerAll(req, conn);
  });
  auto [cli, log] = StartClient(app.Addr());

  auto alone = cli->EchoSync("alone");
  ASSERT_FALSE(alone.err) << alone.err.Text();
  ASSERT_TRUE(alone.value);
  EXPECT_EQ(alone.value->Message, "alone");
  {
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         RequestKind(types::ToRequestEcho("alone")), RequestKind(types::ToRequestFlush())}));
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const auto code = static_cast<uint8_t>(i);
        const ReqResPtr async = cli->CheckTxAsync(CheckTx(code));
        const std::string msg = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto echo = cli->EchoSync(msg);
        if (echo.err || !echo.value || echo.value->Message != msg) ++wrong;
        if (!async->IsDone()) ++wrong;  // answered after the Sync call: it went out later
        async->Wait();
        const auto* check = async->Response() ? PayloadOf<types::ResponseCheckTx>(*async->Response()) : nullptr;
        if (check == nullptr || check->Code != code) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(cli->Error());
}

TEST_P(SocketTransport, TimerFlushCarriesAsyncRequests) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());

  // No Flush is requested: the flush timer's own Flush sends the request,
  // and its response reaches the client-wide callback too.
  std::promise<void> flushed;
  std::atomic<bool> once{false};
  cli->SetResponseCallback([&](const RequestPtr& req, const ResponsePtr& res) {
    if (std::holds_alternative<types::Response_Flush>(res->value) && !once.exchange(true)) flushed.set_value();
  });
  const ClearsCallback clears{cli};
  auto rr = cli->CheckTxAsync(CheckTx(3));
  rr->Wait();
  EXPECT_EQ(PayloadOf<types::ResponseCheckTx>(*rr->Response())->Code, 3u);
  flushed.get_future().wait();
}

TEST_P(SocketTransport, LargestFrameIsReadAndOneMoreByteStops) {
  constexpr size_t kMsgLen = types::kMaxMsgSize - 10;  // tag, length, tag, length around the text
  ScriptedApp app(Listen(), [](const types::Request& req, net::Conn& conn) {
    if (std::holds_alternative<types::Request_Echo>(req.value)) {
      const auto& msg = std::get<types::Request_Echo>(req.value).Echo->Message;
      if (msg == "big") {
        types::Response res = types::ToResponseEcho(std::string(kMsgLen, 'x'));
        EXPECT_EQ(res.Size(), types::kMaxMsgSize);
        ScriptedApp::Write(conn, res);
      } else {
        // Only the length of a frame one byte above the limit.
        types::ConnWriter w(conn);
        (void)types::encodeVarint(w, types::kMaxMsgSize + 1);
      }
      return true;
    }
    ScriptedApp::AnswerAll(req, conn);
    return true;
  });
  auto [cli, log] = StartClient(app.Addr());

  // Some minutes of instrumented copying under ThreadSanitizer, and nothing
  // about threads to see there.
  if (!testutil::kThreadSanitizer) {
    auto big = cli->EchoSync("big");
    ASSERT_FALSE(big.err);
    ASSERT_TRUE(big.value);
    EXPECT_EQ(big.value->Message.size(), kMsgLen);
  }

  auto over = cli->EchoSync("over");
  EXPECT_FALSE(over.value);
  ASSERT_TRUE(over.err);
  EXPECT_EQ(over.err.Text(), "short buffer");
  EXPECT_FALSE(cli->IsRunning());
}

// Many Sync callers at once, with Async requests among them so that the
// turn to read passes between the callers' threads and the receiving
// thread: each caller gets the answer to its own request, a Flush goes out
// after each Sync request before its thread's next one, and each thread's
// requests reach the application in the order it made them.
TEST_P(SocketTransport, ConcurrentSyncCallersEachGetTheirOwnAnswer) {
  std::mutex mu;
  std::vector<std::string> wire;  // what the application read, in order
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    std::string seen = RequestKind(req);
    if (const auto* q = std::get_if<types::Request_Query>(&req.value); q != nullptr && q->Query && q->Query->Data) {
      seen.assign(q->Query->Data->begin(), q->Query->Data->end());
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      wire.push_back(std::move(seen));
    }
    return ScriptedApp::AnswerAll(req, conn);
  });
  auto [cli, log] = StartClient(app.Addr());

  constexpr int kThreads = 16;
  const int rounds = testutil::kThreadSanitizer ? 40 : 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Every fourth thread also queues CheckTx records, answered on the
        // receiving thread between the Sync calls' answers.
        ReqResPtr async;
        if (t % 4 == 0) async = cli->CheckTxAsync(CheckTx(static_cast<uint8_t>(i)));
        const std::string data = "q" + std::to_string(t) + "-" + std::to_string(i);
        types::RequestQuery q;
        q.Data = std::vector<uint8_t>(data.begin(), data.end());
        auto res = cli->QuerySync(q);
        if (res.err || !res.value || !res.value->Value ||
            std::string(res.value->Value->begin(), res.value->Value->end()) != data) {
          ++wrong;
        }
        if (async) {
          async->Wait();
          const auto* check = async->Response() ? PayloadOf<types::ResponseCheckTx>(*async->Response()) : nullptr;
          if (check == nullptr || check->Code != static_cast<uint8_t>(i)) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(cli->Error());

  std::lock_guard<std::mutex> lk(mu);
  const std::string flush = RequestKind(types::ToRequestFlush());
  std::vector<int> next(kThreads, 0);  // each thread's next query on the wire
  std::vector<bool> unflushed(kThreads, false);
  int queries = 0;
  for (size_t k = 0; k < wire.size(); ++k) {
    const std::string& w = wire[k];
    if (w == flush) unflushed.assign(kThreads, false);
    if (w.empty() || w[0] != 'q') continue;
    ++queries;
    const auto dash = w.find('-');
    const int t = std::stoi(w.substr(1, dash - 1));
    EXPECT_EQ(std::stoi(w.substr(dash + 1)), next[t]) << "thread " << t << " out of order at " << k;
    EXPECT_FALSE(unflushed[t]) << "no Flush between thread " << t << "'s calls before " << w;
    next[t] = std::stoi(w.substr(dash + 1)) + 1;
    unflushed[t] = true;
  }
  EXPECT_EQ(wire.back(), flush);
  EXPECT_EQ(queries, kThreads * rounds);
}

// An application that answers several callers' requests in one send: the
// reader matches every answer that came with its read, and each caller
// still gets its own answer and wakes for it.
TEST_P(SocketTransport, AnswersOfManyCallersInOneSendReachEachCaller) {
  constexpr int kCallers = 8;
  std::vector<types::Response> held;
  int flushes = 0;
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    held.push_back(testutil::Answer(req));
    // Every caller has one call out at a time: once all of them have sent
    // theirs, their answers go out together.
    if (std::holds_alternative<types::Request_Flush>(req.value) && ++flushes == kCallers) {
      types::ConnWriter cw(conn);
      types::BufferedWriter w(cw, 1 << 16);
      for (const auto& r : held) (void)types::WriteMessage(r, w);
      (void)w.Flush();
      held.clear();
      flushes = 0;
    }
    return true;
  });
  auto [cli, log] = StartClient(app.Addr());

  const int rounds = testutil::kThreadSanitizer ? 20 : 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        const std::string data = "c" + std::to_string(t) + "-" + std::to_string(i);
        types::RequestQuery q;
        q.Data = std::vector<uint8_t>(data.begin(), data.end());
        auto res = cli->QuerySync(q);
        if (res.err || !res.value || !res.value->Value ||
            std::string(res.value->Value->begin(), res.value->Value->end()) != data) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(cli->Error());
}

// With a client-wide callback set, Sync calls from many threads still get
// their own answers, and the callback sees every response on one thread
// that is none of the callers'.
TEST_P(SocketTransport, AClientWideCallbackRunsOnTheReceiveThreadAmongSyncCalls) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());
  std::mutex mu;
  std::set<std::thread::id> callback_threads;
  int responses = 0;
  cli->SetResponseCallback([&](const RequestPtr&, const ResponsePtr&) {
    std::lock_guard<std::mutex> lk(mu);
    callback_threads.insert(std::this_thread::get_id());
    ++responses;
  });
  const ClearsCallback clears{cli};

  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread::id> callers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      callers[t] = std::this_thread::get_id();
      for (int i = 0; i < kRounds; ++i) {
        const std::string msg = std::to_string(t) + "/" + std::to_string(i);
        auto echo = cli->EchoSync(msg);
        if (echo.err || !echo.value || echo.value->Message != msg) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(responses, kThreads * kRounds * 2);  // each Echo and its Flush
  ASSERT_EQ(callback_threads.size(), 1u);
  for (const auto& id : callers) EXPECT_NE(*callback_threads.begin(), id);
  EXPECT_NE(*callback_threads.begin(), std::this_thread::get_id());
}

// The application ends the connection while every caller waits for an
// answer: each of them returns the client's error (the stream's end) and
// none is left waiting; a call made afterwards fails the same way.
TEST_P(SocketTransport, ApplicationEndingMidFlightFailsEveryWaitingCaller) {
  constexpr int kThreads = 16;
  constexpr size_t kAnswered = 40;  // frames: the first 20 calls, each a Query and its Flush
  std::atomic<size_t> frames{0};
  ScriptedApp app(Listen(), [&](const types::Request& req, net::Conn& conn) {
    const size_t n = ++frames;
    if (n <= kAnswered) return ScriptedApp::AnswerAll(req, conn);
    // Silent until every thread has a call out (each waits on one: two
    // frames apiece), then the stream ends.
    if (n < kAnswered + 2 * kThreads) return true;
    ::shutdown(conn.Fd(), SHUT_RDWR);
    return false;
  });
  auto [cli, log] = StartClient(app.Addr());

  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<errors::Error> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        const std::string data = std::to_string(t) + "-" + std::to_string(i);
        types::RequestQuery q;
        q.Data = std::vector<uint8_t>(data.begin(), data.end());
        auto res = cli->QuerySync(q);
        if (res.err) {
          if (res.value) ++wrong;
          failures[t] = res.err;
          return;
        }
        if (!res.value || !res.value->Value || std::string(res.value->Value->begin(), res.value->Value->end()) != data)
          ++wrong;
        ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), static_cast<int>(kAnswered / 2));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].Is(errors::ErrEOF())) << "thread " << t << ": " << failures[t].Text();
  }
  EXPECT_FALSE(cli->IsRunning());
  EXPECT_TRUE(cli->Error().Is(errors::ErrEOF()));
  auto late = cli->QuerySync({});
  EXPECT_FALSE(late.value);
  EXPECT_TRUE(late.err.Is(errors::ErrEOF())) << late.err.Text();
}

// QueryThen and InfoThen among Sync queries and queued CheckTx records from 8 threads,
// each keeping several completions in flight: every completion runs once,
// with its own answer, on a thread that holds no lock of the client's (it
// asks the client for its error).
TEST_P(SocketTransport, QueryThenCompletionsEachGetTheirOwnAnswerOnce) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());
  constexpr int kThreads = 8;
  constexpr int kInFlight = 4;
  const int rounds = testutil::kThreadSanitizer ? 30 : 120;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        std::vector<std::promise<bool>> done(kInFlight);
        std::vector<std::atomic<int>> runs(kInFlight);
        for (int k = 0; k < kInFlight; ++k) {
          const std::string data = "t" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::to_string(k);
          cli->QueryThen(Query(data), [&, k, data](SyncResult<types::ResponseQuery> res) {
            const bool ok = AnsweredWith(res, data) && !cli->Error();
            if (runs[k].fetch_add(1) == 0) done[k].set_value(ok);
          });
        }
        // An info call among the queries: its own answer, of its own kind.
        std::promise<bool> info_done;
        std::atomic<int> info_runs{0};
        if (t % 2 == 1) {
          cli->InfoThen({}, [&](SyncResult<types::ResponseInfo> res) {
            const bool ok = !res.err && res.value && res.value->Data == "scripted" && res.value->LastBlockHeight == 7;
            if (info_runs.fetch_add(1) == 0) info_done.set_value(ok);
          });
        }
        ReqResPtr async;
        if (t % 2 == 0) async = cli->CheckTxAsync(CheckTx(static_cast<uint8_t>(i)));
        if (t % 3 == 0) {
          const std::string data = "sync" + std::to_string(t) + "-" + std::to_string(i);
          if (!AnsweredWith(cli->QuerySync(Query(data)), data)) ++wrong;
        }
        for (int k = 0; k < kInFlight; ++k) {
          if (!done[k].get_future().get()) ++wrong;
        }
        if (t % 2 == 1 && !info_done.get_future().get()) ++wrong;
        if (async) async->Wait();
        for (int k = 0; k < kInFlight; ++k) {
          if (runs[k].load() != 1) ++wrong;
        }
        if (info_runs.load() != (t % 2 == 1 ? 1 : 0)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(cli->Error());
}

// What a completion's function holds is let go once it has run, on the
// reading thread, with no further call made: the client keeps the spent
// records of completions for the next caller to let go, never their
// functions (which may hold what holds the client).
TEST_P(SocketTransport, ACompletionsFunctionIsLetGoOnceItRan) {
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());
  struct Sentinel {
    std::promise<void> gone;
    ~Sentinel() { gone.set_value(); }
  };
  for (int i = 0; i < 3; ++i) {  // the first call and calls after spent ones
    auto sentinel = std::make_shared<Sentinel>();
    std::future<void> gone = sentinel->gone.get_future();
    std::promise<bool> answered;
    const std::string data = "held-" + std::to_string(i);
    cli->QueryThen(Query(data), [held = std::move(sentinel), &answered, data](SyncResult<types::ResponseQuery> res) {
      static_cast<void>(held);  // held only to be let go
      answered.set_value(AnsweredWith(res, data));
    });
    EXPECT_TRUE(answered.get_future().get());
    // A liveness bound, not a speed goal: a function kept would be let go
    // only by a call that does not come.
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "call " << i;
  }
  EXPECT_FALSE(cli->Error());
}

// An application that ends while completions wait: each runs exactly once,
// the unanswered ones with the stream's end and no value; a QueryThen after
// the stop runs its completion at once with that error.
TEST_P(SocketTransport, QueryThenCompletionsRunOnceWhenTheApplicationEnds) {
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
  auto [cli, log] = StartClient(app.Addr());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> runs(kCalls, 0);
  int answered = 0, failed = 0, wrong = 0;
  for (int i = 0; i < kCalls; ++i) {
    types::RequestQuery q;
    const std::string data = std::to_string(i);
    q.Data = std::vector<uint8_t>(data.begin(), data.end());
    cli->QueryThen(q, [&, i, data](SyncResult<types::ResponseQuery> res) {
      std::lock_guard lock(mu);
      ++runs[i];
      if (!res.err && res.value && res.value->Value &&
          std::string(res.value->Value->begin(), res.value->Value->end()) == data) {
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
  EXPECT_FALSE(late->value);
  EXPECT_TRUE(late->err.Is(errors::ErrEOF())) << late->err.Text();
  std::lock_guard lock(mu);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(runs[i], 1) << "call " << i;
}

// Calls of every form made one at a time, in orders that move the reading
// between the receiving thread (which reads on in the socket after a
// completion's answer) and the Sync callers (which read their own answers
// otherwise): each call gets its own answer, none waits forever.
TEST_P(SocketTransport, CallFormsTakenInTurnEachGetTheirOwnAnswer) {
  enum Form { kThen, kInfoThen, kSync, kAsync };
  const std::vector<std::vector<Form>> orders = {
      {kThen, kSync},
      {kThen, kThen, kSync, kSync, kThen},
      {kSync, kThen, kAsync, kSync},
      {kInfoThen, kSync, kThen, kAsync, kThen, kSync},
      {kAsync, kThen, kInfoThen, kThen, kSync, kAsync, kSync},
  };
  ScriptedApp app(Listen(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());
  for (size_t o = 0; o < orders.size(); ++o) {
    for (int round = 0; round < 20; ++round) {
      for (size_t i = 0; i < orders[o].size(); ++i) {
        const std::string data = std::to_string(o) + "-" + std::to_string(round) + "-" + std::to_string(i);
        SCOPED_TRACE("order " + std::to_string(o) + ", call " + std::to_string(i) + ", round " + std::to_string(round));
        switch (orders[o][i]) {
          case kThen: {
            std::promise<bool> done;
            cli->QueryThen(
                Query(data), [&](SyncResult<types::ResponseQuery> res) { done.set_value(AnsweredWith(res, data)); });
            EXPECT_TRUE(done.get_future().get());
            break;
          }
          case kInfoThen: {
            std::promise<bool> done;
            cli->InfoThen({}, [&](SyncResult<types::ResponseInfo> res) {
              done.set_value(!res.err && res.value && res.value->Data == "scripted");
            });
            EXPECT_TRUE(done.get_future().get());
            break;
          }
          case kSync: EXPECT_TRUE(AnsweredWith(cli->QuerySync(Query(data)), data)); break;
          case kAsync: {
            const auto rr = cli->CheckTxAsync(CheckTx(static_cast<uint8_t>(i + 1)));
            EXPECT_FALSE(cli->FlushSync());
            rr->Wait();
            const auto* r = rr->Response() ? PayloadOf<types::ResponseCheckTx>(*rr->Response()) : nullptr;
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->Code, i + 1);
            break;
          }
        }
      }
    }
  }
  EXPECT_FALSE(cli->Error());
}

// A response nobody asked for, sent right after a completion's answer,
// stops the client with that error; the calls after it fail with it.
TEST_P(SocketTransport, AnUnaskedResponseAfterACompletionStopsTheClient) {
  ScriptedApp app(Listen(), [](const types::Request& req, net::Conn& conn) {
    ScriptedApp::AnswerAll(req, conn);
    if (std::holds_alternative<types::Request_Flush>(req.value))
      ScriptedApp::Write(conn, types::ToResponseEcho("unasked"));
    return true;
  });
  auto [cli, log] = StartClient(app.Addr());
  std::promise<SyncResult<types::ResponseQuery>> done;
  types::RequestQuery q;
  q.Data = {'a'};
  cli->QueryThen(q, [&](SyncResult<types::ResponseQuery> res) { done.set_value(std::move(res)); });
  const auto first = done.get_future().get();
  ASSERT_TRUE(first.value) << first.err.Text();
  cli->Quit().Wait();  // the unasked echo stops it
  EXPECT_NE(cli->Error().Text().find("when nothing expected"), std::string::npos) << cli->Error().Text();
  const auto late = cli->QuerySync(q);
  EXPECT_FALSE(late.value);
  EXPECT_EQ(late.err.Text(), cli->Error().Text());
}

}  // namespace
}  // namespace zyx::abci::client
