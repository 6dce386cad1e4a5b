// Test-only helpers of this package: a child copy of the test program that runs one of
// the helper modes below (see ChildMode in child_test.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/testsupport/testsupport.h"

namespace zyx::state_db::cv_db::testing_support {

using TempDir = ::zyx::testsupport::TempDir;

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
