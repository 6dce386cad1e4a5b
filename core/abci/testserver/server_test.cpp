#include "core/abci/testserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/abci/client/socket_client.h"
#include "core/abci/example/counter/counter.h"
#include "core/abci/types/framing.h"
#include "libs/net/net.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::abci::testserver {
namespace {

types::RequestCheckTx CheckTx(uint8_t nonce) {
  types::RequestCheckTx req;
  req.Tx = std::vector<uint8_t>{nonce};
  return req;
}

TEST(TestServer, ServesTheApplicationToSocketClients) {
  auto app = std::make_shared<example::counter::Application>(true);
  Server srv(app);
  ASSERT_FALSE(srv.Start());
  ASSERT_EQ(srv.Addr().rfind("tcp://127.0.0.1:", 0), 0u) << srv.Addr();
  EXPECT_TRUE(srv.Start()) << "a second start is refused";

  // Two connections share the application, as the engine's do.
  auto consensus = client::NewSocketClient(srv.Addr(), true);
  auto mempool = client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(consensus->Start());
  ASSERT_FALSE(mempool->Start());

  auto echo = consensus->EchoSync("hi");
  ASSERT_FALSE(echo.err);
  EXPECT_EQ(echo.value->Message, "hi");

  types::RequestDeliverTx d;
  d.Tx = std::vector<uint8_t>{0};
  auto del = consensus->DeliverTxSync(d);
  ASSERT_FALSE(del.err);
  EXPECT_EQ(del.value->Code, 0u);

  // Serial counter: nonce 0 is now stale, nonce 1 passes; answers come back
  // in request order on the pipelined connection.
  std::vector<uint32_t> codes;
  std::mutex mu;
  mempool->SetResponseCallback([&](const client::RequestPtr&, const client::ResponsePtr& res) {
    if (auto ct = res->GetCheckTx()) {
      std::lock_guard<std::mutex> lk(mu);
      codes.push_back(ct->Code);
    }
  });
  mempool->CheckTxAsync(CheckTx(0));
  mempool->CheckTxAsync(CheckTx(1));
  ASSERT_FALSE(mempool->FlushSync());
  {
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_NE(codes[0], 0u);
    EXPECT_EQ(codes[1], 0u);
  }
  EXPECT_GE(srv.Served(), 5u);

  static_cast<void>(mempool->Stop());
  static_cast<void>(consensus->Stop());
  srv.Stop();
  srv.Stop();  // harmless
}

// Answers are held while more requests are at hand and sent together; a
// client that sends requests without a Flush still gets every answer, in
// order, before the server waits for more: requests in one write, then
// one request in two writes.
TEST(TestServer, RequestsWithoutAFlushAreAllAnswered) {
  auto app = std::make_shared<example::counter::Application>(false);
  Server srv(app);
  ASSERT_FALSE(srv.Start());
  auto conn = net::Connect(srv.Addr());
  ASSERT_FALSE(conn.err);
  std::vector<uint8_t> frames;
  size_t one = 0;  // the first frame's size
  {
    struct Into final : types::Writer {
      std::vector<uint8_t>& out;
      explicit Into(std::vector<uint8_t>& o) : out(o) {}
      errors::Error Write(std::span<const uint8_t> data) override {
        out.insert(out.end(), data.begin(), data.end());
        return {};
      }
    } into(frames);
    for (int i = 0; i < 40; ++i) {
      ASSERT_FALSE(types::WriteMessage(types::ToRequestEcho(std::to_string(i)), into));
      if (i == 0) one = frames.size();
    }
  }
  ASSERT_FALSE(conn.value.Write(frames).err);
  types::ConnReader cr(conn.value);
  types::BufferedReader in(cr);
  for (int i = 0; i < 40; ++i) {
    types::Response res;
    ASSERT_FALSE(types::ReadMessage(in, res)) << i;
    ASSERT_NE(res.GetEcho(), nullptr) << i;
    EXPECT_EQ(res.GetEcho()->Message, std::to_string(i));
  }
  ASSERT_FALSE(conn.value.Write(std::span<const uint8_t>(frames.data(), one / 2)).err);
  ASSERT_FALSE(conn.value.Write(std::span<const uint8_t>(frames.data() + one / 2, one - one / 2)).err);
  types::Response res;
  ASSERT_FALSE(types::ReadMessage(in, res));
  ASSERT_NE(res.GetEcho(), nullptr);
  EXPECT_EQ(res.GetEcho()->Message, "0");
  srv.Stop();
}

// Answers held back for the next request already read must not wait for
// one only partly here: the Flush before it is answered at once.
TEST(TestServer, AFlushIsAnsweredWhileTheNextRequestIsOnlyPartlyHere) {
  auto app = std::make_shared<example::counter::Application>(false);
  Server srv(app);
  ASSERT_FALSE(srv.Start());
  auto conn = net::Connect(srv.Addr());
  ASSERT_FALSE(conn.err);
  types::VectorWriter whole, next;
  ASSERT_FALSE(types::WriteMessage(types::ToRequestEcho("a"), whole));
  ASSERT_FALSE(types::WriteMessage(types::ToRequestFlush(), whole));
  ASSERT_FALSE(types::WriteMessage(types::ToRequestEcho("b"), whole));
  ASSERT_FALSE(types::WriteMessage(types::ToRequestFlush(), whole));
  ASSERT_FALSE(types::WriteMessage(types::ToRequestEcho("c"), next));
  // Two whole calls, then half of the third, in one write.
  whole.bytes.insert(whole.bytes.end(), next.bytes.begin(), next.bytes.begin() + next.bytes.size() / 2);
  ASSERT_FALSE(conn.value.Write(whole.bytes).err);
  types::ConnReader cr(conn.value);
  types::BufferedReader in(cr);
  for (const char* want : {"a", "", "b", ""}) {
    types::Response res;
    ASSERT_FALSE(types::ReadMessage(in, res)) << want;
    if (*want == '\0') {
      EXPECT_NE(res.GetFlush(), nullptr);
    } else {
      ASSERT_NE(res.GetEcho(), nullptr) << want;
      EXPECT_EQ(res.GetEcho()->Message, want);
    }
  }
  srv.Stop();
}

TEST(TestServer, DroppedConnectionStopsTheClientAndStopEndsIdleOnes) {
  auto app = std::make_shared<types::BaseApplication>();
  Server srv(app);
  ASSERT_FALSE(srv.Start());
  auto cli = client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(cli->Start());
  ASSERT_FALSE(cli->EchoSync("x").err);

  srv.DropConnections();
  // The client sees the end of the stream and records an error.
  auto after = cli->EchoSync("y");
  EXPECT_TRUE(after.err);

  // New clients are still served.
  auto again = client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(again->Start());
  ASSERT_FALSE(again->EchoSync("z").err);
  // Stop ends the open connection while the client idles on it.
  srv.Stop();
  EXPECT_TRUE(again->EchoSync("w").err);
  static_cast<void>(again->Stop());
  static_cast<void>(cli->Stop());
}

TEST(TestServer, StartsAtAGivenLoopbackAddressAndRefusesOthers) {
  auto app = std::make_shared<types::BaseApplication>();
  for (const char* bad : {"tcp://0.0.0.0:0", "tcp://10.1.2.3:0", "unix:///tmp/x.sock", "tcp://127.0.0.1",
                          "tcp://127.0.0.1:99999", "tcp://127.0.0.1:x1", "tcp://localhost:0"}) {
    Server srv(app);
    EXPECT_TRUE(srv.Start(bad)) << bad;
  }
  std::string addr;
  {
    Server first(app);
    ASSERT_FALSE(first.Start("127.0.0.1:0"));
    addr = first.Addr();
    auto cli = client::NewSocketClient(addr, true);
    ASSERT_FALSE(cli->Start());
    ASSERT_FALSE(cli->EchoSync("x").err);
    static_cast<void>(cli->Stop());
  }
  // A restarted server takes the same port back while the old connection
  // may still linger.
  Server again(app);
  ASSERT_FALSE(again.Start(addr)) << addr;
  EXPECT_EQ(again.Addr(), addr);
  auto cli = client::NewSocketClient(addr, true);
  ASSERT_FALSE(cli->Start());
  EXPECT_FALSE(cli->EchoSync("y").err);
  static_cast<void>(cli->Stop());
}

// On a unix socket: clients dial its "unix://" address; a path taken, or
// too long for a socket's address, is refused; Stop removes the file.
TEST(TestServer, ServesOnAUnixSocket) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("app.sock");
  auto app = std::make_shared<types::BaseApplication>();
  {
    Server srv(app);
    ASSERT_FALSE(srv.StartUnix(path));
    EXPECT_EQ(srv.Addr(), "unix://" + path);
    EXPECT_TRUE(srv.StartUnix(path)) << "a second start is refused";
    Server taken(app);
    EXPECT_TRUE(taken.StartUnix(path)) << "the path is in use";
    Server too_long(app);
    EXPECT_TRUE(too_long.StartUnix(dir.Join(std::string(120, 'x'))));
    auto cli = client::NewSocketClient(srv.Addr(), true);
    ASSERT_FALSE(cli->Start());
    auto echo = cli->EchoSync("over unix");
    ASSERT_FALSE(echo.err);
    EXPECT_EQ(echo.value->Message, "over unix");
    static_cast<void>(cli->Stop());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestServer, AnApplicationThatThrowsAnswersAnException) {
  struct Throwing : types::BaseApplication {
    types::ResponseInfo Info(types::RequestInfo) override { throw std::runtime_error("broken state"); }
  };
  Server srv(std::make_shared<Throwing>());
  ASSERT_FALSE(srv.Start());
  auto cli = client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(cli->Start());
  auto info = cli->InfoSync({});
  ASSERT_TRUE(info.err);
  EXPECT_NE(info.err.Text().find("broken state"), std::string::npos) << info.err.Text();
  static_cast<void>(cli->Stop());  // it stopped on the exception
  // The server is still there for the next client.
  auto again = client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(again->Start());
  EXPECT_FALSE(again->EchoSync("x").err);
  static_cast<void>(again->Stop());
}

}  // namespace
}  // namespace zyx::abci::testserver
