/*
 * Runs the config command from a client root down to the file on disk and checks the error and
 * both output streams of each run. Each test gets a temporary home of its own. Config resets the
 * shared registry and builds a new root on every call, so settings pass from one call to the next
 * through the file. That is how a test can store a key in one call and read it back in another.
 */
#include "framework/chain-app/client/config/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>

#include "libs/cli/registry.h"
#include "libs/cli/setup.h"

namespace zyx::sdk::client::config {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `zyxcli config ...` on a client root of its own, in a fresh home.
class ConfigCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::Config().Reset();
    // mkdtemp replaces the X characters in place, so the template has to be a writable string, and
    // afterwards it holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-config-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    file_ = home_ / "config" / "config.toml";
  }
  void TearDown() override {
    cli::Config().Reset();
    fs::remove_all(home_);
  }

  struct Run {
    errors::Error err;
    std::string out, err_text;
  };

  Run Config(cli::Args args) {
    // Without the reset, a flag or file value from the previous call could answer for this one and
    // hide a fault in saving or loading.
    cli::Config().Reset();
    auto root = cli::NewCommand({.use = "zyxcli"});
    // The root and the command get the same home, so both work with the same configuration file.
    cli::PrepareMainCmd(root, "VL", home_.string());
    root->AddCommand(ConfigCmd(home_.string()));
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    root->silence_errors = true;
    root->silence_usage = true;
    // Callers pass just what follows the command name, as in {"node", "--get"}.
    args.insert(args.begin(), "config");
    root->SetArgs(args);
    Run r;
    r.err = root->Execute();
    r.out = out.str();
    r.err_text = err.str();
    return r;
  }

  // The path must be spelled exactly as EnsureConfFile builds it, which is the home followed by
  // /config/config.toml.
  std::string Notice() const { return file_.string() + " does not exist\n"; }
  std::string Saved() const { return "configuration saved to " + file_.string() + "\n"; }

  fs::path home_;
  fs::path file_;
};

TEST_F(ConfigCmdTest, NoArgumentsOnNewHome) {
  Run r = Config({});
  EXPECT_FALSE(r.err) << r.err;
  EXPECT_TRUE(fs::is_directory(home_ / "config"));
  // Printing makes the directory but not the file, so the notice comes back on each run until
  // something is stored.
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(r.err_text, Notice());
  EXPECT_EQ(r.out, "");
}

TEST_F(ConfigCmdTest, GetPrintsDefaults) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"node", "tcp://localhost:26657\n"},
      {"trust-node", "false\n"},
      {"chain-id", "\n"},
      {"keyring-backend", "os\n"},
      {"output", "text\n"},
      {"broadcast-mode", "sync\n"},
      {"trace", "false\n"},
      {"indent", "false\n"},
  };
  // No run here stores anything, so each one prints the notice again and answers from the
  // defaults. The default of chain-id is empty, which leaves a bare newline.
  for (const auto& c : cases) {
    Run r = Config({c.key, "--get"});
    EXPECT_FALSE(r.err) << c.key << ": " << r.err;
    EXPECT_EQ(r.out, c.want) << c.key;
    EXPECT_EQ(r.err_text, Notice());
  }
  // Defaults are printed, never written.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ConfigCmdTest, SetAndGetBack) {
  Run r = Config({"trust-node", "T"});
  ASSERT_FALSE(r.err) << r.err;
  // The first store finds no file, so the notice comes before the saved line. The second store
  // below finds one and prints the saved line alone.
  EXPECT_EQ(r.err_text, Notice() + Saved());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadAll(file_), "trust-node = true\n");

  r = Config({"chain-id", "zyx-test-1"});
  ASSERT_FALSE(r.err) << r.err;
  EXPECT_EQ(r.err_text, Saved());
  // chain-id was stored second but comes first, because keys are written in sorted order.
  EXPECT_EQ(ReadAll(file_), "chain-id = \"zyx-test-1\"\ntrust-node = true\n");

  EXPECT_EQ(Config({"trust-node", "--get"}).out, "true\n");
  EXPECT_EQ(Config({"chain-id", "--get"}).out, "zyx-test-1\n");
  r = Config({});
  EXPECT_EQ(r.out, "chain-id = \"zyx-test-1\"\ntrust-node = true\n");
  EXPECT_EQ(r.err_text, "");

  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 077 the expected mode is 0600, with 022 it is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(ConfigCmdTest, BooleanValues) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
               {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false}};
  // The cases share one file, so each store also has to replace the value left by the case before
  // it.
  for (const auto& c : cases) {
    Run r = Config({"indent", c.text});
    ASSERT_FALSE(r.err) << c.text << ": " << r.err;
    EXPECT_EQ(ReadAll(file_), c.want ? "indent = true\n" : "indent = false\n") << c.text;
    EXPECT_EQ(Config({"indent", "--get"}).out, c.want ? "true\n" : "false\n") << c.text;
  }
}

