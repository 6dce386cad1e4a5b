// The built `zyxcli` as a user meets it: exit codes and what reaches
// standard output and error, a full device, mistyped commands, flags given
// to groups, the replace question, hidden passphrase entry on a terminal and
// a node that accepts connections and never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chain/cmd/zyxcli/terminal_test.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "libs/sync/signal.h"

// Starts the built client as a child process with a private home directory and a hand-made
// environment, then checks its exit code and both output streams. Most tests go through the
// fixture's launcher, which feeds standard input, drains the two output pipes together and only
// then reaps the child. Prompts that need a terminal go through a terminal helper, and the
// long-running REST server is forked by its own test, because it must be talked to while it runs.
// Runs within one test share the home, so a stored key or setting carries over and their order
// matters.
extern char** environ;

namespace zyx::zyxcli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `code` follows WaitExit: the exit status, 128 plus the signal number for a killed child, or -1
// when the child could not be reaped.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// What the child's standard streams are.
struct Streams {
  // Written whole before any output is read, so keep it well below a pipe's capacity. Left empty,
  // the child meets the end of its input at once.
  std::string in{};       // bytes on a pipe
  // Each write to /dev/full fails with "no space left on device". The matching text in Outcome
  // then stays empty, since nothing reaches the pipe.
  bool out_full = false;  // standard output on /dev/full
  bool err_full = false;  // standard error on /dev/full
};

// The child's environment; `extra` adds variables or replaces these.
std::vector<std::string> BaseEnv(const std::string& home, const std::map<std::string, std::string>& extra) {
  // Built from nothing instead of inherited, so settings in the developer's shell cannot change a
  // result. The map keeps one entry per name: passing VL_KEYRING_BACKEND=os replaces "test" rather
  // than adding a second, ambiguous entry.
  std::map<std::string, std::string> vars = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"VL_KEYRING_BACKEND", "test"}};
  for (const auto& [k, v] : extra) vars[k] = v;
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into the strings of `v`, so `v` must outlive the result and stay unchanged
// until execve has used it. The closing null is how execve finds the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads every descriptor to its end, at most until the deadline.
void DrainAll(std::vector<std::pair<int, std::string*>> fds, Clock::time_point deadline) {
  // Watches all descriptors in one loop because a child blocked on a full error pipe would never
  // finish its standard output, and reading them one after the other could then hang. Takes
  // ownership: each descriptor is closed here, at its end or after the deadline.
  while (!fds.empty() && Clock::now() < deadline) {
    std::vector<pollfd> p;
    for (auto& [fd, _] : fds) p.push_back({fd, POLLIN, 0});
    // Worked out anew each round from what is left. The deadline may pass between the loop's test
    // and this line, and a negative timeout would make poll wait without limit, hence the floor of
    // 1 ms below.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(p.data(), p.size(), std::max(left, 1)) <= 0) continue;
    // Goes from the last entry to the first: erasing entry i shifts only the entries after it,
    // which are already handled, so p[i] and fds[i] keep naming the same descriptor.
    for (size_t i = p.size(); i-- > 0;) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN. It must still be read, as
      // the read returning 0 is what removes it from the list.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].first, buf, sizeof buf);
      if (n > 0) {
        fds[i].second->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].first);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  // Reached with entries left only when the deadline passed; the text collected so far stays in
  // the callers' strings.
  for (auto& [fd, _] : fds) ::close(fd);
}

