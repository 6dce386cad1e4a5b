#include "chain/common/redis_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace zyx::chain::common {
namespace {

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A redis-server of its own on 127.0.0.1, in a temporary directory, stopped
// by its pid. Ready once it logs that it accepts connections.
class RedisServer {
 public:
  explicit RedisServer(const std::string& password = "") {
    port_ = FreePort();
    dir_ = std::filesystem::temp_directory_path() / ("zyx-redis-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(port_));
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args = {"redis-server", "--port",   std::to_string(port_), "--bind", "127.0.0.1",
                                     "--save",       "",         "--appendonly",        "no",     "--dir",
                                     dir_.string(),  "--daemonize", "no"};
    if (!password.empty()) {
      args.push_back("--requirepass");
      args.push_back(password);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    EXPECT_EQ(posix_spawnp(&pid_, "redis-server", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::string(line).find("Ready to accept connections") != std::string::npos) {
        ready_ = true;
        break;
      }
    }
    // The server keeps writing its log; let it go nowhere from here on.
    reader_ = std::thread([f] {
      char buf[1024];
      while (std::fgets(buf, sizeof buf, f) != nullptr) {
      }
      std::fclose(f);
    });
  }
  ~RedisServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
    std::filesystem::remove_all(dir_);
  }
  bool Ready() const { return ready_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  bool ready_ = false;
  std::filesystem::path dir_;
  std::thread reader_;
};

std::string Get(RedisPool& pool, const std::string& key) {
  auto lease = pool.Get();
  EXPECT_FALSE(lease.err) << lease.err.what();
  return lease.value->Do({"GET", key}).value;
}

TEST(RedisClientTest, WithoutPasswordSendsNoAuthAndKeepsTheLastValue) {
  RedisServer server;
  ASSERT_TRUE(server.Ready());
  RedisClient c{server.Address(), "", NewRedisPool(server.Address(), "")};
  ASSERT_FALSE(c.SetKey("txerr-ab", "first"));
  ASSERT_FALSE(c.SetKey("txerr-ab", "second"));
  EXPECT_EQ(Get(*c.Pools, "txerr-ab"), "second");
  EXPECT_EQ(c.Pools->ActiveCount(), 1u);  // one connection, reused

  // A password the server does not expect: AUTH is refused.
  RedisClient wrong{server.Address(), "secret", NewRedisPool(server.Address(), "secret")};
  EXPECT_TRUE(wrong.SetKey("k", "v"));
  EXPECT_EQ(wrong.Pools->ActiveCount(), 0u);

  RedisClient dead{"127.0.0.1:1", "", NewRedisPool("127.0.0.1:1", "")};
  EXPECT_TRUE(dead.SetKey("k", "v"));
  RedisClient bad{"nowhere", "", NewRedisPool("nowhere", "")};
  EXPECT_TRUE(bad.SetKey("k", "v"));
}

TEST(RedisClientTest, WithPassword) {
  RedisServer server("s3cret pass");
  ASSERT_TRUE(server.Ready());
  RedisClient good{server.Address(), "s3cret pass", NewRedisPool(server.Address(), "s3cret pass")};
  ASSERT_FALSE(good.SetKey("txerr-01", "out of gas"));
  EXPECT_EQ(Get(*good.Pools, "txerr-01"), "out of gas");

  RedisClient wrong{server.Address(), "nope", NewRedisPool(server.Address(), "nope")};
  auto err = wrong.SetKey("k", "v");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()).find("nope"), std::string::npos);  // the password is not shown
  RedisClient none{server.Address(), "", NewRedisPool(server.Address(), "")};
  err = none.SetKey("k", "v");
  ASSERT_TRUE(err);
  EXPECT_NE(std::string(err.what()).find("NOAUTH"), std::string::npos) << err.what();
  EXPECT_EQ(none.Pools->IdleCount(), 1u);  // an error reply keeps the connection
}

TEST(RedisClientTest, WaitsAtTheConnectionLimit) {
  RedisServer server;
  ASSERT_TRUE(server.Ready());
  RedisClient c{server.Address(), "", NewRedisPool(server.Address(), "")};
  std::vector<std::shared_ptr<RedisPool::Lease>> held;
  for (int i = 0; i < 100; ++i) {
    auto l = c.Pools->Get();
    ASSERT_FALSE(l.err) << l.err.what();
    held.push_back(l.value);
  }
  std::atomic<bool> done{false};
  errors::Error err;
  std::thread writer([&] {
    err = c.SetKey("k", "v");
    done = true;
  });
  while (c.Pools->WaitingCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(done);
  EXPECT_EQ(c.Pools->ActiveCount(), 100u);
  held.pop_back();  // gives one back
  writer.join();
  EXPECT_FALSE(err) << err.what();
  EXPECT_EQ(c.Pools->ActiveCount(), 100u);
  held.clear();
  EXPECT_EQ(c.Pools->IdleCount(), 20u);  // at most 20 kept
  EXPECT_EQ(c.Pools->ActiveCount(), 20u);
}

int PingCalls(RedisPool& stats) {
  auto lease = stats.Get();
  auto info = lease.value->Do({"INFO", "commandstats"}).value;
  const size_t at = info.find("cmdstat_ping:calls=");
  if (at == std::string::npos) return 0;
  return std::stoi(info.substr(at + 19));
}

TEST(RedisClientTest, PingsOnlyAConnectionKeptAMinuteOrMore) {
  RedisServer server;
  ASSERT_TRUE(server.Ready());
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  RedisPoolSettings s;
  s.clock = [offset, base] { return base + std::chrono::seconds(offset->load()); };
  RedisClient c{server.Address(), "", NewRedisPool(server.Address(), "", s)};
  auto stats = NewRedisPool(server.Address(), "");
  ASSERT_FALSE(c.SetKey("a", "1"));
  const int before = PingCalls(*stats);
  *offset = 59;
  ASSERT_FALSE(c.SetKey("a", "2"));
  EXPECT_EQ(PingCalls(*stats), before);
  *offset = 59 + 61;
  ASSERT_FALSE(c.SetKey("a", "3"));
  EXPECT_EQ(PingCalls(*stats), before + 1);
  // Past the idle time the kept connection is closed, not pinged.
  *offset = 120 + 241;
  ASSERT_FALSE(c.SetKey("a", "4"));
  EXPECT_EQ(PingCalls(*stats), before + 1);
  EXPECT_EQ(c.Pools->ActiveCount(), 1u);
}

}  // namespace
}  // namespace zyx::chain::common
