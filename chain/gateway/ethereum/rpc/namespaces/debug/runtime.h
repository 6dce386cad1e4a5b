// The process's profiling facilities behind the debug namespace, process
// wide (one CPU profile and one execution trace at a time for the whole
// process). What each writes:
//
// CPU profile: a SIGPROF sampler at 100 Hz of process CPU time (at most
// 6000 samples, one minute, are kept; later ones are counted as dropped).
// At stop the file gets, in text:
//     cpu profile: 1 sample every 10000 microseconds of cpu time
//     samples: <kept> dropped: <dropped>
//     <count> <frames>            one line per distinct stack, most
//         #<i> <symbol>           frequent first, then its frames, the
//         ...                     sampled frame first
//
// Execution trace: the process keeps no trace events; at stop the file gets
//     execution trace: 0 records
//
// Named profiles ("block", "mutex", "heap"): the process keeps no records
// of blocking, lock contention or allocation sites, so each counts 0:
//     <name> profile: 0 records
// and "heap" adds the allocator's statistics ("# <name> <bytes>" lines).
//
// Settings: the blocking-profile rate and the lock-contention fraction are
// stored (nothing samples them); the collection percentage is stored too,
// starting at 100. FreeOSMemory returns the allocator's free memory to the
// system.
#pragma once

#include <cstdint>
#include <string>

#include "libs/errors/errors.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::runtime {

// Samples into the open file `fd` until StopCPUProfile (the descriptor
// stays the caller's). "cpu profiling already in use" when one runs.
errors::Error StartCPUProfile(int fd);
// Writes the profile and stops; nothing when none runs.
errors::Error StopCPUProfile();

// "tracing is already enabled" when a trace runs.
errors::Error StartTrace(int fd);
// Writes the trace and stops; nothing when none runs.
errors::Error StopTrace();

// The profile's current number of records (always 0 here).
int64_t ProfileCount(const std::string& name);
// The profile's text into `fd`; a failed write is "write <path>: <reason>".
errors::Error WriteProfile(const std::string& name, int fd, const std::string& path);

void SetBlockProfileRate(int64_t rate);
int64_t BlockProfileRate();
void SetMutexProfileFraction(int64_t rate);
int64_t MutexProfileFraction();
// The previous percentage.
int64_t SetGCPercent(int64_t percent);
void FreeOSMemory();

// {"LastGC","NumGC","PauseTotal","Pause","PauseEnd","PauseQuantiles"}: no
// collector runs, so every counter is zero and every list null.
std::string GcStatsJSON();
// The allocator's statistics under the runtime's names ("Alloc", "Sys",
// "HeapAlloc", "HeapSys", "HeapIdle", "HeapInuse", "HeapReleased",
// "HeapObjects", "Mallocs", "Frees", "NumGC", ...).
std::string MemStatsJSON();
// Every thread of the process ("thread <tid> [<name>]: <state>"), and the
// calling thread's full stack under it.
std::string Stacks();

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::runtime
