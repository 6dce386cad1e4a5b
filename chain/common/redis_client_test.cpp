/*
 * Runs the pool and client against a real redis-server started by each test. The cases cover
 * authentication, unusable addresses, blocking at the connection limit, and the age rules for kept
 * connections. Pool counters show whether connections were reused or closed, and the server's own
 * command statistics show whether a PING was sent. A replaceable clock lets the age test pass
 * minutes without sleeping.
 */
#include "chain/common/redis_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "chain/common/redis_server_test.h"

namespace zyx::chain::common {
namespace {

using testing_support::RedisServer;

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
  // Two writes and one read each returned their connection before the next call asked for one.
  EXPECT_EQ(c.Pools->ActiveCount(), 1u);  // one connection, reused

  // A password the server does not expect: AUTH is refused.
  RedisClient wrong{server.Address(), "secret", NewRedisPool(server.Address(), "secret")};
  EXPECT_TRUE(wrong.SetKey("k", "v"));
  // The refused AUTH makes Dial fail, and Get must then release the slot it had reserved.
  EXPECT_EQ(wrong.Pools->ActiveCount(), 0u);

  RedisClient dead{"127.0.0.1:1", "", NewRedisPool("127.0.0.1:1", "")};
  EXPECT_TRUE(dead.SetKey("k", "v"));
  // This address has no colon, so it fails while being parsed, before any connection attempt.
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
  // No password means no AUTH is sent, so dialling succeeds and only the SET is refused, with
  // NOAUTH.
  EXPECT_EQ(none.Pools->IdleCount(), 1u);  // an error reply keeps the connection
}

TEST(RedisClientTest, WaitsAtTheConnectionLimit) {
  RedisServer server;
  ASSERT_TRUE(server.Ready());
  RedisClient c{server.Address(), "", NewRedisPool(server.Address(), "")};
  std::vector<std::shared_ptr<RedisPool::Lease>> held;
  // Takes exactly the default max_active of 100, so the next Get has to wait.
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
  // Destroying the last lease returns its connection to the pool and wakes the writer, which
  // reuses it.
  held.pop_back();  // gives one back
  writer.join();
  EXPECT_FALSE(err) << err.what();
  // 99 connections are still held and the writer's one is idle again.
  EXPECT_EQ(c.Pools->ActiveCount(), 100u);
  // One connection is already idle, so 19 of these 99 are kept and the other 80 are closed.
  held.clear();
  EXPECT_EQ(c.Pools->IdleCount(), 20u);  // at most 20 kept
  EXPECT_EQ(c.Pools->ActiveCount(), 20u);
}

int PingCalls(RedisPool& stats) {
  auto lease = stats.Get();
  auto info = lease.value->Do({"INFO", "commandstats"}).value;
  const size_t at = info.find("cmdstat_ping:calls=");
  // Redis leaves out commands that have not been called, so a missing entry counts as zero.
  if (at == std::string::npos) return 0;
  // The searched text is 19 characters long; stoi reads the digits after it and stops at the
  // comma.
  return std::stoi(info.substr(at + 19));
}

TEST(RedisClientTest, PingsOnlyAConnectionKeptAMinuteOrMore) {
  RedisServer server;
  ASSERT_TRUE(server.Ready());
  // Shared ownership keeps the offset alive for the clock copies stored in the pool's settings.
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  RedisPoolSettings s;
  s.clock = [offset, base] { return base + std::chrono::seconds(offset->load()); };
  RedisClient c{server.Address(), "", NewRedisPool(server.Address(), "", s)};
  // A separate pool on the real clock, so reading the statistics does not touch the kept
  // connection under test.
  auto stats = NewRedisPool(server.Address(), "");
  ASSERT_FALSE(c.SetKey("a", "1"));
  const int before = PingCalls(*stats);
  *offset = 59;
  // Age 59 is under the 60-second check. This use returns the connection at 59, so at 120 its age
  // is 61 and it is pinged.
  ASSERT_FALSE(c.SetKey("a", "2"));
  EXPECT_EQ(PingCalls(*stats), before);
  *offset = 59 + 61;
  ASSERT_FALSE(c.SetKey("a", "3"));
  EXPECT_EQ(PingCalls(*stats), before + 1);
  // Past the idle time the kept connection is closed, not pinged.
  *offset = 120 + 241;
  // Returned at 120 and taken at 361, it is 241 seconds old, past the limit of 240, so one new
  // connection replaces it.
  ASSERT_FALSE(c.SetKey("a", "4"));
  EXPECT_EQ(PingCalls(*stats), before + 1);
  EXPECT_EQ(c.Pools->ActiveCount(), 1u);
}

}  // namespace
}  // namespace zyx::chain::common
