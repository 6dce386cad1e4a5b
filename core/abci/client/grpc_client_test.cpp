/*
 * Runs the gRPC client against a real server in the same process. App serves a few methods on its
 * own thread, and its CheckTx can be made to fail through the transaction's first byte, which
 * drives the error path. The tests follow the client from a Start that waits for the application,
 * through calls and callbacks, to a stop caused by an error, a plain stop and a failed dial.
 */
#include "core/abci/client/grpc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/abci/client/testutil_test.h"
#include "core/abci/client/variants.h"
#include "core/abci/grpc/application_client.h"
#include "core/abci/grpc/server/server.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::abci::client {
namespace {

using testutil::CheckTx;

using testutil::RecordingLogger;

using testutil::kThreadSanitizer;

// The system's grpc++ is not built with ThreadSanitizer, whose reports on
// its inner workings would be noise; the thread tests of this package run
// on the socket and local clients.
class GRPCClient : public ::testing::Test {
 protected:
  // The skip is decided here, before a test body runs, so no server or client is made under
  // ThreadSanitizer.
  void SetUp() override {
    if (kThreadSanitizer) GTEST_SKIP() << "grpc++ is not instrumented for ThreadSanitizer";
  }
};

// A grpc++ server of ABCIApplication on its own thread. CheckTx fails when
// the transaction's first byte is 0xFF; the other methods answer.
class App {
 public:
  // Listens in the constructor, so Addr() is usable as soon as the object exists; with port 0 it
  // gives the address to dial. The handlers run on the server's side, hence the lock around echoes
  // and the atomic flush counter.
  explicit App(const std::string& address) {
    auto lis = grpc::Listen(address);
    EXPECT_FALSE(lis.err) << lis.err.Text();
    lis_ = std::move(lis.value);
    using namespace types;
    srv_.Handle<RequestEcho, ResponseEcho>(grpc::ABCIApplicationMethod("Echo"), [this](const RequestEcho& req) {
      std::lock_guard<std::mutex> lk(mu_);
      echoes.push_back(req.Message);
      ResponseEcho res;
      res.Message = req.Message;
      return errors::Result<ResponseEcho>(res);
    });
    srv_.Handle<RequestFlush, ResponseFlush>(grpc::ABCIApplicationMethod("Flush"), [this](const RequestFlush&) {
      flushes.fetch_add(1);
      return errors::Result<ResponseFlush>(ResponseFlush{});
    });
    srv_.Handle<RequestInfo, ResponseInfo>(grpc::ABCIApplicationMethod("Info"), [](const RequestInfo& req) {
      ResponseInfo res;
      res.Data = "grpc app";
      res.Version = req.Version;
      return errors::Result<ResponseInfo>(res);
    });
    srv_.Handle<RequestCheckTx, ResponseCheckTx>(grpc::ABCIApplicationMethod("CheckTx"), [](const RequestCheckTx& req) {
      // The first byte steers the answer: 0xFF gives an error, 6 gives Code 6, and a missing or
      // empty transaction gives Code 0.
      if (req.Tx && !req.Tx->empty() && (*req.Tx)[0] == 0xFF) {
        return errors::Result<ResponseCheckTx>(errors::Error::New("tx refused"));
      }
      ResponseCheckTx res;
      res.Code = req.Tx && !req.Tx->empty() ? (*req.Tx)[0] : 0;
      return errors::Result<ResponseCheckTx>(res);
    });
    thread_ = std::thread([this] { static_cast<void>(srv_.Serve(*lis_)); });  // ends when the test stops it
  }
  // Stop must come before join: Serve holds the thread until the server is stopped.
  ~App() {
    srv_.Stop();
    thread_.join();
  }
  const std::string& Addr() const { return lis_->Addr(); }
  std::vector<std::string> Echoes() {
    std::lock_guard<std::mutex> lk(mu_);
    return echoes;
  }

  std::atomic<int> flushes{0};

