/*
 * Wraps system calls so that a failure comes back as an Error naming the operation, the path and
 * the reason. ErrnoText words the reason, PathError puts it together, and EnsureDir adds the
 * requested directory around what MakeAll reports. Since any later call may overwrite errno, it is
 * read straight after the failing call. Exit is the one way out that does not return, and
 * MustWriteFile ends in it on failure.
 */
#include "libs/os/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/log/writer.h"

namespace zyx::os {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Lowers only a single leading capital: "Permission denied" becomes "permission denied", while a
  // text opening with two capitals, such as an acronym, stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

errors::Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return errors::Error::New(std::move(text));
}

errors::Error Kill() {
  // Success means only that the signal was sent; with a handler installed the process can carry on
  // after this returns.
  if (::kill(::getpid(), SIGTERM) != 0) return errors::Error::New("kill: " + ErrnoText(errno));
  return {};
}

void Exit(std::string_view s) {
  // Log lines written before come first.
  log::FlushWriters();
  // Null flushes all stdio output streams. It has to come before the raw write below, which would
  // otherwise overtake buffered text, and _Exit would then discard that text.
  std::fflush(nullptr);
  std::string line(s);
  line += '\n';
  size_t off = 0;
  // A write may take only part of the line, so the loop resumes at `off`. Any failure other than
  // an interruption ends it, and the process still exits.
  while (off < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::_Exit(1);
}

namespace {

// mkdir -p with `mode` for every directory it makes.
errors::Error MakeAll(std::string dir, mode_t mode) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  // Parents come first: for "/x/a/b" the recursion goes up until a directory exists, then creates
  // downwards. No slash, or one at position 0, leaves no parent to make.
  const auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeAll(dir.substr(0, slash), mode)) return err;
  }
  // The process umask still applies: 0777 under umask 022 makes 0755.
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int e = errno;
    // Made by someone else in the meantime.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, e);
  }
  return {};
}

// Names the directory the caller asked for; the cause may name a parent, the level at which
// MakeAll failed.
errors::Error CouldNotCreate(const std::string& dir, const errors::Error& cause) {
  return errors::Wrap(cause, "could not create directory " + dir + ". " + cause.Text());
}

}  // namespace

errors::Error EnsureDir(const std::string& dir, mode_t mode) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    // Going on would fail later and further from the cause.
    if (!S_ISDIR(st.st_mode)) return CouldNotCreate(dir, PathError("mkdir", dir, ENOTDIR));
    return {};
  }
  if (errno != ENOENT) return {};
  if (auto err = MakeAll(dir, mode)) return CouldNotCreate(dir, err);
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return !(::stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

errors::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may change errno before the error text is built.
      const int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    // Appending by count keeps zero bytes in the content.
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

errors::Error WriteFile(const std::string& path, std::string_view contents, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  size_t off = 0;
  errors::Error err;
  while (off < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = PathError("write", path, errno);
      // Leaves the loop instead of returning, so the descriptor is still closed.
      break;
    }
    off += static_cast<size_t>(n);
  }
  // A close can report a delayed write failure, but an earlier write error takes precedence.
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}

void MustWriteFile(const std::string& path, std::string_view contents, mode_t mode) {
  if (auto err = WriteFile(path, contents, mode)) Exit("MustWriteFile failed: " + err.Text());
}

}  // namespace zyx::os
