// Test-only helpers of this package: a temporary directory removed at the
// end of the test, and a child copy of the test program that runs one of
// the helper modes below (see ChildMode in child_test.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zyx::state_db::cv_db::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvdb-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Starts this test program again as a child running `mode` on `dir`. The
// child writes one byte to the returned pipe end each time it reaches a
// point the parent waits for. Gives the child's pid.
pid_t SpawnChild(const std::string& mode, const std::string& dir, int* read_fd);
// Reads one byte from the child's pipe; false at end of file.
bool AwaitChild(int fd);
// SIGKILL and reap.
void KillChild(pid_t pid);
// The value the child's fsdb write loop stores on its i-th Set.
std::string LoopValue(int i);

}  // namespace zyx::state_db::cv_db::testing_support
