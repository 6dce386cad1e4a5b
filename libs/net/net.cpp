/*
 * Opens stream connections over TCP or Unix sockets, and reads and writes on them. Connect splits
 * the address text and picks a dialer by protocol; the dialer creates a socket, gives it to a Conn
 * at once and then connects it. From there the Conn owns the descriptor, with -1 meaning closed,
 * so a failed attempt is closed by its destructor. Failures are returned as errors, and reads,
 * sends and connects interrupted by a signal are carried on.
 */
#include "libs/net/net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/format/format.h"

namespace zyx::net {
namespace {

// strerror's text with its first letter in lower case, as dial errors read.
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

errors::Error DialError(std::string_view proto, std::string_view addr, std::string_view step, int e) {
  return format::Errorf("dial %s %s: %s: %s", proto, addr, step, ErrnoText(e));
}

// connect(2), finishing a connect that a signal interrupted.
int ConnectFd(int fd, const sockaddr* sa, socklen_t len) {
  if (::connect(fd, sa, len) == 0) return 0;
  // After EINTR the kernel goes on connecting by itself, and a second connect could fail with
  // EALREADY. So the code waits until the socket is writable instead.
  if (errno != EINTR && errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    break;
  }
  // Writable only means that the attempt has ended; SO_ERROR holds its outcome, 0 for success.
  int so_error = 0;
  socklen_t sl = sizeof(so_error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &sl) != 0) return errno;
  return so_error;
}

errors::Result<Conn> DialUnix(std::string_view proto, std::string_view path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty()) return format::Errorf("dial %s %s: missing socket path", proto, path);
  // One byte stays free for the closing NUL: with the 108 bytes Linux has here, the longest path
  // is 107.
  if (path.size() >= sizeof(sa.sun_path)) {
    return format::Errorf("dial %s %s: socket path longer than %d bytes", proto, path, sizeof(sa.sun_path) - 1);
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  // Counts the NUL, which the zeroed struct already supplies: /tmp/a adds 7 to the offset.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (path[0] == '@') {  // abstract namespace: a leading NUL, no terminator
    sa.sun_path[0] = '\0';
    // The length alone ends an abstract name, so a counted trailing NUL would become part of it
    // and name another socket.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return DialError(proto, path, "socket", errno);
  Conn conn(fd);
  if (int e = ConnectFd(fd, reinterpret_cast<const sockaddr*>(&sa), len)) return DialError(proto, path, "connect", e);
  return conn;
}

errors::Result<Conn> DialTCP(std::string_view proto, std::string_view addr) {
  // host:port, with an IPv6 host in brackets.
  std::string host;
  std::string port;
  if (!addr.empty() && addr[0] == '[') {
    const size_t close = addr.find(']');
    if (close == std::string_view::npos) return format::Errorf("dial %s %s: missing ']' in address", proto, addr);
    if (close + 1 >= addr.size() || addr[close + 1] != ':') {
      return format::Errorf("dial %s %s: missing port in address", proto, addr);
    }
    // For [::1]:80 the bracket closes at index 4, which gives host ::1 and port 80.
    host = std::string(addr.substr(1, close - 1));
    port = std::string(addr.substr(close + 2));
  } else {
    // Splits at the last colon. An unbracketed ::1:80 leaves ::1 as the host, and the colons still
    // in it cause the refusal below.
    const size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return format::Errorf("dial %s %s: missing port in address", proto, addr);
    host = std::string(addr.substr(0, colon));
    port = std::string(addr.substr(colon + 1));
    if (host.find(':') != std::string::npos) {
      return format::Errorf("dial %s %s: too many colons in address", proto, addr);
    }
  }
  if (port.empty()) return format::Errorf("dial %s %s: missing port in address", proto, addr);

  addrinfo hints{};
  hints.ai_family = proto == "tcp4" ? AF_INET : proto == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  // An empty host is passed as null, which getaddrinfo resolves to loopback when AI_PASSIVE is not
  // set, so :80 dials this machine.
  const int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return format::Errorf("dial %s %s: lookup: %s", proto, addr, ::gai_strerror(gai));

  errors::Error last;
  // Tries the addresses in the resolver's order until one connects. Each failure replaces the one
  // before, so the caller sees only the last; continue also closes that attempt's socket through
  // its Conn.
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = DialError(proto, addr, "socket", errno);
      continue;
    }
    Conn conn(fd);
    if (int e = ConnectFd(fd, ai->ai_addr, ai->ai_addrlen)) {
      last = DialError(proto, addr, "connect", e);
      continue;
    }
    // Turns off Nagle's algorithm, so small writes are not held back to be joined. A failure here
    // does not fail the dial.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::freeaddrinfo(res);
    return conn;
  }
  ::freeaddrinfo(res);
  if (!last) last = format::Errorf("dial %s %s: no address found", proto, addr);
  return last;
}

}  // namespace

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, so that only one Conn closes the descriptor.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

errors::Result<size_t> Conn::Read(std::span<uint8_t> buf) {
  if (fd_ < 0) return errors::Error::New("read on a closed connection");
  // Answered early because a read of zero bytes returns 0, which below means end of stream.
  if (buf.empty()) return size_t{0};
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return {size_t{0}, ErrEOF()};
    if (errno == EINTR) continue;
    return format::Errorf("read: %s", ErrnoText(errno));
  }
}

// Repeats Read until buf is full. An error comes with the bytes already read: 3 of 8 and then the
// end of the stream gives 3 and ErrEOF.
errors::Result<size_t> Conn::ReadFull(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto r = Read(buf.subspan(done));
    done += r.value;
    if (r.err) return {done, r.err};
  }
  return done;
}

errors::Result<size_t> Conn::Write(std::span<const uint8_t> data) {
  if (fd_ < 0) return errors::Error::New("write on a closed connection");
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a SIGPIPE that ends the process.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Reports how much was already sent, since those bytes cannot be taken back.
      return {done, format::Errorf("write: %s", ErrnoText(errno))};
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// Ends only the sending half: the peer sees the end of the stream, while Read still works and the
// descriptor stays owned.
errors::Error Conn::CloseWrite() {
  if (fd_ < 0) return errors::Error::New("close on a closed connection");
  if (::shutdown(fd_, SHUT_WR) != 0) return format::Errorf("shutdown: %s", ErrnoText(errno));
  return {};
}

errors::Error Conn::Close() {
  if (fd_ < 0) return errors::Error::New("close on a closed connection");
  // Cleared before closing, so the destructor does not close again even if this fails. Linux frees
  // the number even then, and another file may already have it.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return format::Errorf("close: %s", ErrnoText(errno));
  return {};
}

ProtoAddr ProtocolAndAddress(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {"tcp", std::string(text)};
  return {std::string(text.substr(0, sep)), std::string(text.substr(sep + 3))};
}

errors::Result<Conn> Connect(std::string_view text) {
  const ProtoAddr pa = ProtocolAndAddress(text);
  if (pa.protocol == "unix") return DialUnix(pa.protocol, pa.address);
  if (pa.protocol == "tcp" || pa.protocol == "tcp4" || pa.protocol == "tcp6") return DialTCP(pa.protocol, pa.address);
  return format::Errorf("dial %s %s: unknown network %s", pa.protocol, pa.address, pa.protocol);
}

}  // namespace zyx::net
