// The figures of a load run: percentiles, rates over a span, and the CPU
// time and memory of processes read from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zyx::chain::e2e::loadgen {

// The nearest-rank percentile (p in 0..100) of the values, in any order:
// the smallest value with at least p% of the values at or below it; 0 for
// no values.
double Percentile(std::vector<double> values, double p);

// Differences between neighbours (values taken in the order given).
std::vector<double> Gaps(const std::vector<double>& times);

// Items committed per second from the first commit to the last: the items
// of the first commit are not counted, since they arrived before the span
// began. Empty when there are fewer than two commits or no time between.
struct Commit {
  double time = 0;  // seconds
  int64_t items = 0;
};
std::optional<double> CommitRate(const std::vector<Commit>& commits);

// CPU time (user + system) and memory of one process.
struct ProcSample {
  double cpu_seconds = 0;
  int64_t rss_kib = 0;   // VmRSS
  int64_t peak_kib = 0;  // VmHWM
};
// Empty when the process is gone or /proc cannot be read.
std::optional<ProcSample> ReadProc(pid_t pid);

}  // namespace zyx::chain::e2e::loadgen
