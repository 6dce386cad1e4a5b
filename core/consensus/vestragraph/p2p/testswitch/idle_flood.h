// Idle TCP connections to a port on 127.0.0.1 that never send a byte, as a
// flood of handshakes that never finish; one the other side closes is opened
// again at once, so their number stays up for the whole run. No thread of
// its own: Hold polls them on the caller's thread.
//
//   IdleFlood flood(port, 500);
//   flood.Hold(2s, [&] { most = std::max(most, ThreadsOf(pid)); });
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyx::vestragraph::p2p::testing_support {

class IdleFlood {
 public:
  IdleFlood(uint16_t port, size_t n);
  ~IdleFlood();
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  // Keeps the connections up for `d`, calling `sample` between polls (every
  // 10 ms at most).
  void Hold(std::chrono::milliseconds d, const std::function<void()>& sample);
  // How many were closed by the other side and opened again.
  int Reopened() const { return reopened_; }

 private:
  int open() const;
  uint16_t port_;
  std::vector<int> fds_;
  int reopened_ = 0;
};

// The thread count of a process ("self" or a pid) from /proc; -1 when gone.
int ThreadsOf(const std::string& pid = "self");

// Raises this process's open-file limit to `want` when the hard limit allows
// (each connection in one process takes two descriptors).
void RaiseFileLimit(size_t want);

}  // namespace zyx::vestragraph::p2p::testing_support
