// A socket server of the ABCI for tests and test programs: serves one
// application over the framing of core/abci/types on 127.0.0.1 (at a port
// the system picks, or at a given loopback address) or on a unix socket, one thread per
// connection, every call of the application under one lock (the
// application never sees two calls at once).
//
//   auto app = std::make_shared<counter::Application>(true);
//   testserver::Server srv(app);
//   if (auto err = srv.Start()) FAIL() << err;
//   auto cli = abci::client::NewSocketClient(srv.Addr(), true);   // "tcp://127.0.0.1:<port>"
//   ...
//   srv.Stop();   // also done by the destructor
//
// The answers to the requests read together go out in one send, before
// the server waits for more of the stream. An envelope with
// no request, or a call the application throws out of, gives an exception
// response; a frame that does not decode ends that connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/abci/types/application.h"
#include "libs/errors/errors.h"

namespace zyx::abci::testserver {

class Server {
 public:
  explicit Server(std::shared_ptr<types::Application> app);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:0, listens and starts accepting. Once only.
  errors::Error Start();
  // The same at "tcp://<ip>:<port>" or "<ip>:<port>", the ip a loopback
  // IPv4 address (127.0.0.0/8; anything else is refused), port 0 for one
  // the system picks. SO_REUSEADDR is set, so a restarted server takes its
  // old port back at once.
  errors::Error Start(std::string_view addr);
  // The same on a unix socket made at `path` (which must not exist; it is
  // removed again by Stop): Addr() is then "unix://<path>".
  errors::Error StartUnix(const std::string& path);
  // Stops accepting, ends every connection and waits for their threads.
  // Idempotent.
  void Stop();

  // "tcp://127.0.0.1:<port>" once started.
  const std::string& Addr() const { return addr_; }
  // Ends the open connections (clients read the end of the stream); the
  // server goes on accepting new ones.
  void DropConnections();
  // Requests answered so far, over all connections.
  size_t Served() const;
  // CPU time so far of the threads serving connections (those still
  // running): the application's side of a benchmark in the same process.
  int64_t ServingCpuNs() const;

 private:
  void acceptLoop();
  void serve(int fd);

  const std::shared_ptr<types::Application> app_;
  std::mutex app_mtx_;  // one application call at a time

  mutable std::mutex mtx_;
  int listen_fd_ = -1;
  bool stopping_ = false;
  std::string addr_;
  std::string unix_path_;      // the socket's file, when serving on one
  std::vector<int> conn_fds_;  // open connections, shut down on Stop
  std::vector<std::thread> conn_threads_;
  std::thread accept_thread_;
  size_t served_ = 0;
};

}  // namespace zyx::abci::testserver
