// A small Redis client for transaction error records: a connection pool and
// one write. Connections authenticate with "AUTH" when a password is set;
// a kept connection idle for a minute or more is checked with "PING" before
// reuse. hiredis stays inside the .cpp.
//
//   RedisClient c{"127.0.0.1:6379", "", NewRedisPool("127.0.0.1:6379", "")};
//   if (auto err = c.SetKey("txerr-" + hash, msg)) ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::chain::common {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct RedisPoolSettings {
  size_t max_idle = 20;
  size_t max_active = 100;  // a caller that finds this many waits
  std::chrono::seconds idle_timeout{240};
  std::chrono::seconds test_after{60};  // "PING" a kept connection this old
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
};

class RedisConn;  // one server connection (hiredis)

class RedisPool : public std::enable_shared_from_this<RedisPool> {
 public:
  // A connection taken from the pool, given back when the lease ends. A
  // connection that broke is closed instead.
  class Lease {
   public:
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Runs one command; the reply as text (status, string or integer), or
    // the error reply / connection failure.
    errors::Result<std::string> Do(const std::vector<std::string>& args);

   private:
    friend class RedisPool;
    Lease(std::shared_ptr<RedisPool> pool, std::unique_ptr<RedisConn> conn);
    std::shared_ptr<RedisPool> pool_;
    std::unique_ptr<RedisConn> conn_;
  };

  RedisPool(std::string server, std::string password, RedisPoolSettings settings);
  ~RedisPool();

  // A kept connection (checked when it is old enough) or a new one; waits
  // while max_active connections are out.
  errors::Result<std::shared_ptr<Lease>> Get();

  size_t ActiveCount() const;   // open connections, kept or out
  size_t IdleCount() const;     // kept connections
  size_t WaitingCount() const;  // callers waiting for a connection

 private:
  struct Idle {
    std::unique_ptr<RedisConn> conn;
    std::chrono::steady_clock::time_point returned_at;
  };
  errors::Result<std::unique_ptr<RedisConn>> Dial() const;
  void Put(std::unique_ptr<RedisConn> conn);

  const std::string server_;
  const std::string password_;
  const RedisPoolSettings settings_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;  // most recently given back at the front
  size_t active_ = 0;
  size_t waiting_ = 0;
};

// The pool for one server ("host:port") with the settings above.
std::shared_ptr<RedisPool> NewRedisPool(std::string server, std::string password, RedisPoolSettings settings = {});

struct RedisClient {
  std::string Server;
  std::string Passwd;
  std::shared_ptr<RedisPool> Pools;

  // "SET" key value on a pooled connection.
  errors::Error SetKey(std::string_view key, std::string_view value) const;
};

}  // namespace zyx::chain::common
