// One validator from `zyx node` to its first executed block, in a fresh
// home each iteration (init, the in-process kvstore, loopback ports): the
// goal is at most 5 s. The program is found beside this benchmark's build
// directory (bin/zyx) or through $ZYX.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Zyx() {
  if (const char* p = std::getenv("ZYX"); p && *p) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zyx").string();
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  char* envp[] = {nullptr};
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_FirstBlock(benchmark::State& state) {
  const std::string zyx = Zyx();
  if (!fs::exists(zyx)) {
    state.SkipWithError(("no program " + zyx).c_str());
    return;
  }
  const int base = 31000 + static_cast<int>(::getpid() % 1000) * 4;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path home =
        fs::temp_directory_path() / ("zyx-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round++));
    fs::remove_all(home);
    const pid_t init = Spawn({zyx, "init", "--home", home.string()}, "/dev/null");
    ::waitpid(init, nullptr, 0);
    std::string toml = Slurp(home / "config/config.toml");
    toml = std::regex_replace(toml, std::regex("proxy_app = \"[^\"]*\""), "proxy_app = \"kvstore\"");
    toml = std::regex_replace(toml, std::regex("tcp://0\\.0\\.0\\.0:26656"), "tcp://127.0.0.1:" + std::to_string(base));
    toml = std::regex_replace(
        toml, std::regex("tcp://127\\.0\\.0\\.1:26657"), "tcp://127.0.0.1:" + std::to_string(base + 1));
    std::ofstream(home / "config/config.toml") << toml;
    const fs::path out = home / "node.log";
    state.ResumeTiming();
    const pid_t node = Spawn({zyx, "node", "--home", home.string()}, out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool made = false;
    while (!made && std::chrono::steady_clock::now() < deadline) {
      made = Slurp(out).find("Executed Block") != std::string::npos;
      if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.PauseTiming();
    ::kill(node, SIGTERM);
    ::waitpid(node, nullptr, 0);
    fs::remove_all(home);
    state.ResumeTiming();
    if (!made) {
      state.SkipWithError("no block within 30 s");
      return;
    }
  }
}
BENCHMARK(BM_FirstBlock)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
