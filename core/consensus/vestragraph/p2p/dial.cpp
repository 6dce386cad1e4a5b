// Dialling a network address, with and without a connect time limit.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p {

namespace {

errors::Error DialError(const std::string& target, std::string_view op, std::string_view why) {
  return errors::Error::New("dial tcp " + target + ": " + std::string(op) + (op.empty() ? "" : ": ") +
                            std::string(why));
}

}  // namespace

errors::Result<net::Conn> NetAddress::Dial() const { return net::Connect("tcp://" + DialString()); }

errors::Result<net::Conn> NetAddress::DialTimeout(std::chrono::milliseconds timeout) const {
  const std::string target = DialString();
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (auto v4 = IP.To4()) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(Port);
    std::memcpy(&sa->sin_addr, v4->data(), 4);
    len = sizeof(sockaddr_in);
  } else if (IP.bytes.size() == 16) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(Port);
    std::memcpy(&sa->sin6_addr, IP.bytes.data(), 16);
    len = sizeof(sockaddr_in6);
  } else {
    return DialError(target, "", "missing address");
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return DialError(target, "socket", os::ErrnoText(errno));
  net::Conn conn(fd);  // closes the socket on every early return
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return DialError(target, "connect", os::ErrnoText(errno));
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return DialError(target, "", "i/o timeout");
    if (rc < 0) return DialError(target, "poll", os::ErrnoText(errno));
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (soerr != 0) return DialError(target, "connect", os::ErrnoText(soerr));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return conn;
}

}  // namespace zyx::vestragraph::p2p
