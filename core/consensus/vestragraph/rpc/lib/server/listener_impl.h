// Internals of Listener shared by the listener and the HTTP server.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::vestragraph::rpc::lib::server {

struct Accepted {
  int fd = -1;
  std::string remote;
  std::function<void()> release;  // gives the connection's place back
};

struct Listener::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};
  std::string addr;
  std::string unix_path;
  int cap = 0;
  int open = 0;
  bool closed = false;
  std::mutex mu;
  std::condition_variable cv;

  errors::Result<Accepted> Accept();
};

}  // namespace zyx::vestragraph::rpc::lib::server
