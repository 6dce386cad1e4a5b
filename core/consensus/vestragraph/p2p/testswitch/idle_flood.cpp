/*
 * Holds loopback TCP connections that send nothing and reads process figures a test can sample
 * meanwhile. The constructor opens one non-blocking socket per slot, Hold polls the slots and
 * replaces connections that ended, and the destructor closes what is left. A slot of -1 means that
 * no socket could be opened for it.
 */
#include "core/consensus/vestragraph/p2p/testswitch/idle_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace zyx::vestragraph::p2p::testing_support {

IdleFlood::IdleFlood(uint16_t port, size_t n) : port_(port), fds_(n, -1) {
  for (auto& fd : fds_) fd = open();
}

IdleFlood::~IdleFlood() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void IdleFlood::Hold(std::chrono::milliseconds d, const std::function<void()>& sample) {
  const auto end = std::chrono::steady_clock::now() + d;
  std::vector<pollfd> pfds(fds_.size());
  while (std::chrono::steady_clock::now() < end) {
    // Filled anew each round, since a reopened slot has another descriptor. poll reports no events
    // for a negative one, so a slot of -1 is passed over.
    for (size_t i = 0; i < fds_.size(); ++i) pfds[i] = pollfd{fds_[i], POLLIN, 0};
    const int ready = ::poll(pfds.data(), pfds.size(), 10);
    for (size_t i = 0; ready > 0 && i < fds_.size(); ++i) {
      if (pfds[i].revents == 0) continue;
      char buf[256];
      const ssize_t got = ::recv(fds_[i], buf, sizeof buf, 0);
      // Received bytes are dropped and the connection stays. A result of 0 (end of stream) or
      // another error, such as a refused connect, falls through to the reopening.
      if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINPROGRESS))) continue;
      if (fds_[i] >= 0) ::close(fds_[i]);  // closed by the other side, or refused: again
      fds_[i] = open();
      ++reopened_;
    }
    if (sample) sample();
  }
}

int IdleFlood::open() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  // EINPROGRESS is the usual answer of a non-blocking connect; a refusal that comes later shows up
  // as an event in Hold.
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ThreadsOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "Threads:" has 8 characters and stoi skips the blanks after it, so "Threads:  12" gives 12.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

void RaiseFileLimit(size_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // Never lowers the limit. With a soft limit of 1024, a hard one of 2048 and want 4096, the soft
  // limit is set to 2048.
  if (lim.rlim_cur >= want || lim.rlim_max <= lim.rlim_cur) return;
  lim.rlim_cur = std::min<rlim_t>(want, lim.rlim_max);
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &lim));  // stays as it was when refused: the flood is smaller then
}

}  // namespace zyx::vestragraph::p2p::testing_support
