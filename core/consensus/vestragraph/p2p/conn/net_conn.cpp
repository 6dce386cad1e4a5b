/*
 * Turns a stream socket into a connection whose reads and writes block with deadlines and can be
 * woken by a close from another thread. The socket is non-blocking: an operation tries the system
 * call first and, when it would block, polls in Wait and tries again. Failures of read, write and
 * close go through OpError, which adds the operation and both addresses. The closed flag and the
 * deadlines are atomics, so no lock is held while waiting.
 */
#include "core/consensus/vestragraph/p2p/conn/net_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "libs/os/os.h"

namespace zyx::vestragraph::p2p::conn {

namespace {

Addr SockAddrOf(const sockaddr_storage& ss, socklen_t len) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &sa->sin_addr, host, sizeof host);
    return {"tcp", std::string(host) + ":" + std::to_string(ntohs(sa->sin_port))};
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, host, sizeof host);
    return {"tcp", "[" + std::string(host) + "]:" + std::to_string(ntohs(sa->sin6_port))};
  }
  if (ss.ss_family == AF_UNIX) {
    const auto* sa = reinterpret_cast<const sockaddr_un*>(&ss);
    const size_t off = offsetof(sockaddr_un, sun_path);
    // The path need not end in a NUL, so strnlen stops at the length the kernel reported; an
    // unnamed socket reports just its family, which gives an empty path, shown as "@".
    std::string path = len > off ? std::string(sa->sun_path, strnlen(sa->sun_path, len - off)) : std::string();
    return {"unix", path.empty() ? "@" : path};
  }
  return {"unknown", ""};
}

class SocketConn final : public NetConn {
 public:
  explicit SocketConn(net::Conn c) : sock_(std::move(c)) {
    const int fd = sock_.Fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = SockAddrOf(ss, len);
    ss = {};
    len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) remote_ = SockAddrOf(ss, len);
    // Small writes go out at once instead of waiting for earlier data to be acknowledged; a Unix
    // socket has no such option.
    if (local_.Network == "tcp") {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }

  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    for (;;) {
      if (closed_.load(std::memory_order_acquire)) return OpError("read", ErrClosed());
      const ssize_t n = ::read(sock_.Fd(), buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        // Close shuts the socket down, which also makes read return 0; the flag is checked again
        // so that a local close is reported as ErrClosed and not as the peer's EOF.
        if (closed_.load(std::memory_order_acquire)) return OpError("read", ErrClosed());
        return {size_t{0}, errors::ErrEOF()};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return OpError("read", errors::Error::New(os::ErrnoText(errno)));
      if (auto err = Wait(POLLIN, readDeadline_.load())) return OpError("read", err);
    }
  }

  errors::Result<size_t> Write(amino::Window data) override {
    size_t done = 0;
    while (done < data.size()) {
      if (closed_.load(std::memory_order_acquire)) return {done, OpError("write", ErrClosed())};
      // MSG_NOSIGNAL turns a broken pipe into an EPIPE error; without it SIGPIPE could end the
      // process. A short send just advances done, and the loop sends the rest.
      const ssize_t n = ::send(sock_.Fd(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n >= 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return {done, OpError("write", errors::Error::New(os::ErrnoText(errno)))};
      }
      if (auto err = Wait(POLLOUT, writeDeadline_.load())) return {done, OpError("write", err)};
    }
    return done;
  }

  // Shuts the socket down so that waiting calls wake; the descriptor itself
  // is released with the object, so no other thread can meet a reused one.
  errors::Error Close() override {
    // The flag is set before the shutdown, so a call woken by it finds closed_ true; exchange lets
    // only the first Close through.
    if (closed_.exchange(true)) return OpError("close", ErrClosed());
    ::shutdown(sock_.Fd(), SHUT_RDWR);
    return {};
  }

  Addr LocalAddr() const override { return local_; }
  Addr RemoteAddr() const override { return remote_; }
  errors::Error SetDeadline(Clock::time_point t) override {
    readDeadline_.store(t);
    writeDeadline_.store(t);
    return {};
  }
  errors::Error SetReadDeadline(Clock::time_point t) override {
    readDeadline_.store(t);
    return {};
  }
  errors::Error SetWriteDeadline(Clock::time_point t) override {
    writeDeadline_.store(t);
    return {};
  }

 private:
  errors::Error Wait(short events, Clock::time_point deadline) {
    pollfd p{sock_.Fd(), events, 0};
    for (;;) {
      int timeout = -1;
      if (deadline != kNoDeadline) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a zero timeout. The
        // cap below, 1 << 30 ms or about 12 days, keeps the value within int; the loop polls again
        // after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ErrDeadlineExceeded();
        timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
      }
      const int rc = ::poll(&p, 1, timeout);
      // Hang-ups and socket errors also count as ready; the caller's next read or send reports
      // them.
      if (rc > 0) return {};
      if (rc == 0) continue;  // the deadline check above decides
      if (errno != EINTR) return errors::Error::New(os::ErrnoText(errno));
    }
  }

  // On a socketpair, whose ends have no name, a timed-out read prints as "read unix @->@: i/o
  // timeout".
  errors::Error OpError(std::string_view op, const errors::Error& why) const {
    return errors::Wrap(
        why, std::string(op) + " " + local_.Network + " " + local_.Text + "->" + remote_.Text + ": " + why.Text());
  }

  net::Conn sock_;
  std::atomic<bool> closed_{false};
  std::atomic<Clock::time_point> readDeadline_{kNoDeadline};
  std::atomic<Clock::time_point> writeDeadline_{kNoDeadline};
  Addr local_;
  Addr remote_;
};

}  // namespace

NetConnPtr NewSocketConn(net::Conn c) { return std::make_shared<SocketConn>(std::move(c)); }

errors::Result<std::pair<NetConnPtr, NetConnPtr>> SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return errors::Error::New("socketpair: " + os::ErrnoText(errno));
  }
  return std::pair<NetConnPtr, NetConnPtr>{NewSocketConn(net::Conn(fds[0])), NewSocketConn(net::Conn(fds[1]))};
}

}  // namespace zyx::vestragraph::p2p::conn
