// The profiler behind the unsafe profile routes: a sampling CPU profiler
// (SIGPROF at 100 Hz, the interrupted program counter of each sample)
// written in the legacy binary CPU-profile layout pprof reads (native
// 64-bit words, one-frame stacks, then the process's memory map), and a
// heap profile of the allocator's counters as text.
//
// Profile files are created only inside the profile directory, under a
// plain base name, with mode 0600 and without following symbolic links.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::core {

// A plain file name: not empty, no "/", no "..", no NUL.
errors::Error CheckProfileName(const std::string& name);

class Profiler {
 public:
  Profiler();
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // Creates (or empties) dir/name and starts sampling into it; "cpu
  // profiling already in use" while a profile of this process runs (no file
  // is touched then).
  errors::Error StartCPU(const std::string& dir, const std::string& name);
  // Stops sampling, writes and closes the file. "invalid argument" when no
  // profile was ever started.
  errors::Error StopCPU();
  errors::Error WriteHeap(const std::string& dir, const std::string& name);

 private:
  struct Run;
  std::mutex mtx_;
  std::unique_ptr<Run> run_;
  std::string closed_;  // the path of the last profile written
};

}  // namespace zyx::vestragraph::rpc::core
