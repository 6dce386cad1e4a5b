// Runs a program directly (fork and exec, never a shell) with the given
// arguments, feeding it standard input and collecting its output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::keyring::internal {

struct ProcessResult {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH unless it holds a "/". `env` entries
// ("NAME=value") are added to, or replace in, the inherited environment.
errors::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                         const std::string& input);

// The program's path when argv0 can be run ("" when not).
std::string FindProgram(const std::string& argv0);

// A child's environment: this process's, with `env` entries ("NAME=value")
// added or replacing the inherited ones of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env);

}  // namespace zyx::keyring::internal
