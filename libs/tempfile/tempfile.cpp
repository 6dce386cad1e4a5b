#include "libs/tempfile/tempfile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libs/os/os.h"

namespace zyx::tempfile {

namespace {

std::mutex& RandMu() {
  static std::mutex mu;
  return mu;
}
uint64_t g_rand = 0;  // guarded by RandMu()

uint64_t ReseedValue() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return ns + (static_cast<uint64_t>(::getpid()) << 20);
}

void Reseed() {
  std::lock_guard<std::mutex> lk(RandMu());
  g_rand = ReseedValue();
}

std::string DirOf(const std::string& filename) {
  const auto slash = filename.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return filename.substr(0, slash);
}

// The temporary name in `dir`, joined the way paths are cleaned ("x" for
// "." and "x", "/x" for "/" and "x").
std::string JoinName(const std::string& dir, const std::string& suffix) {
  std::string base = std::string(kAtomicWriteFilePrefix) + suffix;
  if (dir == ".") return base;
  if (dir.back() == '/') return dir + base;
  return dir + "/" + base;
}

errors::Error SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os::PathError("open", dir, errno);
  errors::Error err;
  if (::fsync(fd) != 0) err = os::PathError("sync", dir, errno);
  ::close(fd);
  return err;
}

// The temporary file: closed and its name removed on every path out.
struct TempFile {
  std::string name;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

}  // namespace

std::string NextAtomicWriteFileSuffix() {
  uint64_t r;
  {
    std::lock_guard<std::mutex> lk(RandMu());
    r = g_rand;
    if (r == 0) r = ReseedValue();
    r = r * kLcgA + kLcgC;
    g_rand = r;
  }
  std::string s = std::to_string(static_cast<int64_t>(r));
  if (s[0] == '-') s[0] = '0';
  return s;
}

uint64_t AtomicWriteFileRandState() {
  std::lock_guard<std::mutex> lk(RandMu());
  return g_rand;
}

void SetAtomicWriteFileRandState(uint64_t state) {
  std::lock_guard<std::mutex> lk(RandMu());
  g_rand = state;
}

namespace {

// WriteFileAtomic's steps. With `keep`, the new file's descriptor is handed
// out instead of closed once the new file is at `filename` (also when only
// the directory sync failed).
errors::Error WriteAtomic(const std::string& filename, std::string_view data, mode_t perm, int* keep) {
  const std::string dir = DirOf(filename);
  TempFile tmp;
  int conflicts = 0;
  for (int i = 0; i < kAtomicWriteFileMaxNumWriteAttempts; ++i) {
    std::string name = JoinName(dir, NextAtomicWriteFileSuffix());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_CLOEXEC, perm);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.name = std::move(name);
      break;
    }
    const int e = errno;
    if (e != EEXIST) return os::PathError("open", name, e);
    if (++conflicts > kAtomicWriteFileMaxNumConflicts) Reseed();
  }
  if (tmp.fd < 0)
    return errors::Error::New("could not create atomic write file after " +
                              std::to_string(kAtomicWriteFileMaxNumWriteAttempts) + " attempts");

  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(tmp.fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os::PathError("write", tmp.name, errno);
    if (n == 0) return errors::Error::New("short write");
    off += static_cast<size_t>(n);
  }
  if (keep == nullptr) {
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) return os::PathError("close", tmp.name, errno);
  }
  if (::rename(tmp.name.c_str(), filename.c_str()) != 0) {
    const int e = errno;
    return errors::Error::New("rename " + tmp.name + " " + filename + ": " + os::ErrnoText(e));
  }
  tmp.name.clear();  // renamed: nothing left to remove
  if (keep != nullptr) {
    *keep = tmp.fd;
    tmp.fd = -1;
  }
  // The rename itself is durable only once the directory is synced.
  return SyncDir(dir);
}

}  // namespace

errors::Error WriteFileAtomic(const std::string& filename, std::string_view data, mode_t perm) {
  return WriteAtomic(filename, data, perm, nullptr);
}

// ---- FileReplacer ----

// Closes descriptors on its own thread, started at the first one.
struct FileReplacer::Releaser {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> fds;  // guarded by mu
  bool stop = false;     // guarded by mu
  std::thread worker;

  void Release(int fd) {
    {
      std::lock_guard<std::mutex> lk(mu);
      fds.push_back(fd);
    }
    if (!worker.joinable()) {
      try {
        worker = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to be had: let go of them here, as a rename would.
        std::lock_guard<std::mutex> lk(mu);
        for (int held : fds) (void)::close(held);  // holds only (see Run)
        fds.clear();
        return;
      }
    }
    cv.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      cv.wait(lk, [this] { return stop || !fds.empty(); });
      std::vector<int> batch;
      batch.swap(fds);
      lk.unlock();
      // Holds only: what was written through them was synced before the
      // rename, so a close error loses nothing.
      for (int fd : batch) (void)::close(fd);
      lk.lock();
      if (stop && fds.empty()) return;
    }
  }

  ~Releaser() {
    {
      std::lock_guard<std::mutex> lk(mu);
      stop = true;
    }
    cv.notify_one();
    if (worker.joinable()) worker.join();
    for (int fd : fds) (void)::close(fd);  // never started: release them here
  }
};

FileReplacer::FileReplacer(std::string filename, mode_t perm)
    : filename_(std::move(filename)), perm_(perm), releaser_(std::make_unique<Releaser>()) {}

FileReplacer::~FileReplacer() {
  releaser_.reset();  // joins the closing thread first
  if (held_ >= 0) (void)::close(held_);  // only held open; nothing to report
}

errors::Error FileReplacer::Write(std::string_view data) {
  // Hold the file the rename will replace: it is then not freed inside the
  // rename. Absent or unreadable, the rename frees it itself.
  if (held_ < 0) held_ = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  auto err = WriteAtomic(filename_, data, perm_, &fd);
  if (fd >= 0) {
    if (held_ >= 0) releaser_->Release(held_);
    held_ = fd;
  }
  return err;
}

}  // namespace zyx::tempfile
