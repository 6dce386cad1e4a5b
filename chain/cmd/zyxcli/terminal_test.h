// Test support: the built program run on a terminal of its own (a
// pseudo-terminal), as a user at a prompt meets it: what the terminal
// shows (prompts, echo, output) and what is typed into it.
//
//   testing_support::Terminal t({ZYXCLI_BINARY, "keys", "add", "k", "--home", home}, env);
//   ASSERT_TRUE(t.WaitFor("Enter your bip39 mnemonic"));
//   t.Type("\n");
//   EXPECT_EQ(t.Wait(), 0);
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace zyx::zyxcli::testing_support {

class Terminal {
 public:
  // `argv[0]` is the program's path; `env` the whole environment.
  Terminal(std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<char*> args, envp;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(Wait());
    }
    CloseTerminal();
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  // Reads what the terminal shows until it shows `text` `times` times;
  // false when the program's side closed first or after the limit.
  bool WaitFor(const std::string& text, int times = 1, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return ReadUntil([&] { return Count(text) >= times; }, limit);
  }
  // Reads until the program's side closes (it ended), at most `limit`.
  void ReadToEnd(std::chrono::milliseconds limit) {
    static_cast<void>(ReadUntil([] { return false; }, limit));
  }
  // How often the terminal has shown `text` (not empty) so far.
  int Count(const std::string& text) const {
    int n = 0;
    for (size_t at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + text.size())) ++n;
    return n;
  }
  bool Type(const std::string& text) {
    return master_ >= 0 && ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // What the terminal showed, with its carriage returns (a line feed is
  // shown as both).
  const std::string& Screen() const { return screen_; }
  // The terminal as the program wrote to it, line feeds alone.
  std::string Shown() const {
    std::string out;
    for (char c : screen_) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  // The terminal goes away: a program reading from it sees the entry fail.
  void CloseTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Signal(int sig) const {
    if (pid_ > 0 && code_ < 0) ::kill(pid_, sig);
  }
  // The exit code (128+n after signal n). What the program still writes is
  // read meanwhile, so a full terminal never holds it up.
  int Wait() {
    if (code_ >= 0 || pid_ <= 0) return code_;
    int status = 0;
    ReadToEnd(std::chrono::seconds(60));
    CloseTerminal();
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

 private:
  template <class Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || master_ < 0) return false;
      pollfd p{master_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1)));
      if (ready <= 0) continue;  // interrupted, or the limit: checked above
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the program's side is closed
      screen_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int code_ = -1;
  std::string screen_;
};

}  // namespace zyx::zyxcli::testing_support
