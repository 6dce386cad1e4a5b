// Start-up of the whole `zyxcli` process, beside /bin/true: `version` and
// `keys list` on an empty test keyring. Each iteration is one fork, exec and
// wait, so the times are wall-clock process lifetimes (the goal: at most
// 30 ms each). The program is found beside this benchmark's build
// directory (bin/zyxcli) or through $ZYXCLI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
