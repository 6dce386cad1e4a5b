// The zyx program run as a child process over temporary homes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/testsupport/regex.h"
#include "libs/testsupport/testsupport.h"

extern char** environ;

namespace zyx::vestragraph::cmd::zyx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened yields an empty string rather than an error, so a check on the
// content fails instead of the read.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child running the program; its output goes to files in `dir`.
struct Child {
  // Above 0 while there is a child to reap. Wait sets it back to -1, which keeps the destructor
  // from signalling an ID the system may have given to another process.
  pid_t pid = -1;
  fs::path out, err;

  Child(const std::vector<std::string>& args, const fs::path& dir, const std::string& name, const std::string& home) {
    out = dir / (name + ".out");
    err = dir / (name + ".err");
    std::vector<std::string> all{ZYX_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `all`, so that vector must stay unchanged until
    // posix_spawn has returned. The same goes for `env` and `envp`.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets these two variables and nothing else, so VL_... settings in the tester's own
    // environment cannot change its configuration. HOME points into the temporary directory, which
    // keeps the default node home out of the real one.
    std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to files rather than pipes: nobody has to drain them while the child runs, and
    // WaitFor can read them at any time.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // The exit code, or -1 when it did not end within the limit (it is then killed).
  int Wait(std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a poll, as a blocking waitpid could not keep to the limit.
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        // A death by signal is reported as 128 plus its number, as shells do: SIGINT, number 2,
        // gives 130. An exit code of 0 therefore means that the program ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }
  // Waits until the output holds `text`.
  bool WaitFor(const std::string& text, std::chrono::seconds limit) {
    // Only stdout is searched, and the whole file is read again on each poll. The loop does not
    // notice a child that has ended, so in that case false comes only after the full limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (slurp(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string Out() const { return slurp(out); }
  std::string Err() const { return slurp(err); }
  // An ASSERT that fails returns from the test early. This then ends and reaps a child that would
  // otherwise keep running, with its ports taken, into later tests.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Outcome {
  int code;
  std::string out, err;
};

// Each test gets a new fixture and so a new temporary directory. home() is only a path that
// nothing here creates, which lets a test check whether the program made it.
class ZyxTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  int runs = 0;
  fs::path root() const { return fs::path(dir.path()); }
  std::string home() const { return (root() / "home").string(); }
  // Runs the program to its end. The counter gives each run its own output files, so a second run
  // in a test does not overwrite the first one's.
  Outcome run(std::vector<std::string> args) {
    Child c(args, dir.path(), "run" + std::to_string(runs++), home());
    const int code = c.Wait();
    return {code, c.Out(), c.Err()};
  }
};

// Keeps the nine permission bits and drops the file type, so the result compares directly with
// values such as 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// preRun returns early for this command, before ParseConfig can reach EnsureRoot. Printing a
// version must leave no home directory behind.
TEST_F(ZyxTest, VersionCreatesNothing) {
  auto r = run({"version"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Version: "), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(home()) / ".zyxd"));
  EXPECT_FALSE(fs::exists(home()));
}

// The same command runs twice on one home. The first run generates the files and the second must
// find them and leave their bytes alone. A rewritten key would mean a different validator, and a
// rewritten genesis a different chain ID.
TEST_F(ZyxTest, InitWritesTheFilesOnceAndFindsThemAgain) {
  const fs::path h = root() / "n";
  auto r = run({"init", "--home", h.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"Generated private validator", "Generated node key", "Generated genesis file"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(modeOf(h / "config/priv_validator_key.json"), 0600u);
  EXPECT_EQ(modeOf(h / "config/node_key.json"), 0600u);
  EXPECT_EQ(modeOf(h / "config/genesis.json"), 0644u);
  EXPECT_TRUE(fs::exists(h / "data/priv_validator_state.json"));
  EXPECT_TRUE(fs::exists(h / "config/config.toml"));
  const std::string gen = slurp(h / "config/genesis.json");
  EXPECT_TRUE(testsupport::RegexSearch(gen, "\"chain_id\": \"test-chain-[0-9A-Za-z]{6}\"")) << gen;
  EXPECT_TRUE(testsupport::RegexSearch(gen, "\"power\": \"10\"")) << gen;
  const std::string key = slurp(h / "config/priv_validator_key.json");

  auto again = run({"init", "--home", h.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  for (const char* line : {"Found private validator", "Found node key", "Found genesis file"}) {
    EXPECT_NE(again.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(slurp(h / "config/priv_validator_key.json"), key);
  EXPECT_EQ(slurp(h / "config/genesis.json"), gen);
}

// The first init writes the plain default configuration, which is then switched to JSON for the
// second. If the pattern matched nothing, the log would stay plain and the brace checks would
// fail.
TEST_F(ZyxTest, JSONLogs) {
  const fs::path h = root() / "j";
  ASSERT_EQ(run({"init", "--home", h.string()}).code, 0);
  std::string toml = slurp(h / "config/config.toml");
  toml = testsupport::RegexReplace(toml, "log_format = \"plain\"", "log_format = \"json\"");
  std::ofstream(h / "config/config.toml") << toml;
  auto r = run({"init", "--home", h.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    ++n;
  }
  // One line each for the validator, the node key and the genesis file, so nothing else may be
  // written to stdout.
  EXPECT_EQ(n, 3);
}

// Node i listens on 26656 + 10 i for P2P and 26657 + 10 i for RPC, so node2 has 26676 and 26677.
// The step of ten keeps the two series from meeting.
TEST_F(ZyxTest, TestnetWithPeersAndPorts) {
  const fs::path o = root() / "net";
  auto r = run({"testnet", "--v", "2", "--n", "1", "--populate-persistent-peers", "--populate-p2p-ip-port", "--o",
                o.string(), "--home", home()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Successfully initialized 3 node directories"), std::string::npos);
  const std::string gen0 = slurp(o / "node0/config/genesis.json");
  for (int i = 0; i < 3; i++) {
    const fs::path nd = o / ("node" + std::to_string(i));
    EXPECT_EQ(slurp(nd / "config/genesis.json"), gen0) << i;
    const std::string toml = slurp(nd / "config/config.toml");
    EXPECT_NE(toml.find("laddr = \"tcp://0.0.0.0:" + std::to_string(26656 + 10 * i) + "\""), std::string::npos) << i;
    EXPECT_NE(toml.find("laddr = \"tcp://127.0.0.1:" + std::to_string(26657 + 10 * i) + "\""), std::string::npos) << i;
    EXPECT_NE(toml.find("moniker = \"node" + std::to_string(i) + "\""), std::string::npos) << i;
    EXPECT_NE(toml.find("addr_book_strict = false"), std::string::npos);
    EXPECT_NE(toml.find("allow_duplicate_ip = true"), std::string::npos);
    // Each config lists all three peers, the node itself among them.
    for (int j = 0; j < 3; j++) {
      EXPECT_NE(toml.find("@127.0.0.1:" + std::to_string(26656 + 10 * j)), std::string::npos) << i << " " << j;
    }
  }
  EXPECT_NE(gen0.find("\"name\": \"node0\""), std::string::npos);
  EXPECT_NE(gen0.find("\"name\": \"node1\""), std::string::npos);
  // node2 comes from --n, so it must be missing from the validators.
  EXPECT_EQ(gen0.find("\"name\": \"node2\""), std::string::npos);
  EXPECT_TRUE(testsupport::RegexSearch(gen0, "\"chain_id\": \"chain-[0-9A-Za-z]{6}\""));
}

TEST_F(ZyxTest, TestnetStartingAddressWrapsTheLastNumber) {
  const fs::path o = root() / "ip";
  auto r = run({"testnet", "--v", "2", "--populate-persistent-peers", "--starting-ip-address", "192.168.0.255", "--o",
                o.string(), "--home", home()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const std::string toml = slurp(o / "node1/config/config.toml");
  EXPECT_NE(toml.find("@192.168.0.255:26656"), std::string::npos);
  EXPECT_NE(toml.find("@192.168.0.0:26656"), std::string::npos);
  EXPECT_TRUE(testsupport::RegexSearch(toml, "moniker = \"[0-9A-F]{16}\""));
}

// The first two refusals must come before anything is written, so the output directory may not
// exist afterwards. The third fails halfway through and tests the undo.
TEST_F(ZyxTest, TestnetRefusals) {
  {
    const fs::path o = root() / "bad-ip";
    auto r = run({"testnet", "--v", "1", "--populate-persistent-peers", "--starting-ip-address", "::1", "--o",
                  o.string(), "--home", home()});
    EXPECT_EQ(r.code, 1);
    // This message is looked for on stdout, where nonIPv4 prints it. The hostname refusal below is
    // a returned error and ends up on stderr.
    EXPECT_NE(r.out.find("::1: non ipv4 address"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(o));
  }
  {
    const fs::path o = root() / "hosts";
    auto r = run({"testnet", "--v", "4", "--hostname", "a", "--hostname", "b", "--o", o.string(), "--home", home()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("testnet needs precisely 4 hostnames"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(o));
  }
  {
    // node1 cannot be a directory: the run fails and takes away only what it made.
    const fs::path o = root() / "keep";
    fs::create_directories(o);
    std::ofstream(o / "keep.txt") << "mine";
    std::ofstream(o / "node1") << "a file";
    auto r = run({"testnet", "--v", "2", "--o", o.string(), "--home", home()});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(slurp(o / "keep.txt"), "mine");
    EXPECT_EQ(slurp(o / "node1"), "a file");
    // node0 was complete before node1 failed, so its absence shows that the undo ran. The output
    // directory was there beforehand and therefore stays with its other content.
    EXPECT_FALSE(fs::exists(o / "node0"));
  }
}

// A one-validator home whose application is the in-process kvstore, with
// its ports on 127.0.0.1 at `base`.
fs::path kvstoreHome(const fs::path& h, int base) {
  // Expects the file as init wrote it: the two address patterns look for the default ports 26656
  // and 26657, which become `base` and `base + 1`. The text is read in full before the same file
  // is opened for writing, since opening it truncates it.
  std::string toml = slurp(h / "config/config.toml");
  toml = testsupport::RegexReplace(toml, "proxy_app = \"[^\"]*\"", "proxy_app = \"kvstore\"");
  toml = testsupport::RegexReplace(
      toml, "laddr = \"tcp://0.0.0.0:26656\"", "laddr = \"tcp://127.0.0.1:" + std::to_string(base) + "\"");
  toml = testsupport::RegexReplace(
      toml, "laddr = \"tcp://127.0.0.1:26657\"", "laddr = \"tcp://127.0.0.1:" + std::to_string(base + 1) + "\"");
  std::ofstream(h / "config/config.toml") << toml;
  return h;
}

// Whether nothing listens on 127.0.0.1:port now.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding alone is enough to find out. The socket never listens or connects, so closing it gives
  // the port back at once.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// A base port b such that b + 10 i and b + 10 i + 1 are free for four nodes.
int freeBase() {
  for (int attempt = 0; attempt < 200; attempt++) {
    const int base = 20000 + static_cast<int>((::getpid() * 7919 + attempt * 104729) % 30000);
    bool ok = true;
    // These are the pairs the four-node test will use: base and base + 1 for node 0, up to base +
    // 30 and base + 31 for node 3. The loop stops at the first port that is taken.
    for (int i = 0; i < 4 && ok; i++) ok = portFree(base + 10 * i) && portFree(base + 10 * i + 1);
    if (ok) return base;
  }
  return 20000;
}

// Covers both sides of --genesis_hash: a digest that does not match refuses the start, and the
// right one lets the node make blocks until it is interrupted.
TEST_F(ZyxTest, NodeGenesisHashAndInterrupt) {
  const fs::path h = root() / "node";
  ASSERT_EQ(run({"init", "--home", h.string()}).code, 0);
  kvstoreHome(h, freeBase());
  auto wrong = run({"node", "--home", h.string(), "--genesis_hash", std::string(64, 'A')});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("--genesis_hash=" + std::string(64, 'A') + " does not match"), std::string::npos)
      << wrong.err;
  // The missing block store shows that the mismatch was found before the node opened its data.
  EXPECT_FALSE(fs::exists(h / "data/blockstore.db"));

  // The right digest: the node runs until SIGINT and exits 0.
  std::string digest;
  {
    FILE* p = ::popen(("/usr/bin/sha256sum " + (h / "config/genesis.json").string()).c_str(), "r");
    // sha256sum prints the 64 hex digits first and the file name after them. Reading 64 bytes into
    // 65 zeroed ones leaves the text terminated.
    char buf[65] = {};
    ASSERT_EQ(std::fread(buf, 1, 64, p), 64u);
    ::pclose(p);
    digest = buf;
  }
  Child node({"node", "--home", h.string(), "--genesis_hash", digest}, dir.path(), "node", home());
  // Waits for real work before interrupting. A SIGINT that arrived before TrapSignal's thread had
  // registered would end the process by the default action, and Wait would return 130 instead of
  // 0.
  ASSERT_TRUE(node.WaitFor("Executed Block", 20s)) << node.Out() << node.Err();
  ::kill(node.pid, SIGINT);
  EXPECT_EQ(node.Wait(20s), 0) << node.Err();
  EXPECT_NE(node.Out().find("Got interrupt, shutting down..."), std::string::npos);
}

// Four kvstore validators from `zyx testnet`, each its own process on
// loopback: at least 20 blocks each, the same on every node. They take
// about 13 s; on a loaded machine up to 29 s were seen, so the bound is 60 s
// (the wait ends as soon as every node has them).
TEST_F(ZyxTest, SmokeFourNodeTestnet) {
  const int base = freeBase();
  const fs::path o = root() / "smoke";
  auto r = run(
      {"testnet", "--v", "4", "--populate-persistent-peers", "--populate-p2p-ip-port", "--p2p-port",
       std::to_string(base), "--starting-rpc-ip-port", std::to_string(base + 1), "--o", o.string(), "--home", home()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Held by pointer so that a growing vector moves pointers and never copies a Child, whose
  // destructor would kill the process both copies refer to.
  std::vector<std::unique_ptr<Child>> nodes;
  for (int i = 0; i < 4; i++) {
    const fs::path nd = o / ("node" + std::to_string(i));
    std::string toml = slurp(nd / "config/config.toml");
    toml = testsupport::RegexReplace(toml, "proxy_app = \"[^\"]*\"", "proxy_app = \"kvstore\"");
    // The testnet command writes listen addresses on all interfaces. This moves them to loopback,
    // where the peer list already points.
    toml = testsupport::RegexReplace(toml, "tcp://0\\.0\\.0\\.0:", "tcp://127.0.0.1:");
    // Events every 50 ms (not 300) and gossip every 10 ms: a loaded CI
    // machine still makes its 20 blocks in time.
    toml = testsupport::RegexReplace(
        toml, "create_empty_events_interval = \"[^\"]*\"", "create_empty_events_interval = \"50ms\"");
    toml = testsupport::RegexReplace(
        toml, "peer_gossip_sleep_duration = \"[^\"]*\"", "peer_gossip_sleep_duration = \"10ms\"");
    // The testnet command varies the P2P and RPC addresses per node but leaves this one the same
    // in all four files, and four processes on one host could not share it.
    toml = testsupport::RegexReplace(toml, "prometheus_listen_addr = \"[^\"]*\"", "prometheus_listen_addr = \"\"");
    std::ofstream(nd / "config/config.toml") << toml;
    nodes.push_back(std::make_unique<Child>(
        std::vector<std::string>{"node", "--home", nd.string()}, dir.path(), "smoke" + std::to_string(i), home()));
  }
  // Collects height and hash from the log written so far. The map counts each height once, even if
  // its line appears again.
  const auto blocks = [&](const Child& c) {
    std::map<int, std::string> m;
    for (const auto& g :
         testsupport::RegexFindAll(c.Out(), "Executed Block +module=state height=([0-9]+) [^\\n]*hash=([0-9A-F]+)")) {
      m[std::stoi(g[1])] = g[2];
    }
    return m;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    done = true;
    // Once one node is found short of 20 blocks, && skips reading the logs of the rest for this
    // round.
    for (auto& n : nodes) done = done && blocks(*n).size() >= 20;
    if (!done) std::this_thread::sleep_for(100ms);
  }
  // All nodes are signalled before the first wait, so they stop side by side rather than one after
  // another.
  for (auto& n : nodes) ::kill(n->pid, SIGTERM);
  std::vector<int> codes;
  for (auto& n : nodes) codes.push_back(n->Wait(20s));
  // Where each node stood, and how its output ended: a node that stopped
  // making blocks or failed its stop says why there.
  const auto where = [&] {
    std::string s;
    for (size_t i = 0; i < nodes.size(); i++) {
      const auto tail = [](const std::string& text) {
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
      };
      s += "---- smoke" + std::to_string(i) + ": exit " + std::to_string(codes[i]) + ", " +
           std::to_string(blocks(*nodes[i]).size()) + " blocks\n[stdout tail]\n" + tail(nodes[i]->Out()) +
           "\n[stderr tail]\n" + tail(nodes[i]->Err()) + "\n";
    }
    return s;
  };
  // The exit codes are checked first and without stopping, so a run that is also short of blocks
  // reports both.
  EXPECT_EQ(codes, std::vector<int>(nodes.size(), 0)) << where();
  // Fatal because the comparison below uses at(), which throws for a height that a node never
  // logged.
  ASSERT_TRUE(done) << where();
  // The logs are read again now that the nodes have been waited for. During the run a line might
  // have been only half written, which does for counting but not for comparing hashes.
  const auto ref = blocks(*nodes[0]);
  for (auto& n : nodes) {
    const auto got = blocks(*n);
    // Only the first 20 heights are compared, since the nodes may have stopped at different
    // heights beyond them.
    for (int h = 1; h <= 20; h++) EXPECT_EQ(got.at(h), ref.at(h)) << h;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::cmd::zyx
