#include "core/consensus/vestragraph/p2p/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/consensus/vestragraph/p2p/sockaddr.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p {

namespace {

ZYX_SENTINEL(ErrTemporaryAccept, "temporary accept error")

class TCPListener final : public Listener {
 public:
  TCPListener(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  ~TCPListener() override { ::close(fd_); }

  errors::Result<conn::NetConnPtr> Accept() override {
    for (;;) {
      if (closed_.load()) return conn::ErrClosed();
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (closed_.load()) {
        if (c >= 0) ::close(c);
        return errors::Wrap(conn::ErrClosed(), "accept tcp " + addr_ + ": use of closed network connection");
      }
      if (c >= 0) return conn::NewSocketConn(net::Conn(c));
      return AcceptError(addr_, errno);
    }
  }

  // shutdown wakes a blocked accept; the descriptor stays until the end so
  // no other file can take its number meanwhile.
  errors::Error Close() override {
    if (closed_.exchange(true)) return {};
    ::shutdown(fd_, SHUT_RDWR);
    return {};
  }

  std::string Addr() const override { return addr_; }

 private:
  const int fd_;
  const std::string addr_;
  std::atomic<bool> closed_{false};
};

}  // namespace

errors::Error AcceptError(const std::string& addr, int errnum) {
  const std::string text = "accept tcp " + addr + ": " + os::ErrnoText(errnum);
  switch (errnum) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
      return errors::Wrap(ErrTemporaryAccept(), text);
    default:
      return errors::Error::New(text);
  }
}

bool IsTemporaryAcceptError(const errors::Error& err) { return err && err.Is(ErrTemporaryAccept()); }

errors::Result<ListenerPtr> ListenTCP(const NetAddress& addr) {
  const std::string where = addr.DialString();
  auto fail = [&](std::string_view op, int e) {
    return errors::Error::New("listen tcp " + where + ": " + std::string(op) + ": " + os::ErrnoText(e));
  };
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!detail::ToSockaddr(addr.IP, addr.Port, ss, len)) {
    return errors::Error::New("listen tcp " + where + ": missing address");
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("bind", e);
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  uint16_t port = 0;
  if (bound.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (bound.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  NetAddress boundAddr(addr.ID, addr.IP, port);
  return ListenerPtr(std::make_unique<TCPListener>(fd, boundAddr.DialString()));
}

}  // namespace zyx::vestragraph::p2p
