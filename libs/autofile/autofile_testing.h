// Helpers for the auto-closing file's tests: what the process holds open,
// and waiting for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <filesystem>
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

inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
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
