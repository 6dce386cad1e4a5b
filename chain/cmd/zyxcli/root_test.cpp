/*
 * Runs the client's command tree inside the test process and checks its shape, help, settings and
 * key commands. Most tests go through RunRoot, which clears the process-wide registry, builds a
 * new tree and returns the exit code and both output streams; a few look at commands directly. The
 * suite's set-up has to come first, since the tree is built on the application codec that Startup
 * prepares. What passes from one run to the next lies in the environment and in a temporary home,
 * so a key stored by one run is found by the next.
 */
#include "chain/cmd/zyxcli/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/cmd/zyxcli/startup.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

using testsupport::TempDir;

// Direct children only, in the order the command holds them, so a comparison checks order as well
// as membership.
std::vector<std::string> Names(const cli::Command& cmd) {
  std::vector<std::string> out;
  for (const auto& c : cmd.Commands()) out.push_back(c->Name());
  return out;
}

// `code` stays 0 unless the executor calls its exit hook, so a test that expects a failure has to
// see 1 put there.
struct Ran {
  int code = 0;
  std::string out, err;
};

// One run of the tree as the program runs it: a fresh registry, the root
// prepared with the environment prefix and the default home, the streams
// captured. `extra` is added under the root first (a probe of settings).
Ran RunRoot(const cli::Args& args, const std::string& in = "", const cli::CommandPtr& extra = nullptr) {
  // The registry is shared by the process: without this, settings bound or read by an earlier run
  // would show up in this one.
  cli::Config().Reset();
  auto exec = PrepareRoot();
  if (extra) exec.command->AddCommand(extra);
  Ran ran;
  exec.exit = [&ran](int code) { ran.code = code; };
  std::ostringstream out, err;
  std::istringstream input(in);
  exec.command->SetOut(&out);
  exec.command->SetErr(&err);
  exec.command->SetIn(&input);
  exec.command->SetArgs(args);
  static_cast<void>(exec.Execute());  // the outcome is in `ran`: the code through `exit`, the text on `err`
  // The command holds pointers to the local streams, so their text is copied out before they go
  // out of scope.
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// Prints the registry's value of a key, as the commands see it.
cli::CommandPtr Probe(const std::string& key) {
  return cli::NewCommand({
      .use = "probe",
      .run = [key](cli::Command& cmd, const cli::Args&) -> errors::Error {
        // No line feed is added, so a test can compare the whole output with the bare value.
        cmd.OutOrStdout() << cli::Config().GetString(key);
        return {};
      },
  });
}

class RootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Startup();
    // The root's "VL" prefix makes this the setting "keyring-backend", so key commands need no
    // --keyring-backend flag.
    setenv("VL_KEYRING_BACKEND", "test", 1);
  }
  static void TearDownTestSuite() {
    unsetenv("VL_KEYRING_BACKEND");
    cli::Config().Reset();
  }
  CodecPtr cdc_ = AppCodec();
};

// The module groups come in name order.
const std::vector<std::string> kQueryModules = {
    "auth", "distribution", "evm", "gov", "iam", "mint", "punishment", "slashing", "staking", "supply"};
// "auth" and "bank" are left out because their commands, such as `send`, sit directly under `tx`.
const std::vector<std::string> kTxModules = {"crisis", "distribution", "evm", "gov", "iam", "slashing", "staking"};

TEST_F(RootTest, TheTreeInItsOrder) {
  auto root = PrepareRoot().command;
  // The empty name is the separator. `completion` is listed here although it is hidden, because
  // hiding affects the help and not the tree.
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"status", "config", "query", "tx", "rest-server", "keys", "",
                                                    "version", "cron", "completion"}));

  // "q" names the query group; its account query and auth's are two copies.
  auto q = root->Find({"q", "account"});
  ASSERT_TRUE(q.ok());
  auto query = root->Find({"query"});
  ASSERT_TRUE(query.ok());
  // Compares identity, not names: the alias has to lead to the same group object that "query"
  // finds.
  EXPECT_EQ(q->first->Parent(), query->first);
  std::vector<std::string> want = {"account", "", "txs", "tx", ""};
  want.insert(want.end(), kQueryModules.begin(), kQueryModules.end());
  // Five fixed entries, separators included, then the ten module groups: 15 names.
  EXPECT_EQ(Names(*query->first), want);
  auto auth_account = root->Find({"query", "auth", "account"});
  ASSERT_TRUE(auth_account.ok());
  EXPECT_NE(auth_account->first, q->first);

  auto tx = root->Find({"tx"});
  ASSERT_TRUE(tx.ok());
  want = {"send", "", "sign", "multisign", "", "broadcast", "encode", "decode", ""};
  want.insert(want.end(), kTxModules.begin(), kTxModules.end());
  EXPECT_EQ(Names(*tx->first), want);

  auto keys = root->Find({"keys"});
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(Names(*keys->first),
            (std::vector<std::string>{"mnemonic", "add", "export", "import", "list", "show", "", "delete", "update",
                                      "parse", "migrate", "", "unsafe-export-eth-key"}));
}

