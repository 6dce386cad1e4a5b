/*
 * Runs one ABCI application behind a TCP or unix stream socket, with one thread accepting and one
 * thread per connection. Both ways of starting bind and listen under mtx_ and then launch
 * acceptLoop, which hands each new descriptor to a serve thread. serve reads a request, gets its
 * answer from Dispatch under app_mtx_ and buffers it for sending. mtx_ guards the descriptors,
 * thread list, counter and stop flag; being separate from app_mtx_, it lets Stop wake the sockets
 * during a slow application call. Stopping is final, since stopping_ is never cleared.
 */
#include "core/abci/testserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <type_traits>
#include <variant>

#include "core/abci/types/framing.h"
#include "libs/net/net.h"

namespace zyx::abci::testserver {

Server::Server(std::shared_ptr<types::Application> app) : app_(std::move(app)) {}

// Destroying a std::thread that is still joinable terminates the process, so the threads are
// joined here before the members go.
Server::~Server() { Stop(); }

errors::Error Server::Start() { return Start("tcp://127.0.0.1:0"); }

errors::Error Server::Start(std::string_view addr) {
  const auto pa = net::ProtocolAndAddress(addr);
  if (pa.protocol != "tcp")
    return errors::Error::New("testserver: only tcp addresses are served: " + std::string(addr));
  const auto colon = pa.address.rfind(':');
  if (colon == std::string::npos) return errors::Error::New("testserver: address without a port: " + std::string(addr));
  const std::string host = pa.address.substr(0, colon);
  const std::string port_text = pa.address.substr(colon + 1);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
    return errors::Error::New("testserver: not a loopback IPv4 address: " + host);
  }
  unsigned long port = 0;
  // The checks run left to right: stoul sees one to five digits only, so it can neither throw nor
  // accept a sign. "99999" passes the length check and is then refused as above 65535.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      (port = std::stoul(port_text)) > 65535) {
    return errors::Error::New("testserver: invalid port: " + port_text);
  }
  sa.sin_port = htons(static_cast<uint16_t>(port));

  std::lock_guard<std::mutex> lk(mtx_);
  // Also refuses a server that was stopped, even if it never started.
  if (listen_fd_ >= 0 || stopping_) return errors::Error::New("testserver: already started");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Error::New(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // getsockname writes the bound address back into sa, so a requested port 0 has become the chosen
  // port by the time addr_ is built.
  socklen_t len = sizeof(sa);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return errors::Error::New("listen " + pa.address + ": " + std::strerror(e));
  }
  listen_fd_ = fd;
  addr_ = "tcp://" + host + ":" + std::to_string(ntohs(sa.sin_port));
  // The new thread's first step is to take mtx_, so it waits until this method has returned and
  // released it.
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return {};
}

errors::Error Server::StartUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path of exactly sizeof(sun_path) is refused too, which leaves room for the terminating zero
  // that the zeroed sa supplies.
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) {
    return errors::Error::New("testserver: invalid socket path: " + path);
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  std::lock_guard<std::mutex> lk(mtx_);
  if (listen_fd_ >= 0 || stopping_) return errors::Error::New("testserver: already started");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Error::New(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    return errors::Error::New("listen " + path + ": " + std::strerror(e));
  }
  listen_fd_ = fd;
  // Set only after bind and listen succeed, so a server refused because the path is taken does not
  // unlink another server's socket in Stop.
  unix_path_ = path;
  addr_ = "unix://" + path;
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return {};
}

// Works in a fixed order: raise the flag and wake the sockets, join the accept thread, then join
// the connection threads. Both joins happen without mtx_, because the threads being waited for
// need that lock to finish. A second call returns at once, even while the first is still joining.
void Server::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    if (stopping_) return;
    stopping_ = true;
    // shutdown wakes the blocked accept and reads; each fd is closed by the
    // thread that owns it.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // With the accept thread gone nothing can add to the list, so the swap takes every connection
    // thread.
    threads.swap(conn_threads_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  }
  for (auto& t : threads) t.join();
}

// Only shuts the sockets down; each serve thread then sees its read fail and takes its own
// descriptor off the list.
void Server::DropConnections() {
  std::lock_guard<std::mutex> lk(mtx_);
  for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
}

size_t Server::Served() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return served_;
}

int64_t Server::ServingCpuNs() const {
  std::lock_guard<std::mutex> lk(mtx_);
  int64_t ns = 0;
  // Threads of ended connections stay in this list until Stop empties it, after which the sum is
  // 0.
  for (const auto& t : conn_threads_) {
    clockid_t clock;
    timespec ts{};
    if (::pthread_getcpuclockid(const_cast<std::thread&>(t).native_handle(), &clock) == 0 &&
        ::clock_gettime(clock, &ts) == 0) {
      ns += static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
  }
  return ns;
}

void Server::acceptLoop() {
  int lfd;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    lfd = listen_fd_;
  }
  for (;;) {
    const int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    const int one = 1;
    // unix_path_ is read without the lock because it is set, if at all, before this thread starts
    // and does not change afterwards.
    if (unix_path_.empty()) ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> lk(mtx_);
    // Stop has already walked conn_fds_ by now, so a connection added here would never be woken
    // and Stop would wait on its thread.
    if (stopping_) {
      ::close(c);
      return;
    }
    conn_fds_.push_back(c);
    conn_threads_.emplace_back([this, c] { serve(c); });
  }
}

