// The ABCIApplication stub against a real grpc++ server on 127.0.0.1 and on
// a unix socket.
#include "core/abci/grpc/application_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/abci/grpc/server/application_server.h"
#include "core/abci/grpc/server/server.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::abci::grpc {
namespace {

using namespace types;

// An application that remembers what it was given.
class RecordingApp : public BaseApplication {
 public:
  // Returns a non-default code and log and echoes the transaction, so an empty or default response
  // cannot pass for a real one.
  ResponseDeliverTx DeliverTx(RequestDeliverTx req) override {
    ResponseDeliverTx res;
    res.Code = 7;
    res.Log = "delivered";
    res.Data = req.Tx;
    return res;
  }
  ResponseCommit Commit() override {
    ResponseCommit res;
    res.Data = std::vector<uint8_t>{1, 2};
    return res;
  }
};

// A server on its own thread, stopped and joined on destruction.
class Running {
 public:
  // setup registers the handlers, before serving starts.
  Running(std::unique_ptr<Listener> lis, const std::function<void(Server&)>& setup) : lis_(std::move(lis)) {
    // Runs before the thread starts, so handlers are in place when the first call arrives. All
    // members, including served_, are initialised by then too.
    setup(srv);
    thread_ = std::thread([this] { served_ = srv.Serve(*lis_); });
  }
  ~Running() { Stop(); }
  void Stop() {
    srv.Stop();
    // The joinable check lets the destructor follow an explicit Stop without joining twice. The
    // join must come before the members are destroyed, because the thread uses srv, lis_ and
    // served_.
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Addr() const { return lis_->Addr(); }
  Server srv;

 private:
  std::unique_ptr<Listener> lis_;
  std::thread thread_;
  errors::Error served_;
};

// A socket path in the program's own temporary directory, removed when the
// program ends.
std::string TempSocket(const std::string& name) {
  static testsupport::TempDir dir;
  const std::string path = dir / name;
  // Tests share the name "app.sock", so a socket file left by an earlier one is removed before the
  // path is bound again.
  std::filesystem::remove(path);
  return path;
}

class StubTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Address() {
    // Port 0 lets the system choose a free port. The real address is known only after Listen,
    // which is why tests dial Addr() and not this text.
    if (GetParam() == "tcp") return "tcp://127.0.0.1:0";
    return "unix://" + TempSocket("app.sock");
  }
};

TEST_P(StubTest, MethodPathsAndBareRecordBytes) {
  auto lis = Listen(Address());
  ASSERT_FALSE(lis.err) << lis.err.Text();
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seen;
  RecordingApp app;
  Running server(std::move(lis.value), [&](Server& srv) {
    // Registers the whole service first; the raw handlers then take over three of its paths, and
    // the rest, such as Echo, keep their normal handlers.
    RegisterABCIApplication(srv, app);
    // Wrap three methods to see their paths and bytes.
    for (std::string m : {"DeliverTx", "Flush", "Commit"}) {
      const std::string path = ABCIApplicationMethod(m);
      // The loop variables path and m are copied because the handler outlives the iteration. The
      // mutex, the list and the application are taken by reference, so they must be declared
      // before the server and thus outlive it.
      srv.HandleRaw(path, [&, path, m](std::span<const uint8_t> in) -> errors::Result<std::vector<uint8_t>> {
        {
          // Handlers run on the server's side, so the list is guarded here and again when the test
          // reads it.
          std::lock_guard lock(mu);
          seen.emplace_back(path, std::vector<uint8_t>(in.begin(), in.end()));
        }
        if (m == "DeliverTx") {
          RequestDeliverTx req;
          if (auto err = req.Unmarshal(in)) return err;
          return app.DeliverTx(req).Marshal();
        }
        if (m == "Commit") return app.Commit().Marshal();
        return std::vector<uint8_t>{};
      });
    }
  });
  auto cc = Dial(server.Addr());
  ASSERT_FALSE(cc.err) << cc.err.Text();
  auto stub = NewABCIApplicationClient(cc.value);
  const auto ctx = sync::Context::Background();

  RequestDeliverTx tx;
  tx.Tx = std::vector<uint8_t>{0x01};
  auto res = stub->DeliverTx(ctx, tx, {WaitForReady()});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(res.value.Code, 7u);
  EXPECT_EQ(res.value.Log, "delivered");
  EXPECT_EQ(*res.value.Data, std::vector<uint8_t>{0x01});

  ASSERT_FALSE(stub->Flush(ctx, {}).err);
  auto commit = stub->Commit(ctx, {});
  ASSERT_FALSE(commit.err);
  EXPECT_EQ(*commit.value.Data, (std::vector<uint8_t>{1, 2}));

  auto echo = stub->Echo(ctx, RequestEcho{.Message = "hello"});
  ASSERT_FALSE(echo.err) << echo.err.Text();
  EXPECT_EQ(echo.value.Message, "hello");

  std::lock_guard lock(mu);
  // Echo was called as well but is not wrapped, so three entries are expected, in call order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "/zyx.core.abci.types.ABCIApplication/DeliverTx");
  // These are the bare record bytes: 0x0A is field 1 with a length, 0x01 is that length and the
  // last 0x01 is the transaction. Requests without set fields encode to nothing, as the Flush and
  // Commit checks show.
  EXPECT_EQ(seen[0].second, (std::vector<uint8_t>{0x0A, 0x01, 0x01}));
  EXPECT_EQ(seen[1].first, "/zyx.core.abci.types.ABCIApplication/Flush");
  EXPECT_TRUE(seen[1].second.empty());
  EXPECT_EQ(seen[2].first, "/zyx.core.abci.types.ABCIApplication/Commit");
  EXPECT_TRUE(seen[2].second.empty());
}

TEST_P(StubTest, DeadlineGivesAnError) {
  auto lis = Listen(Address());
  ASSERT_FALSE(lis.err) << lis.err.Text();
  sync::Signal release;
  RecordingApp app;
  Running server(std::move(lis.value), [&](Server& srv) {
    RegisterABCIApplication(srv, app);
    // Holds the reply until release is closed, so the client's deadline is certain to pass first.
    // The captured copy must share its state with the test's signal, or Close would not wake it.
    srv.Handle<RequestInfo, ResponseInfo>(ABCIApplicationMethod("Info"), [release](const RequestInfo&) {
      release.Wait();
      return errors::Result<ResponseInfo>(ResponseInfo{});
    });
  });
  auto cc = Dial(server.Addr());
  ASSERT_FALSE(cc.err);
  auto stub = NewABCIApplicationClient(cc.value);
  // The connection is up before the deadline starts counting.
  ASSERT_FALSE(stub->Echo(sync::Context::Background(), {}, {WaitForReady()}).err);
  const auto ctx = sync::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto res = stub->Info(ctx, {});
  // Comes before the assertions, because a failed one returns at once and the server's destructor
  // would then wait for a handler that is still blocked.
  release.Close();
  ASSERT_TRUE(res.err);
  EXPECT_EQ(StatusCodeOf(res.err), StatusCode::DeadlineExceeded) << res.err.Text();
  EXPECT_EQ(res.err.Text(), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
}

TEST_P(StubTest, UnavailableServerGivesAnErrorAndWaitForReadyWaits) {
  // Reserve an address, then free it: nothing listens there.
  std::string addr;
  {
    auto lis = Listen(Address());
    ASSERT_FALSE(lis.err);
    // Read while the listener exists, since with port 0 only the bound listener knows the actual
    // port.
    addr = lis.value->Addr();
  }
  // Dial succeeds with no server present; the failure appears at the first call.
  auto cc = Dial(addr);
  ASSERT_FALSE(cc.err);
  auto stub = NewABCIApplicationClient(cc.value);
  auto res = stub->Echo(sync::Context::Background(), RequestEcho{.Message = "hello"});
  ASSERT_TRUE(res.err);
  EXPECT_EQ(StatusCodeOf(res.err), StatusCode::Unavailable) << res.err.Text();

  // With wait-for-ready the call holds until a server appears.
  errors::Result<ResponseEcho> waited;
  sync::Signal done;
  std::thread caller([&] {
    waited = stub->Echo(sync::Context::Background(), RequestEcho{.Message = "hello"}, {WaitForReady()});
    done.Close();
  });
  EXPECT_FALSE(done.IsClosed());
  // Binds the address the client already dialled, so the waiting call can connect without a new
  // Dial.
  auto lis = Listen(addr);
  ASSERT_FALSE(lis.err) << lis.err.Text();
  RecordingApp app;
  Running server(std::move(lis.value), [&](Server& srv) { RegisterABCIApplication(srv, app); });
  // The join must come before waited is read, as the other thread writes it without a lock.
  caller.join();
  ASSERT_FALSE(waited.err) << waited.err.Text();
  EXPECT_EQ(waited.value.Message, "hello");
}

INSTANTIATE_TEST_SUITE_P(Transports, StubTest, ::testing::Values("tcp", "unix"));

TEST(GrpcTarget, ConnectStyleTargets) {
  struct Case {
    std::string in, want;
  };
  for (const auto& c : std::vector<Case>{
           {"tcp://127.0.0.1:26658", "dns:///127.0.0.1:26658"},
           {"localhost:9090", "dns:///localhost:9090"},
           {"unix://app.sock", "unix:app.sock"},
           {"unix:///tmp/app.sock", "unix:/tmp/app.sock"}}) {
    auto got = GrpcTarget(c.in);
    ASSERT_FALSE(got.err) << c.in;
    EXPECT_EQ(got.value, c.want) << c.in;
  }
  auto bad = GrpcTarget("udp://1.2.3.4:5");
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "dial udp 1.2.3.4:5: unknown network udp");
}

TEST(ClientConn, FailedAndClosedConnectionsFailEveryCall) {
  // A connection can carry its dial error, and each call then returns that error with its text
  // unchanged.
  auto failed = ClientConn::Failed(errors::Error::New("dial udp x: unknown network udp"));
  auto stub = NewABCIApplicationClient(failed);
  auto res = stub->Echo(sync::Context::Background(), {});
  ASSERT_TRUE(res.err);
  EXPECT_EQ(res.err.Text(), "dial udp x: unknown network udp");

  // Nothing needs to listen on this port: the connection is closed before the call, which must
  // give Canceled and not Unavailable.
  auto cc = Dial("tcp://127.0.0.1:1");
  ASSERT_FALSE(cc.err);
  cc.value->Close();
  auto closed = NewABCIApplicationClient(cc.value)->Echo(sync::Context::Background(), {});
  ASSERT_TRUE(closed.err);
  EXPECT_EQ(StatusCodeOf(closed.err), StatusCode::Canceled);
}

}  // namespace
}  // namespace zyx::abci::grpc