TEST_F(ConfigCmdTest, RefusalsLeaveTheFileAlone) {
  // Stores a value first, so that there is a file which a refused command could damage.
  ASSERT_FALSE(Config({"node", "tcp://10.1.1.1:26657"}).err);
  const std::string before = ReadAll(file_);

  struct Case {
    cli::Args args;
    std::string err;
  } cases[] = {
      {{"trust-node", "yes"}, "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"gas", "1"}, "unknown configuration key: \"gas\""},
      {{"Node", "x"}, "unknown configuration key: \"Node\""},
      {{"gas", "--get"}, "unknown configuration key: \"gas\""},
      {{"new\nline", "x"}, "unknown configuration key: \"new\\nline\""},
      {{"node"}, "wrong number of arguments"},
      {{"--get"}, "wrong number of arguments"},
      {{"node", "x", "--get"}, "wrong number of arguments"},
      {{"a", "b", "c"}, "accepts between 0 and 2 arg(s), received 3"},
  };
  // Names are compared with case, so "Node" is unknown although node is a key. Three arguments are
  // stopped by the argument range before RunConfigCmd runs, hence the different wording.
  for (const auto& c : cases) {
    Run r = Config(c.args);
    ASSERT_TRUE(r.err) << c.args[0];
    EXPECT_EQ(r.err.Text(), c.err);
    EXPECT_FALSE(r.err.HasStack());
    EXPECT_EQ(ReadAll(file_), before);
  }
}

TEST_F(ConfigCmdTest, WrongArgumentsAfterTheNotice) {
  // A key without a value is refused after the file has been looked for, so the notice is already
  // out when the error comes.
  Run r = Config({"node"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "wrong number of arguments");
  EXPECT_EQ(r.err_text, Notice());
  // The directory is made even so.
  EXPECT_TRUE(fs::is_directory(home_ / "config"));
}

TEST_F(ConfigCmdTest, RewriteIsSortedAndKeepsForeignKeys) {
  // No command has run in this home yet, so the directory has to be made before a file can be
  // written into it.
  fs::create_directories(home_ / "config");
  {
    std::ofstream f(file_);
    f << "# mine\nzeta = 5\nnode = \"tcp://a:1\"\nalpha = \"kept\"\n";
  }
  Run r = Config({"broadcast-mode", "block"});
  ASSERT_FALSE(r.err) << r.err;
  // The comment line is gone, the new key stands in its sorted place, and zeta is still a number
  // without quotes.
  EXPECT_EQ(ReadAll(file_), "alpha = \"kept\"\nbroadcast-mode = \"block\"\nnode = \"tcp://a:1\"\nzeta = 5\n");
  EXPECT_EQ(Config({"node", "--get"}).out, "tcp://a:1\n");
}

TEST_F(ConfigCmdTest, OutputIsCheckedAndABadStoredValueCanBeMended) {
  Run refused = Config({"output", "yaml"});
  EXPECT_EQ(refused.err.Text(), "invalid value \"yaml\" for the setting \"output\": allowed are text, json");
  ASSERT_FALSE(Config({"output", "json"}).err);
  EXPECT_EQ(ReadAll(file_), "output = \"json\"\n");
  // Just the beginning is compared, because the rest of the message is the duration parser's own
  // text.
  EXPECT_EQ(
      Config({"node-timeout", "soon"}).err.Text().rfind("invalid value \"soon\" for the setting \"node-timeout\": ", 0),
      0u);
  EXPECT_EQ(Config({"node-timeout", "0s"}).err.Text(),
            "invalid value \"0s\" for the setting \"node-timeout\": not a positive duration");
  // The two refused values left nothing behind, so this prints the default.
  EXPECT_EQ(Config({"node-timeout", "--get"}).out, "60s\n");

  // A bad value written by hand stops other commands, never `config`.
  std::ofstream(file_) << "output = \"yaml\"\n";
  // The stored value comes back unchecked, which lets a user see what is wrong before replacing it
  // two lines below.
  Run got = Config({"output", "--get"});
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.out, "yaml\n");
  ASSERT_FALSE(Config({"output", "text"}).err);
  EXPECT_EQ(ReadAll(file_), "output = \"text\"\n");
}

TEST_F(ConfigCmdTest, BadFilesAreErrors) {
  fs::create_directories(home_ / "config");
  struct Case {
    std::string content;
    cli::Args args;
    std::string want;  // in the error text
  } cases[] = {
      // The root's own configuration step reads the file first.
      {"node = [unterminated\n", {}, "While parsing config"},
      {"trace = \"yes\"\n", {"trace", "--get"}, "configuration key \"trace\" does not hold a boolean"},
      {"node = 5\n", {"node", "--get"}, "configuration key \"node\" does not hold a text"},
  };
  // The first case is broken TOML and fails while the root loads the file. The other two are valid
  // TOML with a value of the wrong type, so they get as far as GetBool and GetText.
  for (const auto& c : cases) {
    {
      // Opening the stream empties the file from the previous case. The inner block closes it, so
      // the content is on disk before Config reads it.
      std::ofstream f(file_);
      f << c.content;
    }
    Run r = Config(c.args);
    ASSERT_TRUE(r.err) << c.content;
    EXPECT_NE(r.err.Text().find(c.want), std::string::npos) << r.err.Text();
  }
}

TEST_F(ConfigCmdTest, HomeThatIsAFile) {
  fs::path file_home = home_ / "plain-file";
  {
    // Opening the stream is enough to create an empty file.
    std::ofstream f(file_home);
  }
  // The flag takes the place of the default home, so the directory would have to be made below a
  // plain file, which fails.
  Run r = Config({"--home", file_home.string()});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("not a directory"), std::string::npos) << r.err.Text();
}

}  // namespace
}  // namespace zyx::sdk::client::config
