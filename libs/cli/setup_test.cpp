/*
 * Runs small command trees through PrepareMainCmd and Executor::Execute, then checks the exit
 * code, the error stream and the settings the command saw. The registry and the process
 * environment outlive a single run, so the fixture clears both before and after each test, and a
 * test whose cases must not affect each other clears them in between. The exit function is
 * replaced by one that records the code, which lets a failing run return to the test.
 */
#include "libs/cli/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>

#include "libs/cli/registry.h"

namespace zyx::cli {
namespace {

namespace fs = std::filesystem;

// A temporary home, a fresh registry and a clean VL environment per test.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx_setup_XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer; the resulting path is
    // copied into home_.
    home_ = mkdtemp(tmpl.data());
    Config().Reset();
    ClearEnv();
  }
  void TearDown() override {
    ClearEnv();
    Config().Reset();
    fs::remove_all(home_);
  }
  static void ClearEnv() {
    // Names that CopyEnvVars creates belong here as well as those the tests set: a run with
    // "VLHOME" leaves "VL_HOME" behind.
    for (const char* v : {"VLHOME", "VL_HOME", "VL_OUTPUT", "VLOUTPUT", "VL_TRACE", "VL_NODE"}) unsetenv(v);
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(home_ + "/" + rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next run reads it.
    std::ofstream(home_ + "/" + rel) << text;
  }

  struct Outcome {
    int exit_code = -1;  // -1: exit not called
    std::string err;
    std::string home, output, node;
  };

  // Runs "zyxcli <args>" whose `show` command records the settings and
  // whose `fail` command fails with `failure`.
  Outcome Run(Args args, errors::Error failure = {}) {
    // The strings stay empty unless `show` runs, which lets a test tell that a command was stopped
    // beforehand.
    Outcome o;
    // The tree is built anew for each run, so parsed flag values do not carry over; the registry
    // is not reset here and does.
    auto root = NewCommand({.use = "zyxcli", .short_help = "Command line interface"});
    auto show = NewCommand({.use = "show", .run = [&](Command&, const Args&) -> errors::Error {
                              o.home = Config().GetString("home");
                              o.output = Config().GetString("output");
                              o.node = Config().GetString("node");
                              return {};
                            }});
    show->Flags().String("node", "tcp://localhost:26657", "node");
    auto fail = NewCommand({.use = "fail", .run = [&](Command&, const Args&) -> errors::Error { return failure; }});
    root->AddCommands(show, fail);
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    Executor exec = PrepareMainCmd(root, "VL", default_home_);
    // This must happen before Execute: the function PrepareBaseCmd installs calls std::exit and
    // would end the whole test program.
    exec.exit = [&](int code) { o.exit_code = code; };
    root->SetArgs(std::move(args));
    static_cast<void>(exec.Execute());  // the outcome is the exit code and the error stream
    o.err = err.str();
    return o;
  }

  std::string home_;
  std::string default_home_ = "/nonexistent/default-home";
};

TEST_F(Setup, OutputFormatCheck) {
  Outcome o = Run({"show", "--output", "yaml"});
  EXPECT_EQ(o.err, std::string("ERROR: unsupported output format: yaml") + kOutputFormatHint + "\n");
  EXPECT_EQ(o.exit_code, 1);

  // The check also covers values from the environment and is case-sensitive, so "JSON" is refused.
  setenv("VL_OUTPUT", "JSON", 1);
  o = Run({"show"});
  EXPECT_EQ(o.err, std::string("ERROR: unsupported output format: JSON") + kOutputFormatHint + "\n");
  EXPECT_EQ(o.exit_code, 1);

  // "VL_OUTPUT" still holds the refused value, so success here shows that the flag wins over the
  // environment.
  o = Run({"show", "-o", "json"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit_code, -1);
  EXPECT_EQ(o.output, "json");
}

TEST_F(Setup, HomePrecedence) {
  struct Case {
    const char* name;
    const char* vlhome;   // nullptr: unset
    const char* vl_home;  // nullptr: unset
    bool flag;
    std::string want;
  };
  // The cases keep c_str() pointers into these strings, so they must be named variables that live
  // as long as the table.
  const std::string a = home_ + "/a", b = home_ + "/b", c = home_ + "/c";
  std::vector<Case> cases = {
      {"default", nullptr, nullptr, false, default_home_},
      {"VLHOME alone", a.c_str(), nullptr, false, a},
      {"VLHOME is copied over VL_HOME", a.c_str(), b.c_str(), false, a},
      {"VL_HOME alone", nullptr, b.c_str(), false, b},
      {"empty VL_HOME is unset", nullptr, "", false, default_home_},
      {"--home beats the environment", a.c_str(), b.c_str(), true, c},
  };
  for (const auto& cs : cases) {
    // Both resets are needed between cases. A run copies "VLHOME" to "VL_HOME" in the real
    // environment, and BindFlagsLoadConfig fixes the home as an explicit setting; either would
    // leak into the next case.
    ClearEnv();
    Config().Reset();
    if (cs.vlhome) setenv("VLHOME", cs.vlhome, 1);
    if (cs.vl_home) setenv("VL_HOME", cs.vl_home, 1);
    Args args = {"show"};
    if (cs.flag) args = {"show", "--home", c};
    Outcome o = Run(args);
    EXPECT_EQ(o.err, "") << cs.name;
    EXPECT_EQ(o.home, cs.want) << cs.name;
  }
}

TEST_F(Setup, ConfigFileLookup) {
  // Without a file: flag defaults and environment.
  setenv("VL_NODE", "tcp://env:1", 1);
  Outcome o = Run({"show", "--home", home_});
  EXPECT_EQ(o.node, "tcp://env:1");
  unsetenv("VL_NODE");

  // The file sits in the second search directory and also tries to move the home, which was fixed
  // before the file was read.
  Write("config/config.toml", "node = \"tcp://config-dir:1\"\nhome = \"/elsewhere\"\n");
  o = Run({"show", "--home", home_});
  EXPECT_EQ(o.node, "tcp://config-dir:1");
  EXPECT_EQ(o.home, home_);  // a home key in the file never moves the home

  // Both files now exist. The home directory is searched before its config subdirectory, so this
  // one supplies the node.
  Write("config.json", "{\"node\": \"tcp://home-json:1\"}");
  o = Run({"show", "--home", home_});
  EXPECT_EQ(o.node, "tcp://home-json:1");

  // The command line and the environment still win over the file.
  setenv("VL_NODE", "tcp://env:1", 1);
  EXPECT_EQ(Run({"show", "--home", home_}).node, "tcp://env:1");
  // "VL_NODE" is still set, so this run ranks the flag above the environment as well as above the
  // file.
  EXPECT_EQ(Run({"show", "--home", home_, "--node", "tcp://flag:1"}).node, "tcp://flag:1");
}

TEST_F(Setup, BrokenConfigFileExitsOne) {
  // The second equals sign makes the TOML invalid. BindFlagsLoadConfig tolerates just the
  // not-found error, so this one ends the hook chain before the command.
  Write("config/config.toml", "node = = 1\n");
  Outcome o = Run({"show", "--home", home_});
  EXPECT_EQ(o.exit_code, 1);
  // Only the start of the message is compared, as the rest depends on the parser's wording.
  EXPECT_EQ(o.err.rfind("ERROR: While parsing config: ", 0), 0u) << o.err;
  EXPECT_EQ(o.node, "");  // the command did not run
}

TEST_F(Setup, ExitCodes) {
  errors::Error three = errors::Error::New("three").WithExitCode(3);
  Outcome o = Run({"fail", "--home", home_}, three);
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_EQ(o.err, "ERROR: three\n");
  // The wrapped error does not report the inner code 3, so Execute falls back to 1, while the text
  // still shows both parts.
  o = Run({"fail", "--home", home_}, errors::WrapSuffix(three, "wrapped"));
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "ERROR: three: wrapped\n");
  o = Run({"show", "--home", home_});
  EXPECT_EQ(o.exit_code, -1);
}

// A stream that refuses every byte, as a full device does.
class FullBuf : public std::streambuf {
 protected:
  // No buffer is set up, so each character written arrives here, and returning eof makes the write
  // fail on the stream.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// The command itself reports success; the error comes from the output check that Execute makes
// afterwards. Only standard output is broken, so the message can still be read from the error
// stream.
TEST_F(Setup, LostOutputIsAFailure) {
  FullBuf full;
  std::ostream out(&full);
  std::ostringstream err;
  auto root = NewCommand({.use = "zyxcli"});
  root->AddCommand(NewCommand({.use = "print", .run = [](Command& c, const Args&) -> errors::Error {
                                 c.OutOrStdout() << "result\n";
                                 return {};
                               }}));
  root->SetOut(&out);
  root->SetErr(&err);
  int code = -1;
  Executor exec = PrepareMainCmd(root, "VL", default_home_);
  exec.exit = [&](int c) { code = c; };
  root->SetArgs({"print", "--home", home_});
  errors::Error e = exec.Execute();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(e.Text(), "write output: the output was not written completely");
  EXPECT_EQ(err.str(), "ERROR: " + e.Text() + "\n");
}

TEST_F(Setup, TraceAndFlagParseErrors) {
  errors::Error boom = errors::Error::NewWithStack("boom");
  Outcome plain = Run({"fail", "--home", home_}, boom);
  EXPECT_EQ(plain.err, "ERROR: boom\n");
  Outcome traced = Run({"fail", "--home", home_, "--trace"}, boom);
  // The run returns the same error that is compared here, so the recorded stacks match and the
  // whole text can be checked.
  EXPECT_EQ(traced.err, "ERROR: " + boom.Verbose() + "\n");
  EXPECT_EQ(traced.err.rfind("ERROR: boom", 0), 0u);
  // Without a recorded stack the long form need not be longer than the short one.
  if (boom.HasStack()) {
    EXPECT_GT(traced.err.size(), plain.err.size());
  }

  // Flag errors come before the environment and the registry are set up:
  // short form even with --trace, and exit code 1.
  Config().Reset();
  Outcome bad = Run({"show", "--trace", "--bogus"});
  EXPECT_EQ(bad.err, "ERROR: unknown flag: --bogus\n");
  EXPECT_EQ(bad.exit_code, 1);
  // As the last argument, --home has no value to take, so parsing fails before any hook runs.
  bad = Run({"show", "--trace", "--home"});
  EXPECT_EQ(bad.err, "ERROR: flag needs an argument: --home\n");
}

TEST_F(Setup, GlobalFlagsAndHookChain) {
  auto root = NewCommand({.use = "zyxcli"});
  std::vector<std::string> trail;
  // The hook is set before PrepareMainCmd, which wraps the one it finds; assigning it afterwards
  // would replace the whole chain. Reading "output" inside it shows that the flags are already
  // bound by then.
  root->persistent_pre_run = [&](Command&, const Args&) -> errors::Error {
    trail.push_back("client:" + Config().GetString("output"));
    return {};
  };
  auto leaf = NewCommand({.use = "leaf", .run = [&](Command&, const Args&) -> errors::Error {
                            trail.push_back("run");
                            return {};
                          }});
  root->AddCommand(leaf);
  Executor exec = PrepareMainCmd(root, "VL", home_);
  int code = -1;
  exec.exit = [&](int c) { code = c; };
  // The persistent flags in the order PrepareMainCmd adds them.
  std::vector<std::string> names;
  for (const auto& f : root->PersistentFlags().All())
    names.push_back(f->name + "/" + f->shorthand + "/" + f->default_value);
  // Each entry is name/shorthand/default; home and trace have no shorthand, hence the double
  // slash.
  EXPECT_EQ(names, (std::vector<std::string>{"encoding/e/hex", "output/o/text", "home//" + home_, "trace//false"}));
  root->SetArgs({"leaf", "-e", "b64"});
  EXPECT_FALSE(exec.Execute());
  EXPECT_EQ(trail, (std::vector<std::string>{"client:text", "run"}));
  EXPECT_EQ(Config().GetString("encoding"), "b64");
  EXPECT_EQ(code, -1);

  // An error converts to true, so false means that a chain made of absent hooks succeeds.
  EXPECT_FALSE(ConcatCmdFuncs({nullptr, nullptr})(*root, {}));
  int calls = 0;
  auto first_fails = ConcatCmdFuncs(
      {[&](Command&, const Args&) -> errors::Error {
         ++calls;
         return errors::Error::New("stop");
       },
       [&](Command&, const Args&) -> errors::Error {
         ++calls;
         return {};
       }});
  EXPECT_EQ(first_fails(*root, {}).Text(), "stop");
  // A count of 2 would mean the chain went on after the first hook's error.
  EXPECT_EQ(calls, 1);
}

TEST_F(Setup, CopyEnvVars) {
  setenv("VLHOME", "/x", 1);
  setenv("VL_OUTPUT", "json", 1);
  // The prefix is upper-cased before matching, so "vl" finds "VLHOME". "VL_OUTPUT" already has its
  // underscore and must not produce "VL__OUTPUT".
  CopyEnvVars("vl");
  EXPECT_STREQ(getenv("VL_HOME"), "/x");
  EXPECT_EQ(getenv("VL__OUTPUT"), nullptr);
}

}  // namespace
}  // namespace zyx::cli
