#include "libs/tempfile/tempfile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

errors::Error WriteAllAt(int fd, std::string_view data, const std::string& name) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + off, data.size() - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os::PathError("write", name, errno);
    if (n == 0) return errors::Error::New("short write");
    off += static_cast<size_t>(n);
  }
  return {};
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

errors::Error WriteFileAtomic(const std::string& filename, std::string_view data, mode_t perm) {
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

  if (auto err = WriteAllAt(tmp.fd, data, tmp.name)) return err;
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return os::PathError("close", tmp.name, errno);
  if (::rename(tmp.name.c_str(), filename.c_str()) != 0) {
    const int e = errno;
    return errors::Error::New("rename " + tmp.name + " " + filename + ": " + os::ErrnoText(e));
  }
  tmp.name.clear();  // renamed: nothing left to remove
  // The rename itself is durable only once the directory is synced.
  return SyncDir(dir);
}

// ---- FileReplacer ----

FileReplacer::FileReplacer(std::string filename, mode_t perm)
    : filename_(std::move(filename)), spare_(filename_ + std::string(kSpareSuffix)), perm_(perm) {}

FileReplacer::~FileReplacer() {
  dropSpare();
  // The spare holds an older content only; a clean end leaves no copy of it.
  if (sparesMade_) (void)::unlink(spare_.c_str());
}

void FileReplacer::dropSpare() {
  if (spareFd_ >= 0) (void)::close(spareFd_);  // everything written through it was synced or is abandoned
  spareFd_ = -1;
}

bool FileReplacer::openSpare(bool fresh) {
  int fd = -1;
  if (fresh) {
    // Whatever an earlier run left under the name goes: a spare is only
    // ever written in place when this replacer made it or swapped it out.
    if (::unlink(spare_.c_str()) != 0 && errno != ENOENT) return false;
    fd = ::open(spare_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm_);
  } else {
    fd = ::open(spare_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  struct stat st{};
  // A regular file with no other name: writing it in place changes
  // nothing anyone else reads.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    (void)::close(fd);  // only opened
    return false;
  }
  if (fresh) {
    sparesMade_ = true;
    mode_ = st.st_mode & 07777;  // perm_ as the creation mask left it
  }
  spareFd_ = fd;
  spareSize_ = st.st_size;
  spareModeWrong_ = (st.st_mode & 07777) != mode_;
  return true;
}

FileReplacer::Step FileReplacer::writeInPlace(std::string_view data, errors::Error& err) {
  if (exchangeOff_) return Step::kUntouched;
  // Swapped with the spare only when it is a regular file: an exchange
  // would move a directory as well.
  struct stat target{};
  if (::lstat(filename_.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return Step::kUntouched;
  if (spareFd_ < 0 && !openSpare(true)) return Step::kUntouched;
  if (spareModeWrong_ && ::fchmod(spareFd_, mode_) != 0) {
    dropSpare();
    return Step::kUntouched;
  }
  // The new content, synced, under the spare name: the target is not
  // touched until the exchange.
  bool ok = !WriteAllAt(spareFd_, data, spare_);
  if (ok && static_cast<off_t>(data.size()) < spareSize_)
    ok = ::ftruncate(spareFd_, static_cast<off_t>(data.size())) == 0;
  // fdatasync covers the content and its length, all a reader needs; the
  // full sync only when the mode changed as well.
  if (ok) ok = (spareModeWrong_ ? ::fsync(spareFd_) : ::fdatasync(spareFd_)) == 0;
  if (!ok) {
    dropSpare();
    return Step::kUntouched;
  }
  spareSize_ = static_cast<off_t>(data.size());
  spareModeWrong_ = false;
  // The names are swapped by path, so the file written must still be the
  // one under the spare name (the directory may have been moved away).
  struct stat written{}, named{};
  if (::fstat(spareFd_, &written) != 0 || ::lstat(spare_.c_str(), &named) != 0 || written.st_dev != named.st_dev ||
      written.st_ino != named.st_ino) {
    dropSpare();
    return Step::kUntouched;
  }
  if (::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, filename_.c_str(), RENAME_EXCHANGE) != 0) {
    const int e = errno;
    dropSpare();
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) exchangeOff_ = true;  // the file system cannot swap names
    return Step::kUntouched;
  }
  // The new content is in place. The descriptor written through belongs to
  // the target now; the spare name holds the replaced file, written over
  // next time once this swap is durable.
  dropSpare();
  err = SyncDir(DirOf(filename_));
  if (err) {
    // Whether the swap reached the disk is unknown: the replaced file may
    // still be the target there, so it is never written in place again.
    exchangeOff_ = true;
    return Step::kReplaced;
  }
  // Not the replaced file any more (removed, linked, something else): a
  // new spare next time.
  (void)openSpare(false);
  return Step::kReplaced;
}

errors::Error FileReplacer::Write(std::string_view data) {
  errors::Error err;
  if (writeInPlace(data, err) == Step::kReplaced) return err;
  return WriteFileAtomic(filename_, data, perm_);
}

}  // namespace zyx::tempfile
