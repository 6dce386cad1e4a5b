// The HTTP server's streams (internal to its sources): a plain socket and
// TLS over a non-blocking socket, both as blocking Beast streams whose every
// operation ends at a deadline (a handler takes a TLS connection over through
// websocket::NewTlsConn).
// Beast and OpenSSL stay behind this header; only the server's sources
// include it.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace beast = boost::beast;
namespace asio = boost::asio;
using StreamClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes (timed_out).
inline bool PollUntil(int fd, short events, StreamClock::time_point deadline, beast::error_code& ec) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StreamClock::now()).count();
    if (left <= 0) {
      ec = asio::error::timed_out;
      return false;
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ec = beast::error_code(errno, beast::system_category());
      return false;
    }
    if (r > 0) return true;
  }
}

// What an OpenSSL call that would block waits for; nullopt for a failure.
inline std::optional<short> SslWaitEvents(int ssl_error) {
  if (ssl_error == SSL_ERROR_WANT_READ) return POLLIN;
  if (ssl_error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  websocket::LibSsl().ERR_clear_error();
  return std::nullopt;
}

// What the streams share: the socket, the deadline, and the throwing forms
// of read_some and write_some Beast also calls (over the error-code forms
// `Derived` defines).
template <class Derived>
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void SetDeadline(StreamClock::time_point d) { deadline_ = d; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    size_t n = static_cast<Derived*>(this)->read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    size_t n = static_cast<Derived*>(this)->write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 protected:
  // The first buffer of a sequence that is not empty; an empty one when all
  // are (the operations then do nothing).
  template <class Buffer, class Buffers>
  static Buffer FirstNonEmpty(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b = *it;
      if (b.size() != 0) return b;
    }
    return Buffer();
  }
  bool Wait(short events, beast::error_code& ec) { return PollUntil(fd_, events, deadline_, ec); }
  StreamClock::time_point deadline() const { return deadline_; }
  // The deadline holds even when the socket never makes us wait.
  bool Expired(beast::error_code& ec) const {
    if (deadline_ == StreamClock::time_point::max() || StreamClock::now() < deadline_) return false;
    ec = asio::error::timed_out;
    return true;
  }

 private:
  int fd_;
  StreamClock::time_point deadline_ = StreamClock::time_point::max();
};

// A blocking stream over a socket.
//
// A read blocks in recv() itself, without a poll() before it, when the
// socket's own receive time-out (SO_RCVTIMEO, set once per connection to the
// read time-out) cannot carry it past the deadline: the first read of each
// request, the common case of a keep-alive connection waiting for its next
// request. Later reads of the same request try first and poll() for the rest
// of the deadline, as do writes.
class FdStream : public DeadlineStream<FdStream> {
 public:
  using DeadlineStream::read_some;
  using DeadlineStream::write_some;

  // `read_timeout` 0 or less: reads wait without end.
  FdStream(int fd, std::chrono::nanoseconds read_timeout) : DeadlineStream(fd) {
    if (read_timeout.count() <= 0) {
      blocking_ok_ = true;
      return;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(read_timeout).count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
      recv_timeout_ = std::chrono::duration_cast<StreamClock::duration>(std::chrono::microseconds(us));
    }
  }

  // Takes the receive time-out off the socket before another owner (the
  // websocket connection) reads from it.
  void ClearReceiveTimeout() {
    if (recv_timeout_ == StreamClock::duration::zero()) return;
    timeval tv{};
    ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    recv_timeout_ = StreamClock::duration::zero();
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    ec = {};
    const auto b = FirstNonEmpty<asio::mutable_buffer>(buffers);
    if (b.size() == 0) return 0;
    if (Expired(ec)) return 0;
    ssize_t n;
    while (true) {
      const bool block = MayBlockInRecv();
      n = ::recv(fd(), b.data(), b.size(), block ? 0 : MSG_DONTWAIT);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (block) {
        // The socket's time-out ran out: at the deadline by then, or past it.
        if (Expired(ec)) return 0;
        continue;
      }
      if (!Wait(POLLIN, ec)) return 0;
    }
    if (n < 0) {
      ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    return static_cast<size_t>(n);
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    ec = {};
    // One gathered send for the header and the body.
    iovec iov[16];
    int n_iov = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n_iov < 16; ++it) {
      asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[n_iov].iov_base = const_cast<void*>(b.data());
      iov[n_iov].iov_len = b.size();
      ++n_iov;
    }
    if (n_iov == 0) return 0;
    if (Expired(ec)) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n_iov);
    ssize_t n;
    while (true) {
      n = ::sendmsg(fd(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (!Wait(POLLOUT, ec)) return 0;
    }
    if (n < 0) {
      ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
    return static_cast<size_t>(n);
  }

 private:
  // Whether a blocking recv() ends by the deadline (within the millisecond
  // poll() rounds to).
  bool MayBlockInRecv() const {
    if (deadline() == StreamClock::time_point::max()) return blocking_ok_;
    if (recv_timeout_ == StreamClock::duration::zero()) return false;
    return deadline() - StreamClock::now() + std::chrono::milliseconds(1) >= recv_timeout_;
  }

  StreamClock::duration recv_timeout_ = StreamClock::duration::zero();  // 0: none set
  bool blocking_ok_ = false;                                            // no read time-out: reads may wait without end
};

// TLS over a non-blocking socket whose handshake is done. The connection
// owns the socket and the SSL state.
class TlsStream : public DeadlineStream<TlsStream> {
 public:
  using DeadlineStream::read_some;
  using DeadlineStream::write_some;

  TlsStream(int fd, SSL* ssl) : DeadlineStream(fd), ssl_(ssl) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  SSL* ssl() const { return ssl_; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    ec = {};
    const auto b = FirstNonEmpty<asio::mutable_buffer>(buffers);
    if (b.size() == 0) return 0;
    while (true) {
      size_t n = 0;
      int r = websocket::LibSsl().SSL_read_ex(ssl_, b.data(), b.size(), &n);
      if (r == 1) return n;
      int e = websocket::LibSsl().SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) {
        ec = asio::error::eof;
        return 0;
      }
      if (!Retry(e, ec)) return 0;
    }
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    ec = {};
    const auto b = FirstNonEmpty<asio::const_buffer>(buffers);
    if (b.size() == 0) return 0;
    while (true) {
      size_t n = 0;
      int r = websocket::LibSsl().SSL_write_ex(ssl_, b.data(), b.size(), &n);
      if (r == 1) return n;
      if (!Retry(websocket::LibSsl().SSL_get_error(ssl_, r), ec)) return 0;
    }
  }

 private:
  bool Retry(int ssl_error, beast::error_code& ec) {
    const std::optional<short> events = SslWaitEvents(ssl_error);
    if (!events) {
      ec = asio::error::connection_reset;
      return false;
    }
    return Wait(*events, ec);
  }
  SSL* ssl_;
};

}  // namespace zyx::vestragraph::rpc::lib::server::detail