namespace {

// The application's answer to one request.
types::Response Dispatch(types::Application& app, const types::Request& req) {
  types::Response res;
  bool known = true;
  std::visit(
      [&](const auto& w) {
        using W = std::remove_cvref_t<decltype(w)>;
        if constexpr (std::is_same_v<W, types::Request_Echo>) {
          res = types::ToResponseEcho(w.Echo ? w.Echo->Message : "");
        } else if constexpr (std::is_same_v<W, types::Request_Flush>) {
          // Answered here without calling the application; the sending itself is decided in serve.
          res.value = types::Response_Flush{types::ResponseFlush{}};
        } else if constexpr (std::is_same_v<W, types::Request_Info>) {
          res = types::ToResponseInfo(app.Info(w.Info.value_or(types::RequestInfo{})));
        } else if constexpr (std::is_same_v<W, types::Request_SetOption>) {
          res = types::ToResponseSetOption(app.SetOption(w.SetOption.value_or(types::RequestSetOption{})));
        } else if constexpr (std::is_same_v<W, types::Request_DeliverTx>) {
          res = types::ToResponseDeliverTx(app.DeliverTx(w.DeliverTx.value_or(types::RequestDeliverTx{})));
        } else if constexpr (std::is_same_v<W, types::Request_CheckTx>) {
          res = types::ToResponseCheckTx(app.CheckTx(w.CheckTx.value_or(types::RequestCheckTx{})));
        } else if constexpr (std::is_same_v<W, types::Request_Query>) {
          res = types::ToResponseQuery(app.Query(w.Query.value_or(types::RequestQuery{})));
        } else if constexpr (std::is_same_v<W, types::Request_Commit>) {
          res = types::ToResponseCommit(app.Commit());
        } else if constexpr (std::is_same_v<W, types::Request_InitChain>) {
          res = types::ToResponseInitChain(app.InitChain(w.InitChain.value_or(types::RequestInitChain{})));
        } else if constexpr (std::is_same_v<W, types::Request_BeginBlock>) {
          res = types::ToResponseBeginBlock(app.BeginBlock(w.BeginBlock.value_or(types::RequestBeginBlock{})));
        } else if constexpr (std::is_same_v<W, types::Request_EndBlock>) {
          res = types::ToResponseEndBlock(app.EndBlock(w.EndBlock.value_or(types::RequestEndBlock{})));
        } else {
          // Reached by an envelope that carries no request, which becomes an exception response
          // below.
          known = false;
        }
      },
      static_cast<const types::RequestValue::Base&>(req.value));
  if (!known) {
    types::ResponseException ex;
    ex.Error = "Unknown request";
    res.value = types::Response_Exception{ex};
  }
  return res;
}

}  // namespace

void Server::serve(int fd) {
  {
    net::Conn conn(fd);
    types::ConnReader cr(conn);
    types::BufferedReader r(cr);
    types::ConnWriter cw(conn);
    // Answers go out in one send for the requests read together: whenever
    // no more of the stream is at hand (a read may wait), and at a Flush
    // unless the next request is already here in whole (its answer then
    // goes out with this one, a moment later).
    types::BufferedWriter w(cw, 64 * 1024);
    for (;;) {
      types::Request req;
      if (types::ReadMessage(r, req)) break;
      types::Response res;
      try {
        // Held for the application call alone, so encoding and socket writes of one connection do
        // not hold up the others.
        std::lock_guard<std::mutex> lk(app_mtx_);
        res = Dispatch(*app_, req);
      } catch (const std::exception& e) {
        // An application that throws answers an exception response; the
        // client reports it and the server goes on.
        types::ResponseException ex;
        ex.Error = e.what();
        res.value = types::Response_Exception{ex};
      }
      if (types::WriteMessage(res, w)) break;
      const bool flush = std::holds_alternative<types::Request_Flush>(req.value);
      // Say Echo, Flush, Echo, Flush and half an Echo were read together. The first Flush finds a
      // whole frame behind it and holds back; the second finds only a part, so all four answers go
      // out then.
      if ((r.Buffered() == 0 || (flush && !r.HoldsFrame())) && w.Flush()) break;
      std::lock_guard<std::mutex> lk(mtx_);
      // Counts answers written to the buffer, sent or not. The lock ends with this iteration,
      // before the next read can block.
      ++served_;
    }
    // Leave the list before the descriptor closes, so Stop never shuts down
    // a number the system has handed out again.
    std::lock_guard<std::mutex> lk(mtx_);
    conn_fds_.erase(std::remove(conn_fds_.begin(), conn_fds_.end(), fd), conn_fds_.end());
  }
}

}  // namespace zyx::abci::testserver
