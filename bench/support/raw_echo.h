// The raw anchors of the HTTP server benchmarks: bare Beast servers on
// 127.0.0.1 that answer every request with the fixed JSON-RPC answer of the
// trivial method, so a comparison shows what our server adds to a bare
// answer. Both serve from a free port for the whole run (they are never
// stopped); their serving threads are pinned as bench/support/http_load.h
// pins servers. Beast stays in raw_echo.cpp, expanded once for every
// program that uses them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zyx::bench {

// The JSON-RPC answer of the trivial method, which the raw anchors send as is.
inline constexpr const char* kEchoAnswer = "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 0,\n  \"result\": \"5\"\n}";

// One blocking thread per connection.
class ThreadPerConnEcho {
 public:
  ThreadPerConnEcho();
  ~ThreadPerConnEcho();
  ThreadPerConnEcho(const ThreadPerConnEcho&) = delete;
  ThreadPerConnEcho& operator=(const ThreadPerConnEcho&) = delete;

  uint16_t Port() const;
  std::string Addr() const;  // "127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An Asio event loop run by `workers` threads: each connection reads a
// request, answers the fixed body and reads the next.
class EventLoopEcho {
 public:
  explicit EventLoopEcho(int workers);
  ~EventLoopEcho();
  EventLoopEcho(const EventLoopEcho&) = delete;
  EventLoopEcho& operator=(const EventLoopEcho&) = delete;

  uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyx::bench
