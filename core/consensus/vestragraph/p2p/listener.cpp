#include "core/consensus/vestragraph/p2p/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/consensus/vestragraph/p2p/sockaddr.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p {

namespace {

ZYX_SENTINEL(ErrTemporaryAccept, "temporary accept error")

class TCPListener final : public Listener {
 public:
  TCPListener(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  ~TCPListener() override {
    if (fd_ >= 0) ::close(fd_);
  }

  errors::Result<conn::NetConnPtr> Accept() override {
    int fd;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return Closed();
      fd = fd_;
      ++accepting_;
    }
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    const int e = errno;
    std::lock_guard<std::mutex> lk(mu_);
    if (--accepting_ == 0) idle_.notify_all();
    if (closed_) {
      if (c >= 0) ::close(c);
      return Closed();
    }
    if (c >= 0) return conn::NewSocketConn(net::Conn(c));
    return AcceptError(addr_, e);
  }

  // shutdown wakes a blocked accept; the descriptor is closed once no
  // accept uses it (so its number cannot go to another file meanwhile), and
  // before Close returns, so a restarted listener can take the port at once.
  errors::Error Close() override {
    std::unique_lock<std::mutex> lk(mu_);
    if (closed_) return {};
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    idle_.wait(lk, [&] { return accepting_ == 0; });
    CloseFd();
    return {};
  }

  std::string Addr() const override { return addr_; }

 private:
  errors::Error Closed() const {
    return errors::Wrap(conn::ErrClosed(), "accept tcp " + addr_ + ": use of closed network connection");
  }
  void CloseFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mu_;
  std::condition_variable idle_;
  int fd_;
  const std::string addr_;
  int accepting_ = 0;
  bool closed_ = false;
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
    // Linux hands a connection's own pending network error to accept: it
    // says something of one peer's connection, nothing of the listener, so
    // a node that exited on it could be stopped by any peer's network.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return errors::Wrap(ErrTemporaryAccept(), text);
    default: return errors::Error::New(text);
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
