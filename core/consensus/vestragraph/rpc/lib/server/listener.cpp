#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

// Lowers the first letter so the text reads on after a prefix: "Permission denied" becomes
// "permission denied".
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  // Any other family, such as a unix socket's peer, has no host and port to show.
  return "@";
}

}  // namespace

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Close only wakes the waiters; the descriptors are closed here, so no Accept may still be running
// by then.
Listener::~Listener() {
  Close();
  if (impl_->fd >= 0) ::close(impl_->fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

std::string Listener::Addr() const { return impl_->addr; }

void Listener::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    // Set before the wake-ups below, so whoever they wake finds it true.
    impl_->closed = true;
  }
  impl_->cv.notify_all();
  // Accept never reads this byte, so the pipe stays readable and every later poll returns at once
  // too.
  char b = 1;
  (void)!::write(impl_->wake[1], &b, 1);
  if (!impl_->unix_path.empty()) ::unlink(impl_->unix_path.c_str());
}

errors::Result<Accepted> Listener::Impl::Accept() {
  if (cap > 0) {
    // The place is taken before a connection exists: with cap 2 and open 2, a third caller waits
    // until a release brings open to 1, then raises it to 2. Each failing exit below must
    // therefore give it back.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed || open < cap; });
    if (closed) return errors::Error::New("use of closed network connection");
    ++open;
  }
  // Also handed out as the connection's release: it must run once per connection, and while this
  // Impl still lives.
  auto give_back = [this] {
    if (cap <= 0) return;
    {
      std::lock_guard lock(mu);
      --open;
    }
    cv.notify_all();
  };
  while (true) {
    bool is_closed;
    {
      std::lock_guard lock(mu);
      is_closed = closed;
    }
    // give_back takes the lock itself: never call it with the lock held.
    if (is_closed) {
      give_back();
      return errors::Error::New("use of closed network connection");
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_back();
      return errors::Error::New("accept: " + ErrnoText(errno));
    }
    if (fds[1].revents != 0) continue;  // closed: checked above
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      give_back();
      return errors::Error::New("accept: " + ErrnoText(errno));
    }
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6) {
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Accepted a;
    a.fd = c;
    a.remote = SockaddrText(ss);
    a.release = give_back;
    return a;
  }
}

errors::Result<std::unique_ptr<Listener>> Listen(std::string_view addr, const Config& config) {
  const size_t sep = addr.find("://");
  if (sep == std::string_view::npos) {
    return format::Errorf(
        "invalid listening address %s (use fully formed addresses, including the tcp:// or unix:// prefix)",
        std::string(addr));
  }
  const std::string proto(addr.substr(0, sep));
  const std::string where(addr.substr(sep + 3));
  auto fail = [&](const std::string& why) {
    return format::Errorf("failed to listen on %v: %v", where, "listen " + proto + " " + where + ": " + why);
  };
  auto impl = std::make_unique<Listener::Impl>();
  impl->cap = config.MaxOpenConnections;
  if (proto == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path that fills sun_path is refused, so the zeroed struct always keeps a terminating zero
    // after the copy.
    if (where.empty() || where.size() >= sizeof sa.sun_path) return fail("bind: invalid argument");
    std::memcpy(sa.sun_path, where.data(), where.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + ErrnoText(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      // Saved first, as close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail("bind: " + ErrnoText(e));
    }
    impl->fd = fd;
    impl->addr = where;
    impl->unix_path = where;
  } else if (proto == "tcp" || proto == "tcp4" || proto == "tcp6") {
    // The last colon splits off the port, since an IPv6 host has its own: "[::1]:80" gives "[::1]"
    // and "80", and the brackets are then stripped for the lookup.
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) return fail("address " + where + ": missing port in address");
    std::string host = where.substr(0, colon);
    const std::string port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = proto == "tcp4" ? AF_INET : proto == "tcp6" ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // A null host with AI_PASSIVE yields the wildcard address, so ":80" listens on all interfaces.
    int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) return fail(std::string("lookup ") + where + ": " + ::gai_strerror(gai));
    int fd = -1;
    int last = 0;
    // The first address that both binds and listens wins; if none does, fd ends at -1 and last
    // holds the latest error.
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
      fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
      if (fd < 0) {
        last = errno;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, p->ai_addr, p->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
      last = errno;
      ::close(fd);
      fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd < 0) return fail("bind: " + ErrnoText(last));
    // Asks the socket for its address, so that port 0 is reported as the port the system chose.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    impl->fd = fd;
    impl->addr = SockaddrText(ss);
  } else {
    return fail("unknown network " + proto);
  }
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
    ::close(impl->fd);
    return fail("pipe: " + ErrnoText(errno));
  }
  return std::make_unique<Listener>(std::move(impl));
}

}  // namespace zyx::vestragraph::rpc::lib::server
