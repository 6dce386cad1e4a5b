// autofile::AutoFile: an append-only file that closes itself every second
// and on SIGHUP, and reopens on the next operation, so that a log-rotation
// tool can move it away at any time; the next write then creates a fresh
// file at the same path (mode 0600, the process's umask applies).
//
// Two threads serve each open AutoFile: one closes the file at each tick,
// one closes it at each SIGHUP. SIGHUP is received through the process-wide
// dispatcher (libs/os/signals.h): while at least one AutoFile is open, SIGHUP
// does not end the process; once the last one is closed its previous
// disposition is back. Write, Sync, Size and the closings are serialised by
// the file's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

#include "libs/errors/errors.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"
#include "libs/sync/timer.h"

namespace zyx::autofile {

inline constexpr std::chrono::seconds kAutoFileClosePeriod{1};
inline constexpr mode_t kAutoFilePerms = 0600;

class AutoFile {
 public:
  // Opens (creating) the file at `path`, made absolute. An open error is
  // returned and leaves no thread running.
  static errors::Result<std::unique_ptr<AutoFile>> Open(const std::string& path);
  ~AutoFile();
  AutoFile(const AutoFile&) = delete;
  AutoFile& operator=(const AutoFile&) = delete;

  // Stops the threads and closes the file. A second Close does nothing.
  errors::Error Close();
  // Appends b, reopening the file when it is closed (an open error gives 0).
  errors::Result<size_t> Write(std::string_view b);
  // Flushes the content to stable storage, reopening when closed.
  errors::Error Sync();
  // The file's size, reopening when closed; -1 beside an error.
  errors::Result<int64_t> Size();

  // 12 random characters, ":" and the absolute path.
  const std::string ID;
  // The absolute path.
  const std::string Path;

 private:
  AutoFile(std::string id, std::string path);
  errors::Error OpenFileLocked();
  errors::Error CloseFile();

  std::unique_ptr<sync::Ticker> close_ticker_;
  sync::Signal close_ticker_stopc_;
  std::optional<sync::Queue<int>> hupc_;
  std::thread close_thread_;
  std::thread hup_thread_;
  std::atomic<bool> closed_{false};

  std::mutex mtx_;
  int fd_ = -1;  // -1 while closed
};

inline errors::Result<std::unique_ptr<AutoFile>> OpenAutoFile(const std::string& path) { return AutoFile::Open(path); }

}  // namespace zyx::autofile
