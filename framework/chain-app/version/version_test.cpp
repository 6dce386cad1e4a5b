/*
 * Checks the version command from its arguments to its printed text, and the Info value on its
 * own. The command tests go through RunVersion, which builds a new root command for each run,
 * captures its output in a string and clears the settings registry before and after. Expected
 * texts are put together from NewInfo and ToolchainVersion, so they hold for whatever version and
 * commit the build was given. The Info tests set fields by hand where a fixed text or an awkward
 * value is wanted.
 */
#include "framework/chain-app/version/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include "libs/cli/registry.h"
#include "libs/cli/setup.h"

namespace zyx::sdk::version {
namespace {

// `version` on a test root prepared as the client's root is.
std::string RunVersion(cli::Args args, errors::Error* err_out = nullptr) {
  // The registry is shared by the whole process, so a --long or output setting left by an earlier
  // run would change what this one prints.
  cli::Config().Reset();
  auto root = cli::NewCommand({.use = "testd"});
  cli::PrepareMainCmd(root, "VL", "/nonexistent-home");
  root->silence_errors = true;
  root->silence_usage = true;
  root->AddCommand(Cmd());
  std::ostringstream out;
  root->SetOut(&out);
  // The subcommand name has to come first, so callers pass only the flags that follow it.
  args.insert(args.begin(), "version");
  root->SetArgs(args);
  errors::Error err = root->Execute();
  if (err_out) *err_out = err;
  EXPECT_FALSE(err) << err;
  cli::Config().Reset();
  return out.str();
}

TEST(VersionCmdTest, ShortPrintsTheVersionLine) {
  EXPECT_EQ(RunVersion({}), NewInfo().version + "\n");
  // Output format alone changes nothing.
  EXPECT_EQ(RunVersion({"-o", "json"}), NewInfo().version + "\n");
}

TEST(VersionCmdTest, LongJsonIsCompactInFieldOrder) {
  std::string out = RunVersion({"--long", "-o", "json"});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The whole text is compared, which pins the spacing as well as the values; the parse below then
  // checks the key order by itself.
  std::string want =
      std::string("{\"name\":\"zyx\",\"server_name\":\"zyxd\",\"client_name\":\"zyxcli\",\"version\":\"") +
      NewInfo().version + "\",\"commit\":\"" + NewInfo().git_commit + "\",\"toolchain\":\"" + ToolchainVersion() +
      "\"}\n";
  EXPECT_EQ(out, want);
  // The ordered variant keeps keys as they stand in the text; plain nlohmann::json would sort them
  // and hide a wrong order.
  auto doc = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "server_name", "client_name", "version", "commit", "toolchain"}));
}

TEST(VersionCmdTest, LongTextIsYamlThenAnEmptyLine) {
  std::string out = RunVersion({"--long"});
  // Six "key: value" lines in field order, then an empty line.
  const std::vector<std::string> keys = {"name", "server_name", "client_name", "version", "commit", "toolchain"};
  std::istringstream lines(out);
  std::string line;
  for (const auto& k : keys) {
    ASSERT_TRUE(std::getline(lines, line));
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    EXPECT_EQ(line.rfind(k + ": ", 0), 0u) << line;
  }
  // The record's own line feed ends the sixth line and the command's makes a seventh, empty one;
  // an eighth read must find nothing.
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");

  YAML::Node doc = YAML::Load(out);
  EXPECT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc["name"].as<std::string>(), "zyx");
  EXPECT_EQ(doc["server_name"].as<std::string>(), "zyxd");
  EXPECT_EQ(doc["client_name"].as<std::string>(), "zyxcli");
  EXPECT_EQ(doc["version"].as<std::string>(), NewInfo().version);
  EXPECT_EQ(doc["commit"].as<std::string>(), NewInfo().git_commit);
  EXPECT_EQ(doc["toolchain"].as<std::string>(), ToolchainVersion());
  EXPECT_NE(out.find("name: zyx\nserver_name: zyxd\nclient_name: zyxcli\n"), std::string::npos);
}

TEST(InfoTest, TextForm) {
  Info info = NewInfo();
  info.version = "";
  info.git_commit = "abc1234";
  info.toolchain_version = "gcc 12.2.0 linux/amd64";
  // With no version the blank after the colon stays, so the first line is "zyx: ".
  EXPECT_EQ(info.String(), "zyx: \ngit commit: abc1234\ngcc 12.2.0 linux/amd64");
  info.version = "v1.2.0";
  EXPECT_EQ(info.String(), "zyx: v1.2.0\ngit commit: abc1234\ngcc 12.2.0 linux/amd64");
}

TEST(InfoTest, BuildValues) {
  Info info = NewInfo();
  EXPECT_EQ(info.name, "zyx");
  EXPECT_EQ(info.server_name, "zyxd");
  EXPECT_EQ(info.client_name, "zyxcli");
  // The commit must be exactly seven lower-case hex digits, so a build that passes a full-length
  // hash fails here.
  EXPECT_EQ(info.git_commit.size(), 7u);
  EXPECT_EQ(info.git_commit.find_first_not_of("0123456789abcdef"), std::string::npos);
#if defined(__linux__) && defined(__x86_64__)
  const std::string tail = " linux/amd64";
  // This must stop the test before the subtraction below, which is unsigned and would wrap for a
  // shorter text, making substr throw.
  ASSERT_GT(info.toolchain_version.size(), tail.size());
  EXPECT_EQ(info.toolchain_version.substr(info.toolchain_version.size() - tail.size()), tail);
#endif
}

// Commits and versions that a YAML reader would take for numbers or truth
// values stay texts.
TEST(InfoTest, YamlKeepsTextsTexts) {
  // An abbreviated commit can look like a number by chance: 1234567 reads as an integer and
  // 1234e56 as a float, though both are valid hex.
  for (std::string v : {"1234567", "1234e56", "0000000", "true", "yes", "null", "", "1.5", "0x1f", ".inf", "-1", "1:30",
                        ".5", "1_000", "0b101"}) {
    Info info = NewInfo();
    info.git_commit = v;
    info.version = v;
    YAML::Node doc = YAML::Load(info.MarshalYAML());
    // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?", so the tag shows the quoting
    // that the parsed value no longer does.
    EXPECT_EQ(doc["commit"].Tag(), "!") << v;  // quoted: a text
    EXPECT_EQ(doc["commit"].as<std::string>(), v);
    EXPECT_EQ(doc["version"].as<std::string>(), v);
  }
  // Other texts are written plain.
  for (std::string v : {"abc1234", "68457bc", "1234e5f", "v1.2.0", "1.2.3", "0xzz", "e5"}) {
    Info info = NewInfo();
    info.git_commit = v;
    // The value must follow "commit: " directly and end the line, so a quote on either side would
    // break the match; 1234e5f differs from a float only by its last letter.
    EXPECT_NE(info.MarshalYAML().find("commit: " + v + "\n"), std::string::npos) << v;
  }
}

}  // namespace
}  // namespace zyx::sdk::version
