/*
 * Runs a child process to its end, passing it input and gathering its two output streams.
 * RunProcess finds the executable with FindProgram and merges the environment with
 * ChildEnvironment, then forks, polls the pipes until both outputs are closed, and reaps the
 * child. A non-zero exit is still a successful Result, so callers must check exit_code themselves.
 */
#include "libs/keyring/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libs/format/format.h"
#include "libs/os/os.h"

extern char** environ;

namespace zyx::keyring::internal {
namespace {

// Owns both ends of a pipe: index 0 reads, index 1 writes. The value -1 marks a closed end, which
// keeps CloseEnd and the destructor from closing a descriptor twice.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

std::string FindProgram(const std::string& argv0) {
  if (argv0.empty()) return "";
  if (argv0.find('/') != std::string::npos) return access(argv0.c_str(), X_OK) == 0 ? argv0 : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" admits an empty last entry: for "/bin:" start reaches 5, the size, and the empty
  // entry then stands for the current directory.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + argv0;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view cur(*e);
    bool replaced = false;
    for (const auto& add : env) {
      // The name keeps its "=", so "HOME=" replaces HOME but not HOMEDIR. Entries must contain
      // one: without it the name is empty and matches every inherited variable.
      auto name = add.substr(0, add.find('=') + 1);
      if (cur.substr(0, name.size()) == name) replaced = true;
    }
    if (!replaced) out.emplace_back(cur);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

errors::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                         const std::string& input) {
  if (argv.empty()) return errors::Error::New("run: no program");
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return format::Errorf("run %s: executable file not found", argv[0]);

  // Everything the child needs is built before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::vector<std::string> env_strings = ChildEnvironment(env);
  // These pointers refer to the buffers of env_strings and argv_copy, so neither vector may change
  // before exec.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // O_CLOEXEC removes the original descriptors at exec, while the dup2 copies on 0, 1 and 2 stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  Pipe in, out, err;
  if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
    return format::Errorf("run %s: pipe: %s", argv[0], os::ErrnoText(errno));
  }
  // A child that exits before reading its input must not end this process
  // with SIGPIPE: the signal is blocked on this thread while we write.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  struct MaskGuard {
    sigset_t pipe_set, old_mask;
    ~MaskGuard() {
      timespec zero{0, 0};
      // A SIGPIPE raised while blocked stays pending, so it is consumed here before the old mask
      // returns; otherwise it would be delivered at that moment.
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
  } guard{pipe_set, old_mask};
  pid_t pid = fork();
  if (pid < 0) return format::Errorf("run %s: fork: %s", argv[0], os::ErrnoText(errno));
  if (pid == 0) {
    // A signal mask survives exec, so without this the program would start with SIGPIPE blocked.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    dup2(in.fd[0], 0);
    dup2(out.fd[1], 1);
    dup2(err.fd[1], 2);
    execve(program.c_str(), args.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec thus
    // shows up as exit code 127.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held the write ends of out and err, its reads
  // would never reach end of file and the loop would not finish.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);

  ProcessResult res;
  size_t written = 0;
  if (input.empty()) in.CloseEnd(1);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    // Closed pipes take no slot, so the index is remembered: once the input is closed, out moves
    // to slot 0 and err to slot 1.
    if (in.fd[1] >= 0) idx_in = n, fds[n++] = {in.fd[1], POLLOUT, 0};
    if (out.fd[0] >= 0) idx_out = n, fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) idx_err = n, fds[n++] = {err.fd[0], POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A child that stopped reading is not a failure: the rest of the input is given up and its
      // output is still collected.
      if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written >= input.size()) in.CloseEnd(1);
    }
    // Reads at most 4096 bytes a round, so 10000 bytes need at least three rounds. Any event leads
    // to a read, since a hang-up can still have data before it; a read of 0 closes the pipe.
    auto drain = [](Pipe& p, short revents, std::string& into) {
      if (!revents) return;
      char buf[4096];
      ssize_t r = read(p.fd[0], buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.CloseEnd(0);
    };
    if (idx_out >= 0) drain(out, fds[idx_out].revents, res.out);
    if (idx_err >= 0) drain(err, fds[idx_err].revents, res.err);
  }
  // Done before waiting, since the child may not exit until its input ends.
  in.CloseEnd(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return format::Errorf("run %s: wait: %s", argv[0], os::ErrnoText(errno));
  }
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

}  // namespace zyx::keyring::internal