TEST_F(RootTest, HelpListsSendAndTheModuleGroups) {
  const std::string tx = RunRoot({"tx", "--help"}).out;
  // The pattern is anchored by a line feed, the indent and a closing blank, so the word inside a
  // description does not match.
  EXPECT_NE(tx.find("\n  send "), std::string::npos) << tx;
  EXPECT_EQ(tx.find("\n  bank "), std::string::npos) << tx;
  EXPECT_NE(tx.find("\n  distribution "), std::string::npos) << tx;
  const std::string query = RunRoot({"q", "--help"}).out;
  EXPECT_NE(query.find("\n  supply "), std::string::npos) << query;
  EXPECT_NE(query.find("\n  punishment "), std::string::npos) << query;
}

TEST_F(RootTest, SubmitProposalCarriesBothProposalKinds) {
  const std::string out = RunRoot({"tx", "gov", "submit-proposal", "--help"}).out;
  EXPECT_NE(out.find("\n  param-change "), std::string::npos) << out;
  EXPECT_NE(out.find("\n  community-pool-spend "), std::string::npos) << out;
}

TEST_F(RootTest, CompletionIsHiddenYetGivesScriptsTheShellsAccept) {
  Ran help = RunRoot({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("\n  version "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  cron "), std::string::npos) << help.out;
  // Searches for the bare word, so a mention anywhere in the root's help fails, not only a listed
  // command.
  EXPECT_EQ(help.out.find("completion"), std::string::npos) << help.out;

  TempDir dir;
  // Without a flag the command writes the bash script, so the first pair adds no argument.
  for (const auto& [flag, shell] : {std::pair<std::string, std::string>{"", "bash"}, {"--zsh", "zsh"}}) {
    cli::Args args = {"completion"};
    if (!flag.empty()) args.push_back(flag);
    Ran ran = RunRoot(args);
    ASSERT_EQ(ran.code, 0) << ran.err;
    ASSERT_NE(ran.out.find("zyxcli"), std::string::npos) << ran.out;
    dir.Write(shell + ".sh", ran.out);
    // `-n` makes the shell parse the script without running it. Both shells have to be installed,
    // or std::system returns non-zero.
    const std::string check = shell + " -n " + dir.Join(shell + ".sh");
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
  }
}

TEST_F(RootTest, VersionPrintsFiveLines) {
  // Built on its own, outside the root, with fixed values, so the output can be matched byte for
  // byte with the stored text.
  auto cmd = VersionCmd({.version = "v1.2.0-3-gabcdef1",
                         .build_time = "2026-01-02 03:04:05",
                         .git_branch = "main",
                         .commit_sha1 = "abcdef1234567890abcdef1234567890abcdef12",
                         .toolchain = "g++-12.2.0"});
  std::ostringstream out;
  cmd->SetOut(&out);
  // Extra words must neither fail the command nor change what it prints.
  cmd->SetArgs({"ignored", "words"});
  ASSERT_FALSE(cmd->Execute());
  EXPECT_EQ(out.str(), testsupport::ReadTestdata("chain/cmd/zyxcli", "version.txt"));

  // The program's own: five lines, the first value followed by a blank.
  Ran ran = RunRoot({"version"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out.rfind("version:\t", 0), 0u) << ran.out;
  EXPECT_NE(ran.out.find(" \nbuild time:\t"), std::string::npos) << ran.out;
  // Whichever compiler built it names itself (g++ or clang++).
  const size_t toolchain = ran.out.find("\ntoolchain version:\t");
  ASSERT_NE(toolchain, std::string::npos) << ran.out;
  // The lengths cover the whole literals: 20 characters up to and including the tab, plus 4 for
  // "g++-" or 8 for "clang++-". The compiler's version after them is left open.
  EXPECT_TRUE(ran.out.compare(toolchain, 24, "\ntoolchain version:\tg++-") == 0 ||
              ran.out.compare(toolchain, 28, "\ntoolchain version:\tclang++-") == 0)
      << ran.out;
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 5) << ran.out;
}

TEST_F(RootTest, SettingsFromTheEnvironmentAndTheConfigFiles) {
  TempDir home;
  setenv("VL_CHAIN_ID", "from-env", 1);
  Ran ran = RunRoot({"probe", "--home", home.path()}, "", Probe("chain-id"));
  // Removed before the file cases below, so that their values can come only from the files or the
  // flag.
  unsetenv("VL_CHAIN_ID");
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "from-env");

  // "config/config.toml" is read after the home's own "config.toml".
  home.Write("config.toml", "chain-id = \"top\"\n");
  home.Write("config/config.toml", "chain-id = \"nested\"\n");
  EXPECT_EQ(RunRoot({"probe", "--home", home.path()}, "", Probe("chain-id")).out, "nested");
  // Both files are still in place, so this shows that the flag wins over them.
  EXPECT_EQ(RunRoot({"probe", "--home", home.path(), "--chain-id", "flag"}, "", Probe("chain-id")).out, "flag");

  // A malformed "config/config.toml" stops every command.
  home.Write("config/config.toml", "chain-id = [\n");
  // `version` needs no setting, yet it fails: the file is read in the root's pre-run step, and the
  // empty output shows that the command's own body never ran.
  ran = RunRoot({"version", "--home", home.path()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err.rfind("ERROR: ", 0), 0u) << ran.err;
  EXPECT_EQ(ran.out, "");

  ran = RunRoot({"version", "-o", "yaml"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err.rfind("ERROR: unsupported output format: yaml", 0), 0u) << ran.err;
}

TEST_F(RootTest, AddedKeysAreEthereumKeys) {
  TempDir home;
  Ran dry = RunRoot({"keys", "add", "k", "--dry-run", "--home", home.path()});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.err.find("**Important** write this mnemonic phrase"), std::string::npos) << dry.err;
  // The dry run made a key and showed its phrase, but must leave nothing in the home.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));

  ASSERT_EQ(RunRoot({"keys", "add", "k", "--home", home.path()}).code, 0);
  // The test backend asks nothing: an empty input is enough.
  Ran exported = RunRoot({"keys", "unsafe-export-eth-key", "k", "--home", home.path()});
  ASSERT_EQ(exported.code, 0) << exported.err;
  // 64 hexadecimal digits for a 32-byte key plus the line feed. The next check finds the first
  // other character at index 64, so the digits are upper case and nothing comes before them.
  ASSERT_EQ(exported.out.size(), 65u) << exported.out;
  EXPECT_EQ(exported.out.find_first_not_of("0123456789ABCDEF"), 64u) << exported.out;
  EXPECT_EQ(exported.out.back(), '\n');

  // The stored entry keeps the add flow's algorithm name.
  std::istringstream none;
  sdk::client::input::Reader in(none);
  // Opens the store the commands just used, with the same name, backend and directory; another
  // value in any of them could miss the key.
  auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home.path(), in);
  ASSERT_FALSE(kb.err) << kb.err.Text();
  auto stored = kb.value->Get("k");
  ASSERT_FALSE(stored.err) << stored.err.Text();
  // An Ethereum key carries the same algorithm name as a framework key, so the name cannot tell
  // them apart; the export has to look at the key's type.
  EXPECT_EQ(stored.value->GetAlgo(), "secp256k1");

  // A key the framework's own constructor made is refused by its type.
  auto made = kb.value->CreateMnemonic("fw", sdk::crypto::keys::Language::English, "unused-passphrase", "secp256k1");
  ASSERT_FALSE(made.err) << made.err.Text();
  Ran refused = RunRoot({"keys", "unsafe-export-eth-key", "fw", "--home", home.path()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "ERROR: invalid private key type, must be Ethereum key: secp256k1.PrivKeySecp256k1\n");
  EXPECT_EQ(refused.out, "");

  Ran missing = RunRoot({"keys", "unsafe-export-eth-key", "nobody", "--home", home.path()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
}

TEST_F(RootTest, UpdateStillRunsWithItsNotice) {
  TempDir home;
  // The home holds no key "k", and the exit code is left unchecked: only the notice on the error
  // stream is pinned.
  Ran ran = RunRoot({"keys", "update", "k", "--home", home.path()}, "old-passphrase\n");
  EXPECT_NE(
      ran.err.find("Command \"update\" is deprecated, it takes no effect with the new keyring\n"), std::string::npos)
      << ran.err;
}

}  // namespace
}  // namespace zyx::zyxcli
