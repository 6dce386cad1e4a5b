// Test support: a program run as a child process, its standard output and
// error read as they come, its exit code (128+n after signal n).
//
//   testsupport::ChildProcess p({"/path/to/zyxcli", "rest-server", ...}, env);
//   std::string line = p.WaitForLine("Starting RPC HTTP server on ");
//   p.Signal(SIGTERM);
//   EXPECT_EQ(p.Wait(), 143);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyx::testsupport {

class ChildProcess {
 public:
  // `argv[0]` is the program's path; `env` the whole environment; `in` is
  // written to the child's standard input, which is then closed.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, const std::string& in = "") {
    std::vector<char*> args, envp;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    int pin[2], out[2], err[2];
    if (::pipe2(pin, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pin[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) pid_ = -1;
    for (size_t off = 0; pid_ > 0 && off < in.size();) {
      const ssize_t n = ::write(pin[1], in.data() + off, in.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(pin[1]);
    out_thread_ = std::thread([this, fd = out[0]] { Read(fd, &out_); });
    err_thread_ = std::thread([this, fd = err[0]] { Read(fd, &err_); });
  }
  ~ChildProcess() {
    if (pid_ > 0 && exit_code_ < 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(Wait());  // only reaps the killed child
    }
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // The first whole line of standard output (or error) that contains
  // `needle` (and not `unless`, when given); "" when the stream ended first
  // or after the limit.
  std::string WaitForLine(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(30),
                          const std::string& unless = "") {
    return WaitIn(out_, needle, limit, unless);
  }
  std::string WaitForErrLine(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitIn(err_, needle, limit);
  }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  int Wait() {
    if (exit_code_ >= 0 || pid_ <= 0) return exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
    return exit_code_;
  }
  std::string Stdout() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Stderr() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void Read(int fd, std::string* out) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      out->append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    --open_streams_;
    cv_.notify_all();
  }
  std::string WaitIn(const std::string& stream, const std::string& needle, std::chrono::milliseconds limit,
                     const std::string& unless = "") {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, limit, [&] {
      for (size_t at = stream.find(needle); at != std::string::npos; at = stream.find(needle, at + 1)) {
        size_t start = stream.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        const size_t end = stream.find('\n', at);
        if (end == std::string::npos) return open_streams_ == 0;  // the line is not complete yet
        std::string line = stream.substr(start, end - start);
        if (!unless.empty() && line.find(unless) != std::string::npos) continue;
        found = std::move(line);
        return true;
      }
      return open_streams_ == 0;
    });
    return found;
  }

  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int open_streams_ = 2;
  std::thread out_thread_, err_thread_;
};

}  // namespace zyx::testsupport
