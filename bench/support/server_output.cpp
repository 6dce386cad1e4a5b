#include "bench/support/server_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>

namespace zyx::bench {

void SetServerOutputAside() {
  const char* path = std::getenv("ZYX_BENCH_SERVER_LOG");
  if (path == nullptr || *path == '\0') path = "/dev/null";
  const int aside = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (aside < 0) {
    std::perror(path);
    return;  // lines and report stay mixed, nothing is lost
  }
  const int report = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (report < 0) {
    ::close(aside);
    return;
  }
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(aside, 1);
  ::close(aside);
  // Never freed: std::cout writes through it up to the process's end.
  static auto* buffer = new __gnu_cxx::stdio_filebuf<char>(report, std::ios::out);
  std::cout.rdbuf(buffer);
  std::atexit([] { std::cout.flush(); });
}

}  // namespace zyx::bench
