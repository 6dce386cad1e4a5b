// Helpers for the auto-closing file's tests: what the process holds open,
// and waiting for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace zyx::autofile::testing {

// Whether any descriptor of this process refers to `path`.
inline bool ProcessHoldsOpen(const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(e.path(), lec).string() == path) return true;
  }
  return false;
}

// The ids of this process's threads. A joined thread can stay listed for
// a moment after the join returns (the kernel reaps it later), so compare
// sets of ids and wait for the new ones to go rather than comparing counts.
inline std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) ids.insert(e.path().filename());
  return ids;
}

// Whether every thread running now was running in `before`.
inline bool NoThreadBesides(const std::set<std::string>& before) {
  for (const auto& id : ThreadIds())
    if (!before.count(id)) return false;
  return true;
}

// Polls `done` until it holds or `limit` passes; the close happens on the
// file's own threads, with nothing to wait on from outside.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zyx::autofile::testing
