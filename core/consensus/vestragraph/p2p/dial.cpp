// Dialling a network address, with and without a connect time limit.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/sockaddr.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p {

namespace {

// With op "connect" and why "refused" the text ends in "connect: refused"; an empty op drops its
// part and the colon.
errors::Error DialError(const std::string& target, std::string_view op, std::string_view why) {
  return errors::Error::New(
      "dial tcp " + target + ": " + std::string(op) + (op.empty() ? "" : ": ") + std::string(why));
}

}  // namespace

errors::Result<net::Conn> NetAddress::Dial() const { return net::Connect("tcp://" + DialString()); }

errors::Result<net::Conn> NetAddress::DialTimeout(std::chrono::milliseconds timeout) const {
  const std::string target = DialString();
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!detail::ToSockaddr(IP, Port, ss, len)) return DialError(target, "", "missing address");
  // Non-blocking, so connect returns at once and the wait can be bounded by poll.
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return DialError(target, "socket", os::ErrnoText(errno));
  net::Conn conn(fd);  // closes the socket on every early return
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // EINPROGRESS means the attempt has started; any other error is final.
    if (errno != EINPROGRESS) return DialError(target, "connect", os::ErrnoText(errno));
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    // Zero from poll means the time ran out with the connect still undecided.
    if (rc == 0) return DialError(target, "", "i/o timeout");
    if (rc < 0) return DialError(target, "poll", os::ErrnoText(errno));
    // Writability only says that the attempt ended. SO_ERROR tells how: 0 for connected, otherwise
    // the errno of the failure.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (soerr != 0) return DialError(target, "connect", os::ErrnoText(soerr));
  }
  // Back to blocking mode for the caller, with the other status flags kept.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return conn;
}

}  // namespace zyx::vestragraph::p2p
