/*
 * Writes log bytes straight to a file descriptor, which stays open when the writer goes away, and
 * asks the kernel whether a writer's descriptor is a terminal.
 */
#include "libs/log/writer.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zyx::log {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  errors::Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Error::New(std::string("write: ") + std::strerror(errno));
      }
      // write may take only a part: if 4 of 10 bytes went out, the loop goes on with the last 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

WriterPtr NewFdWriter(int fd) { return std::make_shared<FdWriter>(fd); }
WriterPtr Stdout() { return NewFdWriter(STDOUT_FILENO); }
WriterPtr Stderr() { return NewFdWriter(STDERR_FILENO); }

bool IsTerminal(const Writer& w) {
  int fd = w.Fd();
  // A writer without a descriptor answers -1, so there is nothing to query.
  if (fd < 0) return false;
  struct termios t;
  return ::ioctl(fd, TCGETS, &t) == 0;
}

}  // namespace zyx::log
