/*
 * Keeps one append-only descriptor that background threads may close at any moment and that Write,
 * Sync and Size reopen on demand. Open tries the file once so that a bad path is reported at once,
 * and only then starts the threads. The descriptor is the shared state: fd_ is read and changed
 * under mtx_, and -1 tells the next operation to open the path again. Close wakes both threads,
 * joins them and closes the descriptor last.
 */
#include "libs/autofile/autofile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/os/os.h"
#include "libs/os/signals.h"
#include "libs/rand/random.h"
#include "libs/sync/select.h"

namespace zyx::autofile {

AutoFile::AutoFile(std::string id, std::string path) : ID(std::move(id)), Path(std::move(path)) {}

// A destructor has no one to tell: callers that care call Close themselves.
AutoFile::~AutoFile() { static_cast<void>(Close()); }

errors::Result<std::unique_ptr<AutoFile>> AutoFile::Open(const std::string& path) {
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(path, ec).string();
  if (ec) return errors::Error::New("abs " + path + ": " + ec.message());

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<AutoFile> af(new AutoFile(rand::Str(12) + ":" + abs, abs));
  af->close_ticker_ = std::make_unique<sync::Ticker>(kAutoFileClosePeriod);
  errors::Error err;
  {
    std::lock_guard<std::mutex> lk(af->mtx_);
    err = af->OpenFileLocked();
  }
  if (err) {
    static_cast<void>(af->Close());  // ends the ticker's thread; the open error is the one to report
    return err;
  }

  af->hupc_.emplace(1);
  os::Notify(*af->hupc_, {SIGHUP});
  // The threads keep a raw pointer to the heap object, which stays put when the unique_ptr moves.
  // It remains valid because the destructor runs Close, which joins both threads.
  AutoFile* self = af.get();
  af->hup_thread_ = std::thread([self, hupc = *af->hupc_] {
    // A failed close leaves nothing to do: the next write reopens the file.
    while (hupc.Receive()) static_cast<void>(self->CloseFile());
  });
  af->close_thread_ = std::thread([self] {
    for (;;) {
      std::optional<sync::Timer::Clock::time_point> tick;
      sync::Select sel;
      sel.Receive(self->close_ticker_->C(), tick);
      const int stop = sel.Wait(self->close_ticker_stopc_);
      // Run reports which case fired; anything but the stop case is a tick.
      if (sel.Run() == stop) return;
      static_cast<void>(self->CloseFile());  // as above: the next write reopens
    }
  });
  return af;
}

errors::Error AutoFile::Close() {
  if (closed_.exchange(true)) return {};
  if (close_ticker_) close_ticker_->Stop();
  close_ticker_stopc_.Close();
  if (hupc_) {
    // Stop delivery first, so that no SIGHUP finds a closed queue.
    os::StopNotify(*hupc_);
    hupc_->Close();
  }
  // Join without holding mtx_: both threads take it in CloseFile, so joining under the lock could
  // deadlock. The ticker goes after the joins because the close thread reads its channel. After a
  // failed open neither thread is joinable and both joins are skipped.
  if (close_thread_.joinable()) close_thread_.join();
  if (hup_thread_.joinable()) hup_thread_.join();
  close_ticker_.reset();
  return CloseFile();
}

// The caller holds mtx_ and has seen fd_ at -1; overwriting a live descriptor would leak it.
errors::Error AutoFile::OpenFileLocked() {
  const int fd = ::open(Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kAutoFilePerms);
  if (fd < 0) return os::PathError("open", Path, errno);
  fd_ = fd;
  return {};
}

errors::Error AutoFile::CloseFile() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the close, so even a failed close leaves the file marked closed and the number
  // is not closed twice.
  fd_ = -1;
  if (::close(fd) != 0) return os::PathError("close", Path, errno);
  return {};
}

errors::Result<size_t> AutoFile::Write(std::string_view b) {
  // Held over the whole loop, so a tick or SIGHUP cannot close the descriptor between two partial
  // writes.
  std::lock_guard<std::mutex> lk(mtx_);
  if (fd_ < 0) {
    if (auto err = OpenFileLocked()) return {size_t{0}, err};
  }
  size_t off = 0;
  while (off < b.size()) {
    const ssize_t n = ::write(fd_, b.data() + off, b.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {off, os::PathError("write", Path, errno)};
    // A short write continues where it stopped: 4 of 10 bytes written leaves off at 4 and 6 bytes
    // to go. On an error the caller gets the count so far.
    off += static_cast<size_t>(n);
  }
  return {off, {}};
}

errors::Error AutoFile::Sync() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (fd_ < 0) {
    if (auto err = OpenFileLocked()) return err;
  }
  if (::fsync(fd_) != 0) return os::PathError("sync", Path, errno);
  return {};
}

errors::Result<int64_t> AutoFile::Size() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (fd_ < 0) {
    if (auto err = OpenFileLocked()) return {int64_t{-1}, err};
  }
  struct stat st{};
  // Measures the open descriptor, so a file just moved away is still the one measured until the
  // next close.
  if (::fstat(fd_, &st) != 0) return {int64_t{-1}, os::PathError("stat", Path, errno)};
  return {static_cast<int64_t>(st.st_size), {}};
}

}  // namespace zyx::autofile
