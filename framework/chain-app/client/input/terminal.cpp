/*
 * Works on descriptors directly, below the C++ streams: WriteAll puts text out, and ReadHiddenLine
 * uses it for the prompt once echo is off. From then on the read loop is left only through break,
 * so the saved settings are put back before either return.
 */
#include "framework/chain-app/client/input/terminal.h"

#include <cerrno>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "libs/os/os.h"

namespace zyx::sdk::client::input {

void WriteAll(int fd, std::string_view text) {
  std::cout.flush();
  std::cerr.flush();
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // After a short write the rest stays in text: 3 of 10 bytes written leaves 7 for the next
    // round.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

errors::Result<std::string> ReadHiddenLine(int fd, int prompt_fd, std::string_view prompt) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return os::PathError("tcgetattr", "/dev/stdin", errno);
  termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ICANON | ISIG;
  // Turns the carriage return sent by Enter into the '\n' that ends the loop below.
  hidden.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &hidden) != 0) return os::PathError("tcsetattr", "/dev/stdin", errno);
  WriteAll(prompt_fd, prompt);

  std::string line;
  errors::Error err;
  // One byte at a time: nothing past the line feed is taken from the
  // terminal, so later reads through a buffered reader see it.
  while (true) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is taken here, before the restoring tcsetattr can change it.
      err = os::PathError("read", "/dev/stdin", errno);
      break;
    }
    if (n == 0) {
      if (line.empty()) err = errors::ErrEOF();
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  ::tcsetattr(fd, TCSANOW, &saved);
  if (err) return {std::string(), err};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace zyx::sdk::client::input
