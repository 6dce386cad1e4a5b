// Process helpers: ending or signalling the process, creating directories
// and files, and the text of a failed system call.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "libs/errors/errors.h"

namespace zyx::os {

// "op path: reason", the text of a failed file system call (errno `err`),
// as in "open /etc/x: permission denied".
errors::Error PathError(std::string_view op, std::string_view path, int err);
// The lower-case reason text of errno `err` ("no such file or directory").
std::string ErrnoText(int err);

// Sends SIGTERM to the own process.
errors::Error Kill();
// Writes `s` and a line feed to standard output, unchanged (a "%" stays a
// "%"), after the log lines still buffered, and ends the process with exit
// code 1 without running destructors.
[[noreturn]] void Exit(std::string_view s);

// Creates `dir` and every missing parent with `mode` when it does not exist:
// a failure becomes "could not create directory <dir>. <error>". A path that
// exists but is not a directory is refused the same way (callers go on to use
// it as a directory). When the check itself fails otherwise, no error.
errors::Error EnsureDir(const std::string& dir, mode_t mode);
// False only when the file system says the path does not exist.
bool FileExists(const std::string& path);
// The whole file, or "open <path>: <reason>" / "read <path>: <reason>".
errors::Result<std::string> ReadFile(const std::string& path);
// Writes the whole content, creating the file with `mode` or truncating it.
errors::Error WriteFile(const std::string& path, std::string_view contents, mode_t mode);
// WriteFile; on error Exit("MustWriteFile failed: <error>").
void MustWriteFile(const std::string& path, std::string_view contents, mode_t mode);

}  // namespace zyx::os
