// Queries answered later by the ABCI socket client's reading thread, many
// at once over several kept-alive connections: every answer is its own
// query's, byte for byte the answer an in-process node gives; and an
// application killed while queries are on their way fails them with an
// error, hangs no connection and leaves the node serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/client/socket_client.h"
#include "core/abci/testserver/server.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "libs/encoding/hex.h"

namespace zyx::vestragraph::rpc::core {
namespace {

using testnode::TestNode;

uint64_t Seed() {
  if (const char* s = std::getenv("ZYX_TEST_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// Answers a query with what tells it apart: its path as the log, its data
// as the key, and a value whose size follows the data (up to about 20 KB,
// so some answers take several reads of the socket).
struct TellingApp final : abci::types::BaseApplication {
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override {
    abci::types::ResponseQuery res;
    res.Log = req.Path;
    res.Height = req.Height;
    const std::vector<uint8_t> data = req.Data.value_or(std::vector<uint8_t>{});
    std::vector<uint8_t> value;
    const size_t times = data.size() * 37 % 500;
    for (size_t i = 0; i < times; ++i) value.insert(value.end(), data.begin(), data.end());
    res.Key = std::move(req.Data);
    res.Value = std::move(value);
    return res;
  }
};

// A kept-alive HTTP connection to 127.0.0.1 of a raw socket. A read waits
// at most 30 s: a connection left unanswered fails the test, not hangs it.
struct Conn {
  int fd = -1;
  std::string pending;
  explicit Conn(const std::string& addr) {
    const auto port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "connect";
  }
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  bool Send(const std::string& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next answer's body; empty when the connection ends or stays silent.
  std::string Next() {
    for (;;) {
      const size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = pending.find("Content-Length: ");
        const size_t n = at < end ? std::stoul(pending.substr(at + 16)) : 0;
        if (pending.size() >= end + 4 + n) {
          std::string body = pending.substr(end + 4, n);
          pending.erase(0, end + 4 + n);
          return body;
        }
      }
      char buf[16384];
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return {};
      pending.append(buf, static_cast<size_t>(got));
    }
  }
};

// The i-th query of connection c, in the JSON-RPC form or the URI form.
struct Ask {
  std::string request;
  std::string path;
};
Ask MakeAsk(std::mt19937_64& rng, int c, int i) {
  const std::string path = "/q/" + std::to_string(c) + "/" + std::to_string(i);
  std::vector<uint8_t> data(rng() % 48);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const std::string hex = encoding::HexEncodeUpper(data);
  const int id = c * 1000 + i;
  if (rng() % 3 == 0) {
    return {"GET /abci_query?path=%22" + path + "%22&data=0x" + hex + " HTTP/1.1\r\nHost: node\r\n\r\n", path};
  }
  const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"method":"abci_query","params":{"path":")" + path + R"(","data":")" + hex + R"("}})";
  return {"POST / HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body,
          path};
}

// A node whose queries go over the socket client to `addr`.
void UseSocketApp(TestNode& node, const std::string& addr) {
  auto client = abci::client::NewSocketClient(addr, true);
  ASSERT_FALSE(client->Start());
  node.env->ProxyAppQuery = proxy::NewAppConnQuery(client);
  node.StartServers();
}

// Eight connections, each with its queries pipelined in bursts of one to
// six, against a node whose application is over the socket: every answer
// is the one the in-process node gives to the same request, in the order
// asked. Answers matched to the wrong waiter or written to the wrong
// connection show as another query's bytes.
TEST(ConcurrentQueries, EachConnectionGetsItsOwnAnswers) {
  constexpr int kConns = 8, kPerConn = 60;
  const uint64_t seed = Seed();
  SCOPED_TRACE("ZYX_TEST_SEED=" + std::to_string(seed));
  auto app = std::make_shared<TellingApp>();

  TestNode local;
  local.env->ProxyAppQuery = proxy::NewAppConnQuery(abci::client::NewLocalClient(std::make_shared<std::mutex>(), app));
  local.StartServers();
  TestNode remote;
  abci::testserver::Server server(app);
  ASSERT_FALSE(server.Start());
  UseSocketApp(remote, server.Addr());

  std::vector<std::vector<Ask>> asks(kConns);
  std::vector<std::vector<std::string>> want(kConns);
  std::mt19937_64 rng(seed);
  {
    Conn ref(local.listener->Addr());
    for (int c = 0; c < kConns; ++c) {
      for (int i = 0; i < kPerConn; ++i) {
        asks[c].push_back(MakeAsk(rng, c, i));
        ASSERT_TRUE(ref.Send(asks[c].back().request));
        want[c].push_back(ref.Next());
        ASSERT_NE(want[c].back().find("\"log\": \"" + asks[c].back().path + "\""), std::string::npos) << want[c].back();
      }
    }
  }
  std::vector<uint64_t> bursts(kConns);
  for (auto& b : bursts) b = rng();

  std::vector<std::vector<std::string>> got(kConns);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConns; ++c) {
    threads.emplace_back([&, c] {
      Conn conn(remote.listener->Addr());
      std::mt19937_64 burst_rng(bursts[c]);
      for (int i = 0; i < kPerConn;) {
        const int n = std::min<int>(kPerConn - i, 1 + static_cast<int>(burst_rng() % 6));
        std::string out;
        for (int k = 0; k < n; ++k) out += asks[c][i + k].request;
        if (!conn.Send(out)) return;
        for (int k = 0; k < n; ++k) got[c].push_back(conn.Next());
        i += n;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kConns; ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << "connection " << c;
    for (int i = 0; i < kPerConn; ++i) {
      ASSERT_EQ(got[c][i], want[c][i]) << "connection " << c << " query " << i << " (" << asks[c][i].path << ")";
    }
  }
}

// The application in a process of its own, killed with SIGKILL while eight
// connections keep queries on their way: every query is answered, with its
// own answer or with the internal error, none hangs, and the node still
// answers /status and fails a later query with the error.
TEST(ConcurrentQueries, AnApplicationKilledMidStreamFailsQueriesAndHangsNone) {
  // Forked before this test starts any thread: the child serves alone.
  int addr_pipe[2];
  ASSERT_EQ(::pipe(addr_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(addr_pipe[0]);
    abci::testserver::Server server(std::make_shared<TellingApp>());
    if (server.Start()) ::_exit(1);
    const std::string& addr = server.Addr();
    if (::write(addr_pipe[1], addr.data(), addr.size()) != static_cast<ssize_t>(addr.size())) ::_exit(1);
    ::close(addr_pipe[1]);
    for (;;) ::pause();
  }
  ::close(addr_pipe[1]);
  // Its address, or nothing when it does not come within 30 s (a child
  // that cannot start fails the test, not hangs it).
  std::string app_addr;
  char buf[256];
  for (pollfd p{addr_pipe[0], POLLIN, 0}; ::poll(&p, 1, 30000) == 1;) {
    const ssize_t n = ::read(addr_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    app_addr.append(buf, static_cast<size_t>(n));
  }
  ::close(addr_pipe[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ASSERT_FALSE(app_addr.empty()) << "the application process did not start";

  TestNode node;
  UseSocketApp(node, app_addr);

  constexpr int kConns = 8, kAnsweredBeforeKill = 200, kErrorsToEnd = 3, kMaxPerConn = 5000;
  const uint64_t seed = Seed();
  SCOPED_TRACE("ZYX_TEST_SEED=" + std::to_string(seed));
  std::atomic<int> answered{0};
  // Raised once: enough answered, a connection failed, or one ended.
  std::atomic<bool> kill_raised{false};
  std::promise<void> kill_now;
  const auto raise_kill = [&] {
    if (!kill_raised.exchange(true)) kill_now.set_value();
  };
  std::vector<std::string> faults(kConns);
  std::vector<int> errors_seen(kConns, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConns; ++c) {
    threads.emplace_back([&, c] {
      struct Raise {
        const decltype(raise_kill)& f;
        ~Raise() { f(); }
      } raise_at_end{raise_kill};
      Conn conn(node.listener->Addr());
      std::mt19937_64 rng(seed + static_cast<uint64_t>(c));
      int errors_in_a_row = 0;
      for (int i = 0; i < kMaxPerConn && errors_in_a_row < kErrorsToEnd; ++i) {
        const int n = 1 + static_cast<int>(rng() % 4);
        std::vector<Ask> burst;
        std::string out;
        for (int k = 0; k < n; ++k) {
          burst.push_back(MakeAsk(rng, c, i * 8 + k));
          out += burst.back().request;
        }
        if (!conn.Send(out)) {
          faults[c] = "the node ended the connection";
          return;
        }
        for (const auto& ask : burst) {
          const std::string body = conn.Next();
          if (body.empty()) {
            faults[c] = "no answer to " + ask.path;
            return;
          }
          if (body.find("\"code\": -32603") != std::string::npos) {
            ++errors_in_a_row;
            ++errors_seen[c];
            continue;
          }
          if (body.find("\"log\": \"" + ask.path + "\"") == std::string::npos) {
            faults[c] = "the answer to " + ask.path + " was " + body;
            return;
          }
          // Answers the application gave before it died may still come,
          // then only errors.
          errors_in_a_row = 0;
          if (answered.fetch_add(1) + 1 == kAnsweredBeforeKill) raise_kill();
        }
      }
    });
  }
  kill_now.get_future().wait();
  ::kill(child, SIGKILL);
  for (auto& t : threads) t.join();
  for (int c = 0; c < kConns; ++c) {
    EXPECT_EQ(faults[c], "") << "connection " << c;
    EXPECT_GT(errors_seen[c], 0) << "connection " << c << " never saw the error";
  }

  Conn after(node.listener->Addr());
  ASSERT_TRUE(after.Send("GET /status HTTP/1.1\r\nHost: node\r\n\r\n"));
  EXPECT_NE(after.Next().find("\"node_info\""), std::string::npos);
  std::mt19937_64 rng(seed);
  ASSERT_TRUE(after.Send(MakeAsk(rng, 9, 0).request));
  EXPECT_NE(after.Next().find("\"code\": -32603"), std::string::npos);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
