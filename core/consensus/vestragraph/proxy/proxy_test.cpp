/*
 * Checks the client creators and the three-connection service against in-process applications and
 * loopback sockets. The creator tests call clients directly and look at which application or
 * transport they reach, and at the lock that clients of one creator share. The service tests put a
 * recording creator between the service and the real one, so that they can count creations, make a
 * chosen one fail and inspect each client after Start or Stop. A capturing logger shows the
 * context under which each client starts, and a server that never answers shows whether remote
 * connections outlive Stop.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "core/abci/client/local_client.h"
#include "core/abci/client/socket_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::proxy {
namespace {

using ::zyx::testsupport::TempDir;

namespace fs = std::filesystem;
using abci::client::ClientPtr;

// Records every message with the text items of the logger's context.
class CaptureLogger final : public log::LoggerImpl {
 public:
  // With makes new logger objects, so the lines live in a block that the first logger and those
  // derived from it hold together. The mutex guards the appending.
  struct Shared {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  CaptureLogger(std::shared_ptr<Shared> s, std::string ctx) : s_(std::move(s)), ctx_(std::move(ctx)) {}
  void Debug(std::string_view m, log::Items) const override { Add(m); }
  void Info(std::string_view m, log::Items) const override { Add(m); }
  void Error(std::string_view m, log::Items) const override { Add(m); }
  // Appends to a copy of the context and leaves this logger as it was. Each item is preceded by a
  // blank and a non-text item becomes "?": {"module", "proxy"} on an empty context gives " module
  // proxy".
  log::Logger With(log::Items items) const override {
    std::string ctx = ctx_;
    for (const auto& v : items) ctx += " " + (v.IsText() ? v.text() : std::string("?"));
    return log::Logger(std::make_shared<CaptureLogger>(s_, ctx));
  }

 private:
  // The context brings its own leading blank, so a line reads "message | module proxy".
  void Add(std::string_view m) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->lines.push_back(std::string(m) + " |" + ctx_);
  }
  std::shared_ptr<Shared> s_;
  std::string ctx_;
};

// Passes calls on to another creator (or to a scripted failure) and keeps
// every client it makes.
class RecordingCreator final : public ClientCreator {
 public:
  using Make = std::function<errors::Result<ClientPtr>(int call)>;
  explicit RecordingCreator(Make make) : make_(std::move(make)) {}
  // Hands the maker the zero-based number of the call: under the service 0 is query, 1 mempool and
  // 2 consensus. A failed creation counts in calls but adds nothing to clients, so the two can
  // differ.
  errors::Result<ClientPtr> NewABCIClient() override {
    auto made = make_(calls++);
    if (!made.err) clients.push_back(made.value);
    return made;
  }
  int calls = 0;
  std::vector<ClientPtr> clients;

 private:
  Make make_;
};

// A TCP port on 127.0.0.1 nobody listens on.
int ClosedPort() {
  // The port stays zero in the bind, so the kernel picks a free one, which getsockname then reads
  // back. The socket is closed without ever listening, so a later connect to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Accepts connections and never answers.
class SilentServer {
 public:
  // Binds to a port of the kernel's choice. The backlog lets the kernel complete connects before
  // Accept is called, so a client's dial does not depend on this thread being ready.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  std::string Addr() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // Blocks until one more connection arrives.
  void Accept() { conns_.push_back(::accept(fd_, nullptr, nullptr)); }
  // Whether a connection is still open: no end of stream waiting on it.
  bool Open(size_t i) const {
    // Reads away whatever the client sent, because an end of stream shows only behind the pending
    // bytes. A result of 0 is that end and gives false. With MSG_DONTWAIT an open but idle
    // connection fails with EAGAIN instead of blocking, and that alone counts as open.
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(conns_[i], buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) continue;  // whatever the client sent
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  size_t Count() const { return conns_.size(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> conns_;
};

// The bytes of the text are the transaction as they stand: "\x05" is the single byte 5, "k=v"
// three bytes.
abci::types::RequestDeliverTx Deliver(std::string_view tx) {
  abci::types::RequestDeliverTx r;
  r.Tx = std::vector<uint8_t>(tx.begin(), tx.end());
  return r;
}

// ---------------------------------------------------------------- creators

TEST(DefaultClientCreator, NamesPickBuiltInApplications) {
  TempDir dir;
  struct Case {
    std::string addr;
    std::string info_data;
  } cases[] = {
      {"noop", ""},
      {"counter", "{\"hashes\":0,\"txs\":0}"},
      {"counter_serial", "{\"hashes\":0,\"txs\":0}"},
      {"kvstore", "{\"size\":0}"},
      {"persistent_kvstore", "{\"size\":0}"},
  };
  for (const auto& c : cases) {
    // The transport is ignored for these names, even an unknown one.
    auto creator = DefaultClientCreator(c.addr, "udp", dir.path());
    // The client is used without a Start; a local client answers calls straight away.
    auto made = creator->NewABCIClient();
    ASSERT_FALSE(made.err) << c.addr << ": " << made.err;
    EXPECT_NE(dynamic_cast<abci::client::LocalClient*>(made.value.get()), nullptr) << c.addr;
    auto info = made.value->InfoSync({});
    ASSERT_TRUE(info.value) << c.addr;
    EXPECT_EQ(info.value->Data, c.info_data) << c.addr;
  }
  // The persistent store was given the temporary directory and must have created its database
  // there.
  EXPECT_TRUE(fs::is_directory(dir.path() + "/kvstore.db"));

  // Serial mode differs between the two counters.
  auto plain = DefaultClientCreator("counter", "socket", "")->NewABCIClient().value;
  // Both counters get the single byte 5 as their first transaction. The plain one accepts it,
  // while the serial one refuses the value out of sequence with code 2.
  auto serial = DefaultClientCreator("counter_serial", "socket", "")->NewABCIClient().value;
  EXPECT_EQ(plain->DeliverTxSync(Deliver("\x05")).value->Code, 0u);
  EXPECT_EQ(serial->DeliverTxSync(Deliver("\x05")).value->Code, 2u);
}

// The application belongs to the creator, not to the client. A pair delivered through ca is
// visible through ca2, made by the same creator, while cb comes from a second creator and still
// sees an empty store.
TEST(DefaultClientCreator, EveryCallMakesItsOwnApplication) {
  auto a = DefaultClientCreator("kvstore", "grpc", "");
  auto b = DefaultClientCreator("kvstore", "grpc", "");
  auto ca = a->NewABCIClient().value;
  auto ca2 = a->NewABCIClient().value;
  auto cb = b->NewABCIClient().value;
  EXPECT_FALSE(ca->DeliverTxSync(Deliver("k=v")).err);
  EXPECT_EQ(ca2->InfoSync({}).value->Data, "{\"size\":1}");  // one creator, one application
  EXPECT_EQ(cb->InfoSync({}).value->Data, "{\"size\":0}");
}

TEST(DefaultClientCreator, OtherAddressesAreRemote) {
  // No case folding: "Counter" is an address.
  auto made = DefaultClientCreator("Counter", "socket", "")->NewABCIClient();
  // Making a remote client dials nothing: it succeeds although "Counter" names no reachable
  // server, and the client is not yet running.
  ASSERT_FALSE(made.err);
  EXPECT_NE(dynamic_cast<abci::client::SocketClient*>(made.value.get()), nullptr);
  EXPECT_FALSE(made.value->IsRunning());

  auto bad = DefaultClientCreator("Counter", "tcp", "")->NewABCIClient();
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "Failed to connect to proxy: unknown abci transport tcp");
  // Transport names are matched with their case as well. The refusal comes when a client is asked
  // for, not when the creator is made.
  EXPECT_EQ(NewRemoteClientCreator("x", "Socket", true)->NewABCIClient().err.Text(),
            "Failed to connect to proxy: unknown abci transport Socket");
}

TEST(LocalClientCreator, OneLockAcrossItsClients) {
  // Commit holds the application until released; a query from another
  // client of the same creator must not reach it meanwhile.
  struct App : abci::types::BaseApplication {
    // The test's own lock for the fields below, separate from the lock the creator shares among
    // its clients.
    std::mutex mu;
    std::condition_variable cv;
    bool in_commit = false, release = false, query_ran = false;
    std::vector<std::string> order;
    abci::types::ResponseCommit Commit() override {
      std::unique_lock<std::mutex> lock(mu);
      in_commit = true;
      order.push_back("commit begins");
      cv.notify_all();
      // Waiting gives up mu, so a query that got as far as the application could take it and
      // record itself. Only the creator's lock is left to keep the query out.
      cv.wait(lock, [&] { return release; });
      order.push_back("commit ends");
      return {};
    }
    abci::types::ResponseQuery Query(abci::types::RequestQuery) override {
      std::lock_guard<std::mutex> lock(mu);
      query_ran = true;
      order.push_back("query");
      // Wakes the timed wait in the test body, so a query that slips through is noticed at once
      // and not after the full timeout.
      cv.notify_all();
      return {};
    }
  };
  auto app = std::make_shared<App>();
  auto creator = NewLocalClientCreator(app);
  auto consensus = NewAppConnConsensus(creator->NewABCIClient().value);
  auto query = NewAppConnQuery(creator->NewABCIClient().value);

  // Runs on its own thread because the commit blocks until the test releases it.
  auto commit = std::async(std::launch::async, [&] { return consensus->CommitSync(); });
  {
    std::unique_lock<std::mutex> lock(app->mu);
    // The query may start only once the commit is inside the application and thus holds the
    // creator's lock; otherwise the query could win the race and the order would prove nothing.
    app->cv.wait(lock, [&] { return app->in_commit; });
  }
  // Tells this thread that the query thread is running and about to call, so that the time limit
  // below is not spent on starting the thread.
  std::promise<void> calling;
  auto q = std::async(std::launch::async, [&] {
    calling.set_value();
    return query->QuerySync({});
  });
  calling.get_future().wait();
  {
    // The query cannot arrive while the commit holds the lock; give it the
    // chance to prove otherwise.
    std::unique_lock<std::mutex> lock(app->mu);
    // With a predicate, wait_for returns the predicate's last value, so false means no query
    // within 100 ms. This has to be EXPECT: a fatal check would leave the test before the release,
    // and the futures' destructors would then wait forever for the blocked commit.
    EXPECT_FALSE(app->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return app->query_ran; }));
    app->release = true;
    app->cv.notify_all();
  }
  EXPECT_FALSE(commit.get().err);
  EXPECT_FALSE(q.get().err);
  // Both futures have been collected, so no other thread touches the list and it can be read
  // without the lock.
  EXPECT_EQ(app->order, (std::vector<std::string>{"commit begins", "commit ends", "query"}));
}

// ---------------------------------------------------------------- service

TEST(MultiAppConn, StartsQueryMempoolConsensusInOrder) {
  auto logs = std::make_shared<CaptureLogger::Shared>();
  auto app = abci::example::kvstore::NewApplication();
  auto local = NewLocalClientCreator(app);
  // Every client comes from one local creator, so the three connections share one application and
  // its lock.
  auto rec = std::make_shared<RecordingCreator>([&](int) { return local->NewABCIClient(); });
  auto conns = NewAppConns(rec);
  EXPECT_EQ(conns->String(), "multiAppConn");
  EXPECT_FALSE(conns->Query());
  // Has to precede Start, which derives the clients' loggers from the service's logger.
  conns->SetLogger(log::Logger(std::make_shared<CaptureLogger>(logs, "")).With({"module", "proxy"}));
  ASSERT_FALSE(conns->Start());
  EXPECT_TRUE(conns->IsRunning());
  ASSERT_EQ(rec->clients.size(), 3u);
  for (const auto& c : rec->clients) EXPECT_TRUE(c->IsRunning());

  // Each client started under its kind's logger context, in order.
  std::vector<std::string> client_lines;
  for (const auto& l : logs->lines) {
    // The service's own lines carry only "module proxy"; this keeps those logged under a client's
    // context, one expected per client.
    if (l.find("abci-client") != std::string::npos) client_lines.push_back(l);
  }
  ASSERT_EQ(client_lines.size(), 3u) << ::testing::PrintToString(logs->lines);
  // With adds to the context and does not replace, so the service's module stays in front of the
  // client's.
  EXPECT_NE(client_lines[0].find("| module proxy module abci-client connection query"), std::string::npos)
      << client_lines[0];
  EXPECT_NE(client_lines[1].find("connection mempool"), std::string::npos) << client_lines[1];
  EXPECT_NE(client_lines[2].find("connection consensus"), std::string::npos) << client_lines[2];

  // The connections reach the one application.
  ASSERT_TRUE(conns->Consensus() && conns->Mempool() && conns->Query());
  auto rr = conns->Consensus()->DeliverTxAsync(Deliver("a=b"));
  rr->Wait();
  // The store's hash is its size as a signed varint in 8 bytes. One pair is size 1, which zigzag
  // coding turns into 2, and the remaining bytes stay zero.
  EXPECT_EQ(conns->Consensus()->CommitSync().value->Data, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(conns->Mempool()->CheckTxAsync({})->Response());
  EXPECT_FALSE(conns->Mempool()->FlushSync());
  abci::types::RequestQuery q;
  q.Data = std::vector<uint8_t>{'a'};
  EXPECT_EQ(conns->Query()->QuerySync(q).value->Log, "exists");
  EXPECT_EQ(conns->Query()->EchoSync("hi").value->Message, "hi");
  // One commit has been made, so the height is 1.
  EXPECT_EQ(conns->Query()->InfoSync(RequestInfo()).value->LastBlockHeight, 1);
  EXPECT_FALSE(conns->Query()->Error());

  // A second start opens nothing.
  EXPECT_TRUE(conns->Start().Is(service::ErrAlreadyStarted()));
  // The refusal comes before OnStart, so the creator is not asked again.
  EXPECT_EQ(rec->calls, 3);

  // Stop stops no client.
  ASSERT_FALSE(conns->Stop());
  EXPECT_FALSE(conns->IsRunning());
  for (const auto& c : rec->clients) EXPECT_TRUE(c->IsRunning());
  EXPECT_TRUE(conns->Query());
  EXPECT_EQ(conns->Query()->EchoSync("still").value->Message, "still");
}

TEST(MultiAppConn, UnknownTransportFailsAtTheQueryConnection) {
  auto conns = NewAppConns(DefaultClientCreator("tcp://127.0.0.1:1", "udp", ""));
  auto err = conns->Start();
  // The first step already fails while creating the client, so nothing is dialled and all three
  // connections stay null.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "Error creating ABCI client (query connection): Failed to connect to proxy: unknown abci transport udp");
  EXPECT_FALSE(conns->IsRunning());
  EXPECT_FALSE(conns->Query());
  EXPECT_FALSE(conns->Mempool());
  EXPECT_FALSE(conns->Consensus());
}

TEST(MultiAppConn, FailuresLeaveEarlierConnectionsRunning) {
  const std::string dead = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
  auto local = NewLocalClientCreator(std::make_shared<abci::types::BaseApplication>());

  // The mempool client does not start.
  auto rec = std::make_shared<RecordingCreator>([&](int call) -> errors::Result<ClientPtr> {
    // Call 1 is the mempool client. Its creation succeeds; its start fails because nobody listens
    // on the port.
    if (call == 1) return abci::client::NewSocketClient(dead, true);
    return local->NewABCIClient();
  });
  auto conns = NewAppConns(rec);
  auto err = conns->Start();
  ASSERT_TRUE(err);
  // rfind from position 0 tests for the prefix only. The cause behind it depends on the system, so
  // the next check asks merely that there is one.
  EXPECT_EQ(err.Text().rfind("Error starting ABCI client (mempool connection): ", 0), 0u) << err;
  EXPECT_GT(err.Text().size(), std::string("Error starting ABCI client (mempool connection): ").size());
  ASSERT_TRUE(conns->Query());
  EXPECT_TRUE(rec->clients[0]->IsRunning());
  EXPECT_FALSE(conns->Mempool());
  EXPECT_FALSE(conns->Consensus());
  // The start ended at the mempool step and never asked for a consensus client.
  EXPECT_EQ(rec->calls, 2);

  // The creator fails for the consensus connection.
  auto rec2 = std::make_shared<RecordingCreator>([&](int call) -> errors::Result<ClientPtr> {
    // Call 2 is the consensus client. The failed creation is not recorded, so the closing loop
    // covers the query and mempool clients.
    if (call == 2) return errors::Error::New("no more clients");
    return local->NewABCIClient();
  });
  auto conns2 = NewAppConns(rec2);
  err = conns2->Start();
  EXPECT_EQ(err.Text(), "Error creating ABCI client (consensus connection): no more clients");
  EXPECT_TRUE(conns2->Query());
  EXPECT_TRUE(conns2->Mempool());
  EXPECT_FALSE(conns2->Consensus());
  for (const auto& c : rec2->clients) EXPECT_TRUE(c->IsRunning());
}

TEST(MultiAppConn, RemoteClientsKeepTheirConnectionsAfterStop) {
  SilentServer server;
  auto rec = std::make_shared<RecordingCreator>(
      [&, remote = NewRemoteClientCreator(server.Addr(), "socket", true)](int) { return remote->NewABCIClient(); });
  auto conns = NewAppConns(rec);
  // Start runs on another thread while this one blocks in Accept until each of the three
  // connections has arrived.
  auto started = std::async(std::launch::async, [&] { return conns->Start(); });
  for (int i = 0; i < 3; ++i) server.Accept();  // the application sees three connections
  ASSERT_FALSE(started.get());
  ASSERT_FALSE(conns->Stop());
  ASSERT_EQ(rec->clients.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(rec->clients[i]->IsRunning()) << i;
    EXPECT_FALSE(rec->clients[i]->Error()) << i;
    // The clients dial one after another, so the accepted connection i belongs to client i.
    EXPECT_TRUE(server.Open(i)) << i;
  }
  for (const auto& c : rec->clients) static_cast<void>(c->Stop());  // clean-up
}

TEST(RequestInfo, CarriesTheEngineVersion) {
  const auto& info = RequestInfo();
  EXPECT_EQ(info.Version, "0.0.3");
  EXPECT_EQ(info.BlockVersion, 0u);
  EXPECT_EQ(info.P2PVersion, 0u);
  // The same address on a second call shows that the record is kept, not rebuilt.
  EXPECT_EQ(&RequestInfo(), &info);
}

}  // namespace
}  // namespace zyx::vestragraph::proxy