// Waits without a time limit, so call it once the child is known to be ending. Uses the shell's
// convention for signals: SIGTERM is 15, so a child it kills gives 128 + 15 = 143, the same value
// as a child that calls exit(143).
int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Gives each test a fresh home directory, removed afterwards with the keys and settings the runs
// left in it.
class ZyxcliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyxcli-process-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so `tmpl` holds the real name only
    // after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the binary with `--home <home>` appended.
  Outcome Run(std::vector<std::string> args, const Streams& s = {},
              const std::map<std::string, std::string>& env = {}) {
    // The program's path becomes argv[0], so callers pass only what a user would type after the
    // name.
    args.insert(args.begin(), ZYXCLI_BINARY);
    args.push_back("--home");
    args.push_back(home_);
    int in[2], out[2], err[2];
    // Close-on-exec removes the child's spare copies of the pipe ends, while the copies dup2 makes
    // on 0, 1 and 2 survive. Without it the child would itself hold the writing end of its input
    // and never see that input end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(full, 0);
    // The environment and both pointer arrays are prepared before the fork, so the child allocates
    // nothing and makes only plain system calls until execve.
    std::vector<std::string> envs = BaseEnv(home_, env);
    auto argv = CStrings(args);
    auto envp = CStrings(envs);
    pid_t pid = ::fork();
    // If execve fails, the child leaves with 127 through _exit, which skips the test program's
    // exit handlers and buffered output. The parent then closes its copies of the child's ends; if
    // it kept the writing ends, the drain below would not see the output end before its deadline.
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(s.out_full ? full : out[1], 1);
      ::dup2(s.err_full ? full : err[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(full);
    // After this write the input pipe is closed whether or not anything was sent. That is what
    // turns an unanswered question into "the input ended" instead of a wait.
    if (!s.in.empty()) {
      EXPECT_EQ(::write(in[1], s.in.data(), s.in.size()), static_cast<ssize_t>(s.in.size()));
    }
    ::close(in[1]);
    Outcome o;
    DrainAll({{out[0], &o.out}, {err[0], &o.err}}, Clock::now() + std::chrono::seconds(60));
    // Reaped only after the pipes are drained: a child with more output than a pipe holds could
    // not exit while nobody reads.
    o.code = WaitExit(pid);
    return o;
  }

  fs::path home_;
};

// An empty `part` is found in any text, so a case below that leaves its expected text empty checks
// nothing on that stream.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The key stored first is what the listing case finds and what the two replace cases collide with.
TEST_F(ZyxcliProcess, ExitCodesAndStreams) {
  ASSERT_EQ(Run({"keys", "add", "alice"}).code, 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Streams streams;
    int code;
    std::string err_has;  // in standard error
    std::string out_has;  // in standard output
  };
  // The account and index cases sit just past the 32-bit range: 4294967296 is 2^32, which cut to
  // 32 bits would become 0, and 4294967297 would become 1. Both must be refused rather than
  // wrapped to a valid number.
  const std::vector<Case> cases = {
      {"version to a full device",
       {"version"},
       {.out_full = true},
       1,
       "ERROR: write /dev/stdout: no space left on device",
       ""},
      {"list to a full device", {"keys", "list"}, {.out_full = true}, 1, "ERROR: write /dev/stdout: ", ""},
      {"version", {"version"}, {}, 0, "", "\ntoolchain version:\t"},
      {"unknown command", {"frobnicate"}, {}, 1, "ERROR: unknown command \"frobnicate\" for \"zyxcli\"", ""},
      {"required flag missing", {"query", "txs"}, {}, 1, "ERROR: required flag(s) \"events\" not set", ""},
      {"key listed after keys add", {"keys", "list"}, {}, 0, "", "alice"},
      {"query group, mistyped",
       {"query", "stakin"},
       {},
       1,
       "ERROR: unknown command \"stakin\" for \"zyxcli query\"\n\nDid you mean this?\n\tstaking\n",
       ""},
      {"tx group, mistyped",
       {"tx", "stakin"},
       {},
       1,
       "ERROR: unknown command \"stakin\" for \"zyxcli tx\"\n\nDid you mean this?\n\tstaking\n",
       ""},
      {"tx group, absent command",
       {"tx", "transfer", "a", "b", "c"},
       {},
       1,
       "ERROR: unknown command \"transfer\" for \"zyxcli tx\"",
       ""},
      {"send to a recipient that is not hexadecimal",
       {"tx", "send", "alice", "zyx1abc", "1zyx", "--keyring-backend", "test"},
       {},
       1,
       "expected a hexadecimal address of 40 digits",
       ""},
      {"module group with a flag and its value",
       {"query", "staking", "--node", "tcp://127.0.0.1:1"},
       {},
       0,
       "",
       "Usage:"},
      {"root with an unknown flag before a known one",
       {"--version", "--home", "/nonexistent"},
       {},
       1,
       "ERROR: unknown flag: --version",
       ""},
      {"keys group, mistyped",
       {"keys", "ad"},
       {},
       1,
       "ERROR: unknown command \"ad\" for \"keys\"\n\nDid you mean this?\n\tadd\n\n",
       ""},
      {"empty key name", {"keys", "add", ""}, {}, 1, "ERROR: invalid key name \"\": names may not be empty", ""},
      {"account beyond 32 bits", {"keys", "add", "big", "--account", "4294967296"}, {}, 1, "value out of range", ""},
      {"index beyond 32 bits", {"keys", "add", "big", "--index", "4294967297"}, {}, 1, "value out of range", ""},
      {"account query of garbage", {"query", "account", "garbage"}, {}, 1, "ERROR: invalid address \"garbage\"", ""},
      {"replace without an answer",
       {"keys", "add", "alice"},
       {},
       1,
       "override the existing name alice [y/N]: \nERROR: override the existing name alice: a confirmation is needed, "
       "but the input ended",
       ""},
      {"replace refused", {"keys", "add", "alice"}, {.in = "n\n"}, 1, "override the existing name alice [y/N]: ", ""},
      {"cron start with one argument", {"cron", "start", "x"}, {}, 1, "ERROR: accepts 2 arg(s), received 1", ""},
      {"cron start's help",
       {"cron", "start", "--help"},
       {},
       0,
       "",
       "Example:\n$ zyxcli cron start zyxvaloper1p9ftv04dlqjnmzrdq6yraw5j7mt73ah28g7c88 10zyx --guard-node"},
      {"config output refused",
       {"config", "output", "yaml"},
       {},
       1,
       "ERROR: invalid value \"yaml\" for the setting \"output\": allowed are text, json",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(c.args, c.streams);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_TRUE(Has(o.err, c.err_has)) << o.err;
    EXPECT_TRUE(Has(o.out, c.out_has)) << o.out;
    // A suggestion list never holds a blank entry.
    EXPECT_FALSE(Has(o.err, "\t\n")) << o.err;
  }
}

// OpenSSL's libcrypto is opened by the first command that hashes, signs or
// encrypts, not at start: the loader's own trace (LD_DEBUG=libs) names every
// library it opens. Where it cannot be opened, such a command ends with the
// loader's reason and exit code 1, and a command that needs none still runs.
TEST_F(ZyxcliProcess, OpensLibcryptoOnlyForACommandThatNeedsIt) {
  const Outcome version = Run({"version"}, {}, {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(version.code, 0) << version.err;
  // A control for the check that follows: the absence of libcrypto proves something only if the
  // loader's trace was really written.
  EXPECT_TRUE(Has(version.err, "libstdc++.so")) << "the loader's trace is missing: " << version.err;
  EXPECT_FALSE(Has(version.err, "libcrypto.so")) << version.err;
  const Outcome add = Run({"keys", "add", "alice"}, {}, {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_TRUE(Has(add.err, "libcrypto.so.3")) << add.err;

  const fs::path broken = home_ / "broken-lib";
  fs::create_directories(broken);
  std::ofstream(broken / "libcrypto.so.3") << "not a library\n";
  // The loader searches LD_LIBRARY_PATH before the system directories, so it meets the text file
  // under the library's name first. The directory holds nothing else, so other libraries are still
  // found in their usual places.
  const std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", broken.string()}};
  const Outcome refused = Run({"keys", "add", "bob"}, {}, env);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.err, "cannot load libcrypto.so.3: " + (broken / "libcrypto.so.3").string())) << refused.err;
  // Same environment as the refused run, so the broken file is still in the way and `version`
  // succeeds only by not opening it.
  const Outcome still = Run({"version"}, {}, env);
  EXPECT_EQ(still.code, 0) << still.err;
  EXPECT_TRUE(Has(still.out, "\ntoolchain version:\t")) << still.out;
}

// libsecp256k1 likewise: opened by the first command that makes or uses a
// key of that kind (`keys add` derives one), never by `version`; a broken
// copy in the library path ends such a command with the loader's reason and
// exit code 1, while `version` still runs.
TEST_F(ZyxcliProcess, OpensLibsecp256k1OnlyForACommandThatNeedsIt) {
  const Outcome version = Run({"version"}, {}, {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(version.code, 0) << version.err;
  // Guards the next check as in the libcrypto test: without a trace, a missing name would mean
  // nothing.
  EXPECT_TRUE(Has(version.err, "libstdc++.so")) << "the loader's trace is missing: " << version.err;
  EXPECT_FALSE(Has(version.err, "libsecp256k1.so")) << version.err;
  const Outcome add = Run({"keys", "add", "alice"}, {}, {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_TRUE(Has(add.err, "libsecp256k1.so.1")) << add.err;

  const fs::path broken = home_ / "broken-secp";
  fs::create_directories(broken);
  std::ofstream(broken / "libsecp256k1.so.1") << "not a library\n";
  const std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", broken.string()}};
  // Only libsecp256k1 is broken here, so the error has to name this library and its path, not
  // libcrypto.
  const Outcome refused = Run({"keys", "add", "bob"}, {}, env);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.err, "cannot load libsecp256k1.so.1: " + (broken / "libsecp256k1.so.1").string()))
      << refused.err;
  const Outcome still = Run({"version"}, {}, env);
  EXPECT_EQ(still.code, 0) << still.err;
  EXPECT_TRUE(Has(still.out, "\ntoolchain version:\t")) << still.out;
}

TEST_F(ZyxcliProcess, LostOutputOfANewKeySaysTheKeyWasStored) {
  // The mnemonic's only copy goes to standard error.
  Outcome lost = Run({"keys", "add", "zz"}, {.err_full = true});
  // Standard error is the lost stream here, so no message can be read back; the exit code and the
  // listing that follows are the evidence.
  EXPECT_EQ(lost.code, 1);
  // The exact comparison holds because zz is the only key so far, so this listing has to come
  // before yy is added.
  Outcome listed = Run({"keys", "list", "-n"});
  EXPECT_EQ(listed.out, "zz\n");

  // Now standard output is the full device and standard error still works, so the advice on
  // exporting or deleting the stored key can be checked.
  Outcome record = Run({"keys", "add", "yy"}, {.out_full = true});
  EXPECT_EQ(record.code, 1);
  EXPECT_TRUE(Has(record.err, "ERROR: write /dev/stdout: ")) << record.err;
  EXPECT_TRUE(Has(record.err,
                  "; the key \"yy\" was stored all the same: export it with \"zyxcli keys export yy\" "
                  "or delete it with \"zyxcli keys delete yy\""))
      << record.err;
}

TEST_F(ZyxcliProcess, ReplacingAKeyAlwaysAsksOnStandardError) {
  ASSERT_EQ(Run({"keys", "add", "alice"}).code, 0);
  Outcome replaced = Run({"keys", "add", "alice", "-o", "json"}, {.in = "y\n"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  // rfind with position 0 matches only at the very start, so the question must be the first thing
  // on standard error. Keeping it off standard output leaves the JSON there parseable.
  EXPECT_EQ(replaced.err.rfind("override the existing name alice [y/N]: ", 0), 0u) << replaced.err;
  EXPECT_FALSE(Has(replaced.out, "override")) << replaced.out;
}

TEST_F(ZyxcliProcess, ABadStoredOutputFormatCanBeMended) {
  fs::create_directories(home_ / "config");
  // Written by hand because `config output yaml` refuses the value, so the command itself could
  // not produce this state.
  std::ofstream(home_ / "config" / "config.toml") << "output = \"yaml\"\n";
  Outcome stopped = Run({"version"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_TRUE(Has(stopped.err, "unsupported output format: yaml (setting \"output\"; allowed: text, json)"))
      << stopped.err;
  // `config` has to run despite the stored value that stops even `version`; otherwise the setting
  // could not be repaired with the client.
  Outcome mended = Run({"config", "output", "text"});
  EXPECT_EQ(mended.code, 0) << mended.err;
  EXPECT_EQ(Run({"version"}).code, 0);
}

TEST_F(ZyxcliProcess, UnsafeExportOnTheOsBackendAsksFirst) {
  ASSERT_EQ(Run({"keys", "add", "k"}).code, 0);
  // The key was stored under the "test" backend, yet this run uses "os". That does not matter,
  // because a refusal returns before the key is looked up, and it counts as success: exit code 0
  // with nothing printed.
  Outcome declined = Run({"keys", "unsafe-export-eth-key", "k"}, {.in = "n\n"}, {{"VL_KEYRING_BACKEND", "os"}});
  EXPECT_EQ(declined.code, 0) << declined.err;
  EXPECT_EQ(declined.out, "");
  EXPECT_EQ(
      declined.err, "**WARNING** this is an unsafe way to export your unencrypted private key, are you sure? [y/N]: ");
  // Any other backend asks nothing: the key comes out at once.
  Outcome exported = Run({"keys", "unsafe-export-eth-key", "k"});
  EXPECT_EQ(exported.code, 0) << exported.err;
  // A 32-byte key makes 64 hexadecimal digits, and the newline makes 65.
  EXPECT_EQ(exported.out.size(), 65u) << exported.out;
  EXPECT_EQ(exported.err, "");
}

// ------------------------------------------------------------ a terminal

TEST_F(ZyxcliProcess, InteractiveAddHidesTheBip39Passphrase) {
  testing_support::Terminal t(
      {ZYXCLI_BINARY, "keys", "add", "typed", "-i", "--home", home_.string()}, BaseEnv(home_, {}));
  ASSERT_TRUE(t.Started());
  // Everything the terminal shows: prompts, echo, output.
  ASSERT_TRUE(t.WaitFor("Enter your bip39 mnemonic")) << t.Screen();
  // An empty line in place of a mnemonic is accepted, and the command goes on to the passphrase.
  t.Type("\n");
  // Each prompt is awaited before typing. Text sent before the client turns echo off would be
  // shown by the terminal and fail the last check.
  ASSERT_TRUE(t.WaitFor("Enter your bip39 passphrase")) << t.Screen();
  t.Type("hidden-words-1\n");
  ASSERT_TRUE(t.WaitFor("Repeat the passphrase")) << t.Screen();
  t.Type("hidden-words-1\n");
  EXPECT_EQ(t.Wait(), 0) << t.Screen();  // read to the end of the output
  EXPECT_TRUE(Has(t.Screen(), "**Important**")) << t.Screen();
  EXPECT_TRUE(Has(t.Screen(), "typed")) << t.Screen();
  // Looks for the common beginning of the typed text, so even a partial echo is caught, and runs
  // after Wait, when the output is complete.
  EXPECT_FALSE(Has(t.Screen(), "hidden-words")) << t.Screen();
}

TEST_F(ZyxcliProcess, UnsafeExportOnTheFileBackendAsksForThePassword) {
  // No key "k" is ever added: the password is asked for before the key is looked up, so the prompt
  // appears all the same.
  testing_support::Terminal t({ZYXCLI_BINARY, "keys", "unsafe-export-eth-key", "k", "--home", home_.string()},
                              BaseEnv(home_, {{"VL_KEYRING_BACKEND", "file"}}));
  ASSERT_TRUE(t.Started());
  const std::string prompt =
      "**WARNING this is an unsafe way to export your unencrypted private key**\nEnter key password:";
  t.WaitFor("Enter key password:");
  t.CloseTerminal();  // the terminal goes away: the entry fails
  // The exit status is dropped on purpose; this test is about the prompt alone.
  static_cast<void>(t.Wait());
  EXPECT_TRUE(Has(t.Shown(), prompt)) << t.Screen();
}

// ------------------------------------------------------------ a silent node

// Accepts connections (the kernel completes them) and never answers.
class SilentNode {
 public:
  SilentNode() {
    // The port in the zeroed address is 0, so the kernel picks a free one at bind and getsockname
    // reads it back. There is no accept call: the listen queue alone lets a client's connect
    // succeed, so the client is left waiting for an answer, not for a connection.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentNode() { ::close(fd_); }
  std::string Remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ZyxcliProcess, StatusGivesUpOnASilentNode) {
  SilentNode node;
  auto start = Clock::now();
  Outcome o = Run({"status", "--node", node.Remote()}, {}, {{"VL_NODE_TIMEOUT", "300ms"}});
  auto took = Clock::now() - start;
  EXPECT_NE(o.code, 0);
  EXPECT_TRUE(Has(o.out + o.err, "timed out")) << o.out << o.err;
  // A loose bound that only tells giving up from hanging: the timeout is 300 ms, while Run would
  // drain a stuck child for 60 seconds.
  EXPECT_LT(took, std::chrono::seconds(30));

  // "soon" is not a duration, and the setting is refused by name instead of being replaced by a
  // default.
  Outcome bad = Run({"status", "--node", node.Remote()}, {}, {{"VL_NODE_TIMEOUT", "soon"}});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Has(bad.err, "invalid setting \"node-timeout\"")) << bad.err;
}

// One HTTP/1.0 GET on a fresh connection; the whole answer.
std::string Get(const std::string& hostport, const std::string& path) {
  // HTTP/1.0 without keep-alive has the server close the connection after its answer, and that
  // close is how DrainAll knows the answer is whole. DrainAll also closes `fd`, so only the failed
  // connect closes it here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  size_t colon = hostport.rfind(':');
  ::inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &sa.sin_addr);
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hostport.substr(colon + 1))));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    // An empty answer fails the caller's check for a leading "HTTP/1.", so a refused connection
    // cannot pass for an error reply.
    return "";
  }
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + hostport + "\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string answer;
  DrainAll({{fd, &answer}}, Clock::now() + std::chrono::seconds(30));
  return answer;
}

TEST_F(ZyxcliProcess, RestServerFreesItsSlotsOnASilentNode) {
  // The node answers the status asked at start-up, then falls silent.
  // Declared before the node, so the node's serving threads, which wait on
  // them, are gone before they are.
  sync::Signal release;
  // Atomic because the node's serving threads count in it. The first call sees 0 and is answered
  // at once; later ones wait until the release or for 30 seconds, far beyond the client's 300 ms.
  std::atomic<int> asked{0};
  auto node = sdk::testutil::appnode::AppNode::Start();
  node->Node().AnswerWith("status", [&](const std::string&) {
    if (asked++ > 0) release.WaitFor(std::chrono::seconds(30));
    return vestragraph::rpc::client::testnode::Reply::Result(
        chain::gateway::ethereum::rpc::testing_support::StatusAnswer("8", 20));
  });
  // Lets a waiting answer go before the node stops (declared after it).
  struct Release {
    // Being a destructor, this also runs when an ASSERT leaves the test early, so stopping the
    // node need not wait out a handler's 30 seconds.
    sync::Signal s;
    ~Release() { s.Close(); }
  } released{release};
  // Both listeners ask for port 0, so the real REST port is known only from the server's log,
  // which is read below.
  std::vector<std::string> args = {
      ZYXCLI_BINARY,       "rest-server", "--laddr",     "tcp://127.0.0.1:0", "--node", node->Remote(),
      "--trust-node",      "--max-open",  "1",           "--rpc-api",         "eth",    "--wsaddr",
      "tcp://127.0.0.1:0", "--home",      home_.string()};
  std::vector<std::string> envs = BaseEnv(home_, {{"VL_NODE_TIMEOUT", "300ms"}});
  auto argv = CStrings(args);
  auto envp = CStrings(envs);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Forked here and not through Run, which returns only after the child has ended. Both of the
  // child's output streams share one pipe, so `log` holds them together.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string log;
  const std::string marker = "Starting RPC HTTP server on ";
  // The REST listener's whole line; the websocket server logs the same
  // words first, with its "api=websocket-server" pair.
  auto rest_line = [&]() -> size_t {
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      const size_t end = log.find('\n', at);
      // A line still without its end cannot be judged: its address may be cut short, or the
      // websocket pair may yet follow. The caller reads more and searches again.
      if (end == std::string::npos) return std::string::npos;
      if (log.substr(at, end - at).find("websocket-server") == std::string::npos) return at;
    }
    return std::string::npos;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (rest_line() == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    // Polls for at most 100 ms at a time, so the deadline is checked even while the server logs
    // nothing.
    if (Clock::now() > deadline || ::poll(&p, 1, 100) < 0) break;
    if (!(p.revents & POLLIN)) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    log.append(buf, static_cast<size_t>(n));
  }
  size_t at = rest_line();
  ASSERT_NE(at, std::string::npos) << log;
  std::string addr = log.substr(at + marker.size());
  addr = addr.substr(0, addr.find_first_of(" \n"));
  // With one open connection allowed, the second request is served only
  // when the first one's node call has given up.
  for (int i = 0; i < 2; ++i) {
    std::string answer = Get(addr, "/node_info");
    EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << i << ": " << answer;
    // Status 200 would mean the silent node had answered. What is wanted is an HTTP error reply,
    // which shows the gateway gave up on the node and still answered its client.
    EXPECT_FALSE(Has(answer, " 200 ")) << answer;
  }
  ::kill(pid, SIGTERM);
  // Keeps reading while the server shuts down, so its last log lines cannot block on a full pipe
  // and are there for the failure message.
  DrainAll({{out[0], &log}}, Clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(WaitExit(pid), 143) << log;
}

}  // namespace
}  // namespace zyx::zyxcli
