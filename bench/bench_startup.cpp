// Start-up of the whole `zyxcli` process, beside /bin/true: `version` and
// `keys list` on an empty test keyring. Each iteration is one fork, exec and
// wait, so the times are wall-clock process lifetimes (the goal: at most
// 30 ms each). BM_VersionAgainstTrue runs `version` and /bin/true in
// alternating rounds and prints both, wall clock and the child's CPU time
// (which a loaded machine moves less), and their ratios (the goal: `version`
// within 10 ms). The program is found beside this benchmark's build
// directory (bin/zyxcli) or through $ZYXCLI: the optimised build's
// (`make release`) is the one users run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Zyxcli() {
  if (const char* p = std::getenv("ZYXCLI"); p && *p) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zyxcli").string();
}

// Runs the program to its end with standard output and error on /dev/null.
bool RunOnce(const std::vector<std::string>& args, char** envp) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Process(benchmark::State& state, const std::vector<std::string>& args, char** envp) {
  if (!fs::exists(args[0])) {
    state.SkipWithError(("no program " + args[0]).c_str());
    return;
  }
  for (auto _ : state) {
    if (!RunOnce(args, envp)) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      return;
    }
  }
}

void BM_True(benchmark::State& state) { Process(state, {"/bin/true"}, environ); }
BENCHMARK(BM_True)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZyxcliVersion(benchmark::State& state) { Process(state, {Zyxcli(), "version"}, environ); }
BENCHMARK(BM_ZyxcliVersion)->UseRealTime()->Unit(benchmark::kMillisecond);

// The CPU time (user and system) of the children waited for so far.
double ChildCpuMs() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

void BM_VersionAgainstTrue(benchmark::State& state) {
  const std::vector<std::string> ours = {Zyxcli(), "version"}, anchor = {"/bin/true"};
  if (!fs::exists(ours[0])) {
    state.SkipWithError(("no program " + ours[0]).c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  double wall[2] = {0, 0}, cpu[2] = {0, 0};  // [0] ours, [1] the anchor
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int which = (k == 0) == oursFirst ? 0 : 1;
      const double c0 = ChildCpuMs();
      const auto t0 = Clock::now();
      if (!RunOnce(which == 0 ? ours : anchor, environ)) {
        state.SkipWithError("a run failed");
        return;
      }
      wall[which] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      cpu[which] += ChildCpuMs() - c0;
    }
    oursFirst = !oursFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["version_ms"] = wall[0] / n;
  state.counters["true_ms"] = wall[1] / n;
  state.counters["ratio"] = wall[1] > 0 ? wall[0] / wall[1] : 0;
  state.counters["version_cpu_ms"] = cpu[0] / n;
  state.counters["true_cpu_ms"] = cpu[1] / n;
  state.counters["cpu_ratio"] = cpu[1] > 0 ? cpu[0] / cpu[1] : 0;
}
BENCHMARK(BM_VersionAgainstTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZyxcliKeysListEmptyTestKeyring(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "bench-startup-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  std::vector<std::string> env = {"HOME=" + tmpl, "VL_KEYRING_BACKEND=test"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Process(state, {Zyxcli(), "keys", "list", "--home", tmpl}, envp.data());
  fs::remove_all(tmpl);
}
BENCHMARK(BM_ZyxcliKeysListEmptyTestKeyring)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
