/*
 * Supplies the byte streams that carry websocket traffic, over plain sockets and over TLS. Dial
 * connects a socket and wraps it in an FdConn; DialTLS starts from such a connection, borrows its
 * descriptor and runs a TLS session on it. Reads and writes on both kinds try a non-blocking call
 * and, when the socket is not ready, wait in PollUntil and try again. Deadlines are absolute
 * times, so retries never extend them.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"

namespace zyx::vestragraph::rpc::lib::server::websocket {

namespace {

// Lowers the first letter so the text reads well after a prefix: "Connection refused" becomes
// "connect: connection refused".
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Waits until fd is ready for `events`; false with the failure otherwise.
errors::Error PollUntil(int fd, short events, Clock::time_point deadline) {
  while (true) {
    int timeout_ms = -1;
    if (deadline != kNoDeadline) {
      // Rounds up: with 0.4 ms left, truncation would give 0 and report a timeout too early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ErrTimeout();
      // The cap of 2^30 ms, about 12 days, fits an int. If poll runs out at the cap, r is 0 and
      // the loop works out the remaining time again.
      timeout_ms = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errors::Error::New(ErrnoText(errno));
    // Error and hang-up conditions also count as ready; the caller's next socket call then reports
    // the actual failure.
    if (r > 0) return {};
  }
}

// A plain socket stream. The flag is atomic because Shutdown may run on another thread while a
// read or write is under way, and no lock is held here.
class FdConn : public NetConn {
 public:
  FdConn(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdConn() override {
    if (owned_) ::close(fd_);
  }

  // MSG_DONTWAIT keeps this one call from blocking even on a blocking descriptor. If poll's
  // readiness turns out to be stale, the loop waits again under the same deadline. n must be above
  // 0, since a result of 0 is taken for the end of the stream.
  errors::Result<size_t> ReadSome(char* p, size_t n, Clock::time_point deadline) override {
    while (true) {
      if (shut_) return errors::Error::New("use of closed network connection");
      if (auto err = PollUntil(fd_, POLLIN, deadline)) return err;
      ssize_t got = ::recv(fd_, p, n, MSG_DONTWAIT);
      if (got > 0) return static_cast<size_t>(got);
      // recv returns 0 both when the peer has closed and after our own Shutdown; the flag tells
      // the two apart.
      if (got == 0) return shut_ ? errors::Error::New("use of closed network connection") : errors::ErrEOF();
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errors::Error::New("read: " + ErrnoText(errno));
    }
  }

  // Sends in pieces, dropping what the kernel took each time. After an error part of the data may
  // already be out, so the caller cannot simply repeat the write.
  errors::Error WriteAll(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      if (shut_) return errors::Error::New("use of closed network connection");
      if (auto err = PollUntil(fd_, POLLOUT, deadline)) return err;
      // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and by default end the
      // process; this way it is an ordinary EPIPE error.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return errors::Error::New("write: " + ErrnoText(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Shutdown() override {
    // Set before the shutdown call, so a thread woken by it already sees the flag.
    shut_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
  int Fd() const override { return fd_; }

 private:
  const int fd_;
  const bool owned_;
  std::atomic<bool> shut_{false};
};

// connect(2) that gives up at the deadline; 0 or the errno.
int ConnectUntil(int fd, const sockaddr* sa, socklen_t len, Clock::time_point deadline) {
  // The socket is made non-blocking just for the connect, and the old flags are put back at the
  // end. The timeout return skips that, which is fine because the callers close the descriptor on
  // failure.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int rc;
  do {
    rc = ::connect(fd, sa, len);
  } while (rc != 0 && errno == EINTR);
  int err = rc == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    if (errors::Error waited = PollUntil(fd, POLLOUT, deadline)) return ETIMEDOUT;
    // Writability means the attempt has finished, not that it succeeded; SO_ERROR holds the
    // outcome, 0 or for instance ECONNREFUSED.
    socklen_t elen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
  }
  // A failure to restore the flags is reported only if the connect itself worked, so it never
  // hides the first error.
  if (::fcntl(fd, F_SETFL, flags) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

std::unique_ptr<NetConn> NewFdConn(int fd, bool owned) { return std::make_unique<FdConn>(fd, owned); }

errors::Result<std::unique_ptr<NetConn>> Dial(const std::string& network, const std::string& address,
                                              Clock::time_point deadline) {
  auto fail = [&](const std::string& why) {
    return errors::Error::New("dial " + network + " " + address + ": " + why);
  };
  if (network == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The length must stay below the array size so that a zero byte of the cleared struct remains
    // as terminator.
    if (address.empty() || address.size() >= sizeof sa.sun_path) return fail("connect: invalid argument");
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + ErrnoText(errno));
    if (int e = ConnectUntil(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, deadline); e != 0) {
      ::close(fd);
      return fail(e == ETIMEDOUT ? "i/o timeout" : "connect: " + ErrnoText(e));
    }
    return NewFdConn(fd, true);
  }
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return errors::Error::New("dial " + network + ": unknown network " + network);
  }
  // Splits at the last colon because an IPv6 host has colons of its own: "[::1]:26657" gives
  // "[::1]" and "26657", and the brackets are dropped below.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return fail(std::string("lookup ") + host + ": " + ::gai_strerror(gai));
  // Reported if the list holds no address; otherwise each failed attempt replaces it, so the
  // message names the last one.
  int last = ECONNREFUSED;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    const int e = ConnectUntil(fd, p->ai_addr, p->ai_addrlen, deadline);
    if (e == 0) {
      ::freeaddrinfo(res);
      // Turns off Nagle's algorithm so small frames leave at once. The result is ignored, as the
      // connection works without it.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return NewFdConn(fd, true);
    }
    last = e;
    ::close(fd);
    // All addresses share one deadline; once it has passed, the rest would have no time left.
    if (e == ETIMEDOUT) break;
  }
  ::freeaddrinfo(res);
  return fail(last == ETIMEDOUT ? "i/o timeout" : "connect: " + ErrnoText(last));
}

namespace {

// Reports the oldest queued error and empties the queue. OpenSSL keeps that queue per thread, and
// leftovers could distort a later SSL_get_error on the same thread.
std::string TlsErrorText() {
  const unsigned long e = LibSsl().ERR_get_error();
  LibSsl().ERR_clear_error();
  if (e == 0) return "handshake failed";
  char buf[256];
  LibSsl().ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// A TLS connection over a non-blocking socket. Each OpenSSL call is made
// under one lock, and the waits for the socket outside it, so reads and
// writes may run on two threads. Neither the socket nor the session is owned.
class TlsConn : public NetConn {
 public:
  // The descriptor must be non-blocking: otherwise an SSL call could sleep while holding the lock
  // and stall the other direction and Shutdown.
  TlsConn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  errors::Result<size_t> ReadSome(char* p, size_t n, Clock::time_point deadline) override {
    while (true) {
      int ssl_error;
      {
        std::lock_guard lock(mu_);
        if (shut_) return errors::Error::New("use of closed network connection");
        size_t got = 0;
        const int r = LibSsl().SSL_read_ex(ssl_, p, n, &got);
        if (r == 1) return got;
        ssl_error = LibSsl().SSL_get_error(ssl_, r);
        // This is the peer's orderly TLS close. A stream cut off without it reaches Wait and
        // becomes an error, so truncation is not mistaken for a normal end.
        if (ssl_error == SSL_ERROR_ZERO_RETURN) return errors::ErrEOF();
      }
      if (auto err = Wait(ssl_error, deadline)) return err;
    }
  }

  errors::Error WriteAll(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      int ssl_error;
      {
        std::lock_guard lock(mu_);
        if (shut_) return errors::Error::New("use of closed network connection");
        size_t put = 0;
        // After a want-read or want-write result OpenSSL expects the same write to be repeated;
        // data changes only on success, so the retry passes the same buffer and length.
        const int r = LibSsl().SSL_write_ex(ssl_, data.data(), data.size(), &put);
        if (r == 1) {
          data.remove_prefix(put);
          continue;
        }
        ssl_error = LibSsl().SSL_get_error(ssl_, r);
      }
      if (auto err = Wait(ssl_error, deadline)) return err;
    }
    return {};
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mu_);
      shut_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

 protected:
  // Called without the lock. A read may need the socket writable and a write may need it readable,
  // so the direction comes from the error code, not from the operation. Any other code is final.
  errors::Error Wait(int ssl_error, Clock::time_point deadline) {
    if (ssl_error == SSL_ERROR_WANT_READ) return PollUntil(fd_, POLLIN, deadline);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return PollUntil(fd_, POLLOUT, deadline);
    LibSsl().ERR_clear_error();
    return errors::Error::New(ssl_error == SSL_ERROR_SYSCALL ? "tls: connection reset" : "tls: protocol failure");
  }

  const int fd_;
  SSL* const ssl_;
  // Guards the session and shut_, which therefore needs no atomic.
  std::mutex mu_;
  bool shut_ = false;
};

// A TLS client connection: owns its TCP connection and its session.
class TlsClientConn final : public TlsConn {
 public:
  // The base is initialised before the members, so Fd() is read while tcp still holds the
  // connection.
  TlsClientConn(std::unique_ptr<NetConn> tcp, SSL_CTX* ctx, SSL* ssl)
      : TlsConn(tcp->Fd(), ssl), tcp_(std::move(tcp)), ctx_(ctx) {}
  ~TlsClientConn() override {
    // Runs before tcp_ is destroyed, so the session is gone by the time its socket closes.
    LibSsl().SSL_free(ssl_);
    LibSsl().SSL_CTX_free(ctx_);
  }

  // Runs the handshake to its end.
  errors::Error Handshake(Clock::time_point deadline) {
    while (true) {
      int ssl_error;
      {
        std::lock_guard lock(mu_);
        const int r = LibSsl().SSL_connect(ssl_);
        if (r == 1) return {};
        ssl_error = LibSsl().SSL_get_error(ssl_, r);
        if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE) {
          // The verification result is looked at first because it names the certificate problem,
          // which the general error queue describes less clearly.
          const long verify = LibSsl().SSL_get_verify_result(ssl_);
          if (verify != X509_V_OK) {
            LibSsl().ERR_clear_error();
            return errors::Error::New(
                std::string("tls: certificate not accepted: ") + LibSsl().X509_verify_cert_error_string(verify));
          }
          return errors::Error::New("tls: " + TlsErrorText());
        }
      }
      if (auto err = Wait(ssl_error, deadline)) return err;
    }
  }

 private:
  std::unique_ptr<NetConn> tcp_;
  SSL_CTX* const ctx_;
};

}  // namespace

errors::Result<std::unique_ptr<NetConn>> DialTLS(const std::string& address, const std::string& server_name,
                                                 const std::string& ca_file, Clock::time_point deadline) {
  // Must come first: if loading failed, the function pointers used below may be null.
  if (const std::string& why = LibSsl().error; !why.empty()) return errors::Error::New("tls: " + why);
  auto tcp = Dial("tcp", address, deadline);
  if (tcp.err) return tcp.err;
  const int fd = tcp.value->Fd();
  const int flags = ::fcntl(fd, F_GETFL);
  // ConnectUntil restored the socket's blocking mode, but TlsConn needs it non-blocking.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errors::Error::New("tls: " + ErrnoText(errno));
  SSL_CTX* ctx = LibSsl().SSL_CTX_new(LibSsl().TLS_client_method());
  if (ctx == nullptr) return errors::Error::New("tls: " + TlsErrorText());
  // OpenSSL offers this setting as a macro over SSL_CTX_ctrl, and a macro cannot be bound as a
  // symbol. The host name below goes through SSL_ctrl for the same reason.
  LibSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  LibSsl().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int loaded = ca_file.empty() ? LibSsl().SSL_CTX_set_default_verify_paths(ctx)
                                     : LibSsl().SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  if (loaded != 1) {
    LibSsl().SSL_CTX_free(ctx);
    return errors::Error::New("tls: failed to load trusted certificates \"" + ca_file + "\": " + TlsErrorText());
  }
  SSL* ssl = LibSsl().SSL_new(ctx);
  if (ssl == nullptr) {
    LibSsl().SSL_CTX_free(ctx);
    return errors::Error::New("tls: " + TlsErrorText());
  }
  // From here conn owns the socket, context and session, so the later error returns need no manual
  // frees.
  auto conn = std::make_unique<TlsClientConn>(std::move(tcp.value), ctx, ssl);
  X509_VERIFY_PARAM* param = LibSsl().SSL_get0_param(ssl);
  // An address is checked as one; a name is also sent for virtual hosts.
  if (LibSsl().X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) != 1) {
    // Parsing a DNS name as an address fails and may queue an error, which must not linger until
    // the handshake.
    LibSsl().ERR_clear_error();
    if (LibSsl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(server_name.c_str())) != 1 ||
        LibSsl().X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size()) != 1) {
      return errors::Error::New("tls: invalid server name " + server_name);
    }
  }
  // The session does not take over the descriptor; tcp_ still closes it.
  if (LibSsl().SSL_set_fd(ssl, fd) != 1) return errors::Error::New("tls: " + TlsErrorText());
  if (auto err = conn->Handshake(deadline); err) return err;
  return std::unique_ptr<NetConn>(std::move(conn));
}

std::unique_ptr<NetConn> NewTlsConn(int fd, SSL* ssl) { return std::make_unique<TlsConn>(fd, ssl); }

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
