// The README's session against a local chain, run as it stands there: the
// block between "<!-- session:" and "<!-- session end -->" of README.md,
// in a folder that stands for the clone's root (its scripts and the build
// directory linked in). A local chain of four validators, a transfer
// through zyxcli, the account with its proof checked, the transaction, a
// balance through rest-server read with ethers, the chain stopped; then no
// process of the session may be left. About 20 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/e2e/testnet.h"
#include "libs/testsupport/regex.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::e2e::readme {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The session's lines: the indented block between the two markers, the
// indentation taken off.
std::string SessionOf(const std::string& readme) {
  const size_t begin = readme.find("<!-- session:");
  const size_t end = readme.find("<!-- session end -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::istringstream in(readme.substr(begin, end - begin));
  std::string line, out;
  std::getline(in, line);  // the marker
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) out += line.substr(4) + "\n";
  }
  return out;
}

// The command lines of the processes still running whose command line
// names `dir`.
std::vector<std::string> RunningIn(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadAll(e.path() / "cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(dir) != std::string::npos) found.push_back(name + ": " + cmd);
  }
  return found;
}

TEST(ReadmeSession, RunsAsWrittenAndLeavesNothingRunning) {
  // The sanitizer builds run the end-to-end steps up to the client's
  // queries only (rest-server and ethers in the plain build).
  if (testsupport::UnderAddressSanitizer()) GTEST_SKIP() << "the plain build runs the README session";
  const fs::path src = testsupport::SourceDir();
  const std::string session = SessionOf(ReadAll(src / "README.md"));
  ASSERT_NE(session.find("scripts/local-chain up"), std::string::npos) << "no session block in README.md";

  std::string tmpl = (fs::temp_directory_path() / "zyx-readme-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  // A stand-in for the clone's root: its scripts, and the build directory
  // of these programs as build/.
  fs::create_directory_symlink(src / "scripts", root / "scripts");
  fs::create_directory_symlink(fs::path(ZYX_BINARY).parent_path().parent_path(), root / "build");
  std::ofstream(root / "session.sh") << session;

  std::vector<std::string> env = {
      "HOME=" + root.string(), "PATH=" + fs::path(ZYX_NODE).parent_path().string() + ":/usr/bin:/bin",
      std::string("ZYX_ETHERS_DIR=") + ZYX_ETHERS_DIR};
  Outcome r;
  {
    Guard guard((root / "logs").string());
    const auto start = std::chrono::steady_clock::now();
    r = guard.Run("session", {"/bin/bash", "-c", "cd \"$0\" && exec bash -e -o pipefail session.sh", root.string()},
                  env, "", 180s);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::cerr << "the README session took " << took.count() << " s\n";
    if (r.code != 0) {
      // `up` runs the chain in a session of its own: stop it here.
      static_cast<void>(guard.Run(
          "stop", {(src / "scripts/local-chain").string(), "stop", "--dir", (root / "local-chain").string()},
          {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "BUILD_DIR=" + (root / "build").string()}, "", 90s));
    }
  }
  EXPECT_EQ(r.code, 0) << "session:\n" << session << "\nout:\n" << r.out << "\nerr:\n" << r.err;
  EXPECT_NE(r.out.find("holds 100000000000000000000000zyx"), std::string::npos) << "alice funded:\n" << r.out;
  EXPECT_NE(r.out.find("amount: \"1000\""), std::string::npos) << "bob's account:\n" << r.out;
  // The transaction the transfer answered with, looked up by its hash.
  const auto sent = testsupport::RegexFind(r.out, "\"txhash\":\"([0-9A-F]{64})\"");
  ASSERT_EQ(sent.size(), 2u) << "the transfer's answer:\n" << r.out;
  EXPECT_NE(r.out.find("txhash: " + sent[1] + "\ncodespace: \"\"\ncode: 0\n"), std::string::npos)
      << "the transaction looked up:\n"
      << r.out;
  EXPECT_NE(r.out.find("holds 1000 wei"), std::string::npos) << "the balance through the gateway:\n" << r.out;
  EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out;
  const auto left = RunningIn(root.string());
  EXPECT_TRUE(left.empty()) << "still running:\n" << testing::PrintToString(left);

  if (!HasFailure()) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::cerr << "the session's files stay in " << root << "\n";
  }
}

// What the local chain refuses before it starts anything: bad arguments
// (exit 2) and a folder that holds something other than a local chain,
// which it must not empty (exit 1). Milliseconds.
TEST(LocalChain, RefusesBadArgumentsAndForeignFolders) {
  const std::string program = fs::path(ZYX_BINARY).parent_path() / "zyx-local-chain";
  std::string tmpl = (fs::temp_directory_path() / "zyx-local-chain-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  std::ofstream(root / "notes.txt") << "the user's own file\n";
  const std::string chain = (root / "chain").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 2, "start, up or stop?"},
      {{"start", "--dir", chain, "--validators", "0"}, 2, "--validators needs a number from 1 to 10"},
      {{"start", "--dir", chain, "--validators", "11"}, 2, "--validators needs a number from 1 to 10"},
      {{"start", "--dir", chain, "--chain-id", "zyx-test-1"}, 2, "--chain-id needs a decimal of 1 to 10 digits"},
      {{"start", "--dir", chain, "--chain-id", "12345678901"}, 2, "--chain-id needs a decimal of 1 to 10 digits"},
      {{"start", "--dir", chain, "--accounts", "alice,b ob"}, 2, "account name \"b ob\""},
      {{"start", "--dir", chain, "--accounts", "alice,,bob"}, 2, "account name \"\""},
      {{"start", "--dir", chain, "--bogus"}, 2, "unknown argument --bogus"},
      {{"start", "--dir", root.string()}, 1, "is not empty and holds no local chain"},
      {{"stop", "--dir", chain}, 1, "no local chain runs in"},
  };
  Guard guard((root / "logs").string());
  for (const auto& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = guard.Run("local-chain", argv, {"HOME=" + root.string(), "PATH=/usr/bin:/bin"}, "", 30s);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args) << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << testing::PrintToString(c.args) << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(chain)) << "a refused start made its folder";
  EXPECT_EQ(ReadAll(root / "notes.txt"), "the user's own file\n");
  const Outcome help = guard.Run("local-chain-help", {program, "--help"}, {"PATH=/usr/bin:/bin"}, "", 30s);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: zyx-local-chain start|up|stop", 0), 0u) << help.out;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zyx::chain::e2e::readme
