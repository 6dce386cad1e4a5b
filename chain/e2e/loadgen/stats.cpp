/*
 * Reduces the samples of a run to summary figures and reads a process's counters from the kernel's
 * text files. The functions keep no state between calls. The commit rate relies on commits being
 * passed in time order. CPU time is a total since the process began, so the use over a run is the
 * difference of two samples.
 */
#include "chain/e2e/loadgen/stats.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zyx::chain::e2e::loadgen {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double clamped = std::clamp(p, 0.0, 100.0);
  // Five values at p = 50 give ceil(2.5) = 3, the third smallest, at index 2; p = 0 gives rank 0,
  // which also picks the smallest.
  const auto rank = static_cast<size_t>(std::ceil(clamped / 100.0 * static_cast<double>(values.size())));
  return values[rank == 0 ? 0 : rank - 1];
}

std::vector<double> Gaps(const std::vector<double>& times) {
  std::vector<double> out;
  for (size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
  return out;
}

std::optional<double> CommitRate(const std::vector<Commit>& commits) {
  if (commits.size() < 2) return std::nullopt;
  const double span = commits.back().time - commits.front().time;
  // The negated test also refuses a NaN span.
  if (!(span > 0)) return std::nullopt;
  int64_t items = 0;
  // Commits of 100, 40 and 60 items at 10, 12 and 15 s give (40 + 60) / 5 = 20.
  for (size_t i = 1; i < commits.size(); ++i) items += commits[i].items;
  return static_cast<double>(items) / span;
}

std::optional<ProcSample> ReadProc(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string f;
  long long utime = 0;
  long long stime = 0;
  // Field 3 is the state; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  // The stream has failed if the line ended before field 15.
  if (!fields) return std::nullopt;
  ProcSample s;
  s.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status(dir + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::atoll(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) s.peak_kib = std::atoll(line.c_str() + 6);
  }
  return s;
}

}  // namespace zyx::chain::e2e::loadgen
