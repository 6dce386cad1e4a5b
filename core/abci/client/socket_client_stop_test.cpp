// The socket client stopping: on a response that does not answer its
// request, an exception, an unsolicited response or an ended stream, and on
// Stop; its start against an application that is not listening yet.
#include "core/abci/client/socket_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/abci/client/socket_client_test.h"
#include "core/abci/client/testutil_test.h"

namespace zyx::abci::client {
namespace {

using testutil::CheckTx;
using testutil::Listener;
using testutil::RecordingLogger;
using testutil::ScriptedApp;
using testutil::StartClient;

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