 private:
  std::mutex mu_;
  std::vector<std::string> echoes;
  std::unique_ptr<grpc::Listener> lis_;
  grpc::Server srv_;
  std::thread thread_;
};

TEST_F(GRPCClient, StartWaitsForTheApplicationToAnswerHello) {
  const testsupport::TempDir dir;
  const std::string path = dir / "app.sock";
  // The client:: prefix is needed because the fixture bears the same name and would be found
  // first.
  auto cli = std::make_shared<client::GRPCClient>("unix://" + path, true);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  // Start blocks until the application answers, so it runs on a second thread while this one
  // brings the server up.
  auto started = std::async(std::launch::async, [&] { return cli->Start(); });
  log->WaitFor("Dialed server. Waiting for echo.");
  // The log line shows that the dial succeeded with no server present; Start is now held by the
  // Echo call, which waits for the connection to become ready.
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  App app("unix://" + path);  // the application comes up late
  ASSERT_FALSE(started.get());
  EXPECT_TRUE(cli->IsRunning());
  // At least one entry rather than exactly one, since Start repeats the greeting after a failed
  // Echo.
  ASSERT_FALSE(app.Echoes().empty());
  EXPECT_EQ(app.Echoes().front(), "hello");
}

TEST_F(GRPCClient, CallsAnswerAndCallbacksRunOnANewThread) {
  App app("tcp://127.0.0.1:0");
  auto made = NewClient(app.Addr(), "grpc", true);
  ASSERT_FALSE(made.err);
  ClientPtr cli = made.value;
  EXPECT_EQ(cli->String(), "grpcClient");
  ASSERT_FALSE(cli->Start());

  std::promise<std::thread::id> callback_thread;
  // A promise can be set only once, so the flag lets just the first CheckTx response through; the
  // callback also runs for the Echo, Info and Flush calls of this test.
  std::atomic<bool> once{false};
  cli->SetResponseCallback([&](const RequestPtr& req, const ResponsePtr& res) {
    if (std::holds_alternative<types::Response_CheckTx>(res->value) && !once.exchange(true)) {
      EXPECT_TRUE(ResMatchesReq(*req, *res));
      callback_thread.set_value(std::this_thread::get_id());
    }
  });

  auto echo = cli->EchoSync("ping");
  ASSERT_FALSE(echo.err);
  EXPECT_EQ(echo.value->Message, "ping");
  types::RequestInfo info;
  info.Version = "0.0.3";
  auto res = cli->InfoSync(info);
  ASSERT_TRUE(res.value);
  EXPECT_EQ(res.value->Data, "grpc app");
  EXPECT_EQ(res.value->Version, "0.0.3");

  // The record comes back complete: its callback runs at once, here.
  auto rr = cli->CheckTxAsync(CheckTx(6));
  EXPECT_TRUE(rr->IsDone());
  // The handler returns the first byte as the code, so the 6 sent comes back as 6.
  EXPECT_EQ(PayloadOf<types::ResponseCheckTx>(*rr->Response())->Code, 6u);
  std::thread::id here;
  rr->SetCallback([&](const ResponsePtr&) { here = std::this_thread::get_id(); });
  EXPECT_EQ(here, std::this_thread::get_id());
  // The get() waits for the callback thread, which may still be running after CheckTxAsync has
  // returned.
  EXPECT_NE(callback_thread.get_future().get(), std::this_thread::get_id());

  // FlushAsync calls Flush; FlushSync calls nothing.
  cli->FlushAsync();
  EXPECT_EQ(app.flushes.load(), 1);
  EXPECT_FALSE(cli->FlushSync());
  EXPECT_EQ(app.flushes.load(), 1);
  EXPECT_FALSE(cli->Error());
}

TEST_F(GRPCClient, AFailedCallCompletesItsRecordAndStopsTheClient) {
  App app("tcp://127.0.0.1:0");
  auto cli = std::make_shared<client::GRPCClient>(app.Addr(), true);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  ASSERT_FALSE(cli->Start());

  // Carries the response out of the callback thread; the get() below waits until the callback has
  // run.
  std::promise<ResponsePtr> seen;
  cli->SetResponseCallback([&](const RequestPtr&, const ResponsePtr& res) { seen.set_value(res); });
  auto rr = cli->CheckTxAsync(CheckTx(0xFF));
  ASSERT_TRUE(rr->IsDone());
  ASSERT_TRUE(rr->Response());
  // The variant is that of the request's kind even though the call failed; only its payload is
  // missing, as the next check shows.
  EXPECT_TRUE(std::holds_alternative<types::Response_CheckTx>(rr->Response()->value));
  EXPECT_EQ(PayloadOf<types::ResponseCheckTx>(*rr->Response()), nullptr);
  EXPECT_EQ(seen.get_future().get(), rr->Response());  // the client-wide callback ran with it

  const errors::Error err = cli->Error();
  ASSERT_TRUE(err);
  // The handler's plain error reaches the client as a gRPC status: code Unknown, with the
  // handler's text as the description.
  EXPECT_EQ(err.Text(), "rpc error: code = Unknown desc = tx refused");
  EXPECT_FALSE(cli->IsRunning());
  EXPECT_EQ(log->Count("E", "Stopping abci.grpcClient for error: " + err.Text()), 1u);

  // Later calls fail without being recorded; the Sync forms give the first error.
  cli->SetResponseCallback(nullptr);
  auto later = cli->CheckTxSync(CheckTx(1));
  EXPECT_FALSE(later.value);
  EXPECT_EQ(later.err.Text(), err.Text());
  EXPECT_FALSE(cli->FlushSync());
  // The client no longer runs, so StopForError returns before touching the recorded error.
  cli->StopForError(errors::Error::New("ignored"));
  EXPECT_EQ(cli->Error().Text(), err.Text());
}

// The call fails on the closed connection, but StopForError finds the client not running and
// records nothing. The Sync form therefore has neither a payload nor an error to give.
TEST_F(GRPCClient, AfterAPlainStopSyncFormsGiveNothing) {
  App app("tcp://127.0.0.1:0");
  auto cli = std::make_shared<client::GRPCClient>(app.Addr(), true);
  ASSERT_FALSE(cli->Start());
  ASSERT_FALSE(cli->Stop());
  auto res = cli->EchoSync("late");
  EXPECT_FALSE(res.value);
  EXPECT_FALSE(res.err);
  EXPECT_FALSE(cli->FlushSync());
  cli->StopForError(errors::Error::New("not running"));
  EXPECT_FALSE(cli->Error());
  cli->SetResponseCallback(nullptr);
}

// The udp scheme makes the dial itself fail, and mustConnect turns that into an immediate error
// from Start. An absent server would not do: as the first test shows, dialling a socket path with
// no server succeeds and Start then waits in Echo.
TEST_F(GRPCClient, MustConnectFailsOnATargetThatCannotBeDialled) {
  auto cli = NewGRPCClient("udp://127.0.0.1:1", true);
  EXPECT_TRUE(cli->Start());
  EXPECT_FALSE(cli->IsRunning());
}

}  // namespace
}  // namespace zyx::abci::client
