#include "core/abci/client/socket_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/testutil_test.h"
#include "core/abci/client/variants.h"

namespace zyx::abci::client {
namespace {

using testutil::CheckTx;

using testutil::Listener;
using testutil::RecordingLogger;
using testutil::ScriptedApp;

struct Started {
  std::shared_ptr<SocketClient> client;
  std::shared_ptr<RecordingLogger> log;
};

Started StartClient(const std::string& addr) {
  auto cli = std::make_shared<SocketClient>(addr, true);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  EXPECT_FALSE(cli->Start()) << "start";
  return {cli, log};
}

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

// A script that answers the request number `at` (1-based) with `bad`.
ScriptedApp::Script AnswerWith(size_t at, types::Response bad) {
  auto n = std::make_shared<size_t>(0);
  return [n, at, bad](const types::Request& req, net::Conn& conn) {
    ScriptedApp::Write(conn, ++*n == at ? bad : testutil::Answer(req));
    return true;
  };
}

struct StopCase {
  const char* name;
  types::Response response;  // the answer to the CheckTx
  const char* error;
};

class SocketStopsOn : public ::testing::TestWithParam<StopCase> {};

TEST_P(SocketStopsOn, ResponseToCheckTx) {
  const StopCase& tc = GetParam();
  ScriptedApp app(Listener::Unix(), AnswerWith(1, tc.response));
  auto [cli, log] = StartClient(app.Addr());

  bool called = false;
  auto rr = cli->CheckTxAsync(CheckTx(1));
  rr->SetCallback([&](const ResponsePtr&) { called = true; });
  auto sync = cli->InfoSync({});  // waits behind the CheckTx
  EXPECT_FALSE(sync.value);
  ASSERT_TRUE(sync.err);
  EXPECT_EQ(sync.err.Text(), tc.error);
  EXPECT_EQ(cli->Error().Text(), tc.error);
  EXPECT_FALSE(cli->IsRunning());

  rr->Wait();  // released, without a response, and its callback never runs
  EXPECT_FALSE(rr->Response());
  EXPECT_FALSE(rr->IsDone());
  EXPECT_FALSE(called);
  EXPECT_EQ(log->Count("E", std::string("Stopping abci.socketClient for error: ") + tc.error), 1u);
  // A client stopped for an error gives that error at once.
  EXPECT_EQ(cli->FlushSync().Text(), tc.error);
}

types::Response Exception(const std::string& text) {
  types::Response res;
  types::ResponseException e;
  e.Error = text;
  res.value = types::Response_Exception{e};
  return res;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketStopsOn,
    ::testing::Values(
        StopCase{"WrongKind", types::ToResponseEcho("x"),
                 "unexpected result type *types.Response_Echo when response to *types.Request_CheckTx expected"},
        StopCase{"Exception", Exception("app failed"), "app failed"},
        StopCase{"NoVariant", types::Response{},
                 "unexpected result type <nil> when response to *types.Request_CheckTx expected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocketClient, AnErrorShowsOnceTheClientHasStopped) {
  ScriptedApp app(Listener::Unix(), AnswerWith(1, types::ToResponseEcho("x")));
  auto [cli, log] = StartClient(app.Addr());
  sync::Signal release;
  log->HoldErrorsUntil(release);

  cli->CheckTxAsync(CheckTx(1));
  cli->FlushAsync();
  const std::string line =
      "Stopping abci.socketClient for error: unexpected result type *types.Response_Echo when response to "
      "*types.Request_CheckTx expected";
  log->WaitFor(line);  // the receive thread has the error and has not stopped yet
  EXPECT_TRUE(cli->IsRunning());
  EXPECT_FALSE(cli->Error());
  release.Close();
  cli->Quit().Wait();
  EXPECT_FALSE(cli->IsRunning());
  EXPECT_EQ(cli->Error().Text(),
            "unexpected result type *types.Response_Echo when response to *types.Request_CheckTx expected");
}

TEST(SocketClient, UnsolicitedResponseStops) {
  ScriptedApp app(Listener::Unix(), ScriptedApp::AnswerAll,
                  [](net::Conn& conn) { ScriptedApp::Write(conn, types::ToResponseEcho("early")); });
  auto cli = std::make_shared<SocketClient>(app.Addr(), true);
  ASSERT_FALSE(cli->Start());
  cli->Quit().Wait();
  EXPECT_EQ(cli->Error().Text(), "unexpected result type *types.Response_Echo when nothing expected");
}

TEST(SocketClient, AnEndedStreamStops) {
  auto listener = Listener::Unix();
  const std::string addr = listener->Addr();
  std::thread server([&] {
    net::Conn conn = listener->Accept();
    static_cast<void>(conn.Close());  // the client sees the close either way
  });
  auto cli = std::make_shared<SocketClient>(addr, true);
  ASSERT_FALSE(cli->Start());
  cli->Quit().Wait();
  server.join();
  EXPECT_TRUE(cli->Error().Is(errors::ErrEOF()));
}

TEST(SocketClient, PlainStopReleasesOutstandingAndLateRequests) {
  // The application reads but never answers.
  sync::Signal info_seen;
  ScriptedApp app(Listener::Unix(), [info_seen](const types::Request& req, net::Conn&) {
    if (std::holds_alternative<types::Request_Info>(req.value)) info_seen.Close();
    return true;
  });
  auto [cli, log] = StartClient(app.Addr());

  bool called = false;
  auto pending = cli->CheckTxAsync(CheckTx(1));
  pending->SetCallback([&](const ResponsePtr&) { called = true; });
  auto waiting = std::async(std::launch::async, [&] { return cli->InfoSync({}); });
  info_seen.Wait();
  ASSERT_FALSE(cli->Stop());

  // Outstanding: released with no payload and, after a plain stop, no error.
  auto res = waiting.get();
  EXPECT_FALSE(res.value);
  EXPECT_FALSE(res.err);
  pending->Wait();
  EXPECT_FALSE(pending->Response());
  EXPECT_FALSE(called);
  EXPECT_FALSE(cli->Error());

  // Late: released at once, never sent; the Sync forms say so.
  auto late = cli->CheckTxAsync(CheckTx(2));
  late->Wait();
  late->SetCallback([&](const ResponsePtr&) { called = true; });
  EXPECT_FALSE(late->Response());
  EXPECT_FALSE(called);
  EXPECT_TRUE(cli->FlushSync().Is(ErrClientStopped()));
  auto late_sync = cli->QuerySync({});
  EXPECT_FALSE(late_sync.value);
  EXPECT_EQ(late_sync.err.Text(), "client stopped");
  EXPECT_FALSE(cli->Error());
}

TEST(SocketClient, RequestsQueuedBeforeStartGoOutOnStart) {
  // Never started: nothing takes records from the queue.
  ScriptedApp app(Listener::Unix(), [](const types::Request&, net::Conn&) { return true; });
  auto cli = std::make_shared<SocketClient>(app.Addr(), true);
  for (size_t i = 0; i < SocketClient::kReqQueueSize; ++i) cli->FlushAsync();
  auto blocked = std::async(std::launch::async, [&] { return cli->CheckTxSync(CheckTx(1)); });
  ASSERT_FALSE(cli->Start());
  // The queued Flushes go out and the blocked caller gets in; the
  // application never answers, so it waits until the stop.
  app.WaitSeen(SocketClient::kReqQueueSize + 1);
  ASSERT_FALSE(cli->Stop());
  auto res = blocked.get();
  EXPECT_FALSE(res.value);
}

TEST(SocketClient, MustConnectFailsWithTheDialError) {
  auto cli = NewSocketClient("tcp://127.0.0.1:" + std::to_string(Listener::FreePort()), true);
  auto err = cli->Start();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("connection refused"), std::string::npos) << err.Text();
  EXPECT_FALSE(cli->IsRunning());
}

TEST(SocketClient, RetriesUntilTheApplicationListens) {
  const int port = Listener::FreePort();
  const std::string addr = "tcp://127.0.0.1:" + std::to_string(port);
  auto cli = std::make_shared<SocketClient>(addr, false);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  auto started = std::async(std::launch::async, [&] { return cli->Start(); });

  const std::string retry = "abci.socketClient failed to connect to " + addr + ".  Retrying...";
  log->WaitFor(retry);
  EXPECT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ScriptedApp app(Listener::TCP(port), ScriptedApp::AnswerAll);
  ASSERT_FALSE(started.get());
  EXPECT_TRUE(cli->IsRunning());
  const auto entries = log->Entries();
  ASSERT_FALSE(entries.empty());
  for (const auto& e : entries) {
    if (e.msg == retry) {
      EXPECT_NE(e.err.find("connection refused"), std::string::npos);
    }
  }
  EXPECT_EQ(cli->EchoSync("up").value->Message, "up");
}

TEST(SocketClient, StopWhileRetryingEndsTheStart) {
  const std::string addr = "tcp://127.0.0.1:" + std::to_string(Listener::FreePort());
  auto cli = std::make_shared<SocketClient>(addr, false);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  auto started = std::async(std::launch::async, [&] { return cli->Start(); });
  log->WaitFor("abci.socketClient failed to connect to " + addr + ".  Retrying...");
  ASSERT_FALSE(cli->Stop());
  EXPECT_TRUE(started.get().Is(ErrClientStopped()));
  EXPECT_FALSE(cli->IsRunning());
}

TEST(SocketClient, CallbacksRunOnTheReceiveThread) {
  ScriptedApp app(Listener::Unix(), ScriptedApp::AnswerAll);
  auto [cli, log] = StartClient(app.Addr());
  std::promise<std::thread::id> where;
  std::atomic<bool> once{false};
  const auto me = std::this_thread::get_id();
  // An Async call from inside the callback is allowed; it only queues.
  cli->SetResponseCallback([&](const RequestPtr&, const ResponsePtr& res) {
    if (std::holds_alternative<types::Response_Echo>(res->value) && !once.exchange(true)) {
      cli->CheckTxAsync(CheckTx(5));
      where.set_value(std::this_thread::get_id());
    }
  });
  cli->EchoAsync("cb");
  cli->FlushAsync();
  EXPECT_NE(where.get_future().get(), me);
  EXPECT_FALSE(cli->FlushSync());
}

}  // namespace
}  // namespace zyx::abci::client
