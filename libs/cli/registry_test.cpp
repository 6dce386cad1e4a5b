/*
 * Exercises the registry from its sources to its typed getters: precedence, environment names,
 * file search and formats, broken input and conversions. Each test builds local Registry objects
 * instead of using the process-wide one, and files live in temporary directories, so maps and
 * files do not leak between cases. Environment variables do belong to the whole process, so tests
 * that set them use their own prefix and unset them at the end. An errors::Error tests true when
 * there is an error, which is why success is written as ASSERT_FALSE or EXPECT_FALSE.
 */
#include "libs/cli/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "libs/errors/depth.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::cli {
namespace {

using ::zyx::testsupport::TempDir;

namespace fs = std::filesystem;

// Precedence: each row gives a setting in some sources and the value that
// must win.
TEST(Registry, Precedence) {
  struct Case {
    const char* name;
    bool set, flag_changed, env, file, def;
    std::string want;
  };
  // Down to "default", each row drops the strongest source of the row before and leaves the weaker
  // ones on, so a wrong order shows up as the name of the source that answered. The last row
  // leaves only the bound flag's own default.
  std::vector<Case> cases = {
      {"set wins", true, true, true, true, true, "set"},
      {"flag on command line", false, true, true, true, true, "flag"},
      {"environment", false, false, true, true, true, "env"},
      {"file", false, false, false, true, true, "file"},
      {"default", false, false, false, false, true, "default"},
      {"flag default last", false, false, false, false, false, "flag-default"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Registry r;
    FlagSet flags;
    flags.String("chain-id", "flag-default", "");
    ASSERT_FALSE(r.BindFlags(flags));
    r.SetEnvPrefix("ZYXTEST");
    // The key holds a "-", so without this the lookup would ask for ZYXTEST_CHAIN-ID and miss the
    // variable set below.
    r.SetEnvKeyReplacer({{".", "_"}, {"-", "_"}});
    r.AutomaticEnv();
    // A variable set by an earlier row is still there; without this the "file" row would read
    // "env".
    unsetenv("ZYXTEST_CHAIN_ID");
    if (c.set) r.Set("chain-id", "set");
    if (c.flag_changed) {
      // The flag is given after it was bound, so this also shows that the registry looks at the
      // live flag and not at a copy made by BindFlags.
      ASSERT_FALSE(flags.Set("chain-id", "flag"));
    }
    if (c.env) setenv("ZYXTEST_CHAIN_ID", "env", 1);
    if (c.file) {
      dir.Write("config.toml", "chain-id = \"file\"\n");
      r.AddConfigPath(dir.path());
      ASSERT_FALSE(r.ReadInConfig());
    }
    // The default is registered last and still loses to the other sources: precedence does not
    // follow the order of calls.
    if (c.def) r.SetDefault("chain-id", "default");
    EXPECT_EQ(r.GetString("chain-id"), c.want) << c.name;
    EXPECT_EQ(r.GetString("CHAIN-ID"), c.want) << c.name << " (keys ignore case)";
  }
  unsetenv("ZYXTEST_CHAIN_ID");
}

// A bound flag's default is a value for Get but does not make the key set;
// every real source does.
TEST(Registry, IsSetIgnoresFlagDefault) {
  TempDir dir;
  dir.Write("config.toml", "from-file = true\n");
  Registry r;
  FlagSet flags;
  // Each name stands for the source that will fill it. All default to false, so a true read later
  // must come from that source and not from the flag.
  for (const char* name : {"untouched", "given", "from-env", "from-file", "explicit"}) flags.Bool(name, false, "");
  ASSERT_FALSE(r.BindFlags(flags));
  r.SetEnvPrefix("ZYXSET");
  r.SetEnvKeyReplacer({{"-", "_"}});
  r.AutomaticEnv();
  ASSERT_FALSE(flags.Set("given", "true"));
  setenv("ZYXSET_FROM_ENV", "true", 1);
  r.AddConfigPath(dir.path());
  ASSERT_FALSE(r.ReadInConfig());
  r.Set("explicit", true);

  // The same key answers Get and yet is not set: only Get lets GetLocked fall back to a flag's
  // default.
  ASSERT_TRUE(r.Get("untouched").has_value());
  EXPECT_FALSE(r.GetBool("untouched"));
  EXPECT_FALSE(r.IsSet("untouched"));
  EXPECT_FALSE(r.IsSet("UNTOUCHED"));
  for (const char* name : {"given", "from-env", "from-file", "explicit"}) {
    EXPECT_TRUE(r.IsSet(name)) << name;
    EXPECT_TRUE(r.GetBool(name)) << name;
  }
  // Given on the command line with the same value as its default still counts.
  ASSERT_FALSE(flags.Set("untouched", "false"));
  EXPECT_TRUE(r.IsSet("untouched"));
  unsetenv("ZYXSET_FROM_ENV");
}

TEST(Registry, EnvironmentNamesAndEmptyValues) {
  Registry r;
  EXPECT_EQ(r.EnvName("chain-id"), "");  // lookup off
  r.SetDefault("trust-node", false);
  setenv("VLTEST_TRUST_NODE", "true", 1);
  // The variable already exists, but lookup is off and no prefix is set, so the default answers.
  EXPECT_FALSE(r.GetBool("trust-node"));
  r.SetEnvPrefix("VLTEST");
  r.SetEnvKeyReplacer({{".", "_"}, {"-", "_"}});
  r.AutomaticEnv();
  EXPECT_EQ(r.EnvName("chain-id"), "VLTEST_CHAIN_ID");
  EXPECT_EQ(r.EnvName("rpc.laddr"), "VLTEST_RPC_LADDR");
  EXPECT_TRUE(r.GetBool("trust-node"));
  setenv("VLTEST_TRUST_NODE", "", 1);  // empty counts as unset
  EXPECT_FALSE(r.GetBool("trust-node"));
  // Still set, but by the registered default and no longer by the environment.
  EXPECT_TRUE(r.IsSet("trust-node"));
  setenv("VLTEST_TRUST_NODE", "maybe", 1);
  // The variable wins although it does not convert. The error surfaces in the ...E form, and the
  // plain form below gives false because of that failure, not because it went back to the default.
  EXPECT_EQ(r.GetBoolE("trust-node").err.Text(), "strconv.ParseBool: parsing \"maybe\": invalid syntax");
  EXPECT_FALSE(r.GetBool("trust-node"));
  unsetenv("VLTEST_TRUST_NODE");
}

TEST(Registry, FileFormatsAndTypes) {
  struct Case {
    const char* file;
    const char* text;
  };
  // The same five settings in each format, so one set of checks serves all. The rows differ on
  // purpose in key case, in separators ("=", ":" or a blank in properties), in numbers and truth
  // values given as text, and in lists written either as real lists or as text with blanks.
  std::vector<Case> cases = {
      {"config.toml",
       "node = \"tcp://n:1\"\nheight = 7\ntrust-node = true\n[rpc]\nladdr = \"tcp://x\"\npeers = [\"a\", \"b\"]\n"},
      {"config.json",
       "{\"node\": \"tcp://n:1\", \"height\": 7, \"trust-node\": true, \"rpc\": {\"laddr\": \"tcp://x\", \"peers\": [\"a\", \"b\"]}}"},
      {"config.yaml", "node: tcp://n:1\nheight: 7\ntrust-node: true\nrpc:\n  laddr: tcp://x\n  peers: [a, b]\n"},
      {"config.properties",
       "# comment\nnode = tcp://n:1\nheight: 7\ntrust-node true\nrpc.laddr=tcp://x\nrpc.peers=a b\n"},
      {"config.env", "export NODE=\"tcp://n:1\"\nHEIGHT=7\nTRUST-NODE=true\nRPC.LADDR=tcp://x\nrpc.peers='a b'\n"},
      {"config.yml",
       "NODE: tcp://n:1\nheight: \"7\"\ntrust-node: \"true\"\nRPC:\n  LADDR: tcp://x\n  peers:\n    - a\n    - b\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write(c.file, c.text);
    Registry r;
    r.AddConfigPath(dir.path());
    ASSERT_FALSE(r.ReadInConfig()) << c.file;
    EXPECT_EQ(r.ConfigFileUsed(), dir.path() + "/" + c.file);
    EXPECT_EQ(r.GetString("node"), "tcp://n:1") << c.file;
    EXPECT_EQ(r.GetInt64("height"), 7) << c.file;
    EXPECT_TRUE(r.GetBool("trust-node")) << c.file;
    EXPECT_EQ(r.GetString("rpc.laddr"), "tcp://x") << c.file;
    // For the properties and env rows the list is the text "a b", which is split at the blank.
    EXPECT_EQ(r.GetStringSlice("rpc.peers"), (std::vector<std::string>{"a", "b"})) << c.file;
  }
}

TEST(Registry, IniSections) {
  // Calls ParseConfig directly, without a file. Keys before the first section land under
  // "default.", section names are lower-cased, quotes are removed, and ":" separates as well as
  // "=".
  auto r = ParseConfig("top = 1\n; comment\n[RPC]\nladdr = \"tcp://x\"\nmax: 5\n", "ini");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.at("default.top").AsString(), "1");
  EXPECT_EQ(r.value.at("rpc.laddr").AsString(), "tcp://x");
  EXPECT_EQ(r.value.at("rpc.max").AsInt64().value, 5);
  // A section header that is not closed and a line without a separator are errors, not lines to
  // skip.
  EXPECT_TRUE(ParseConfig("[rpc\n", "ini").err);
  EXPECT_TRUE(ParseConfig("novalue\n", "ini").err);
  EXPECT_TRUE(ParseConfig("novalue\n", "env").err);
  EXPECT_EQ(ParseConfig("a=1", "hcl").err.Text(), "Unsupported Config Type \"hcl\"");
}

TEST(Registry, LookupOrderAndBrokenFiles) {
  TempDir dir;
  dir.Write("config/config.toml", "node = \"from-config-dir\"\n");
  Registry r;
  // The first path holds no configuration file, only the subdirectory, so the search has to go on
  // to the second.
  r.SetConfigPaths({dir.path(), dir.path() + "/config"});
  EXPECT_FALSE(r.ReadInConfig());
  EXPECT_EQ(r.GetString("node"), "from-config-dir");
  // A file in the first path wins, and json comes before toml.
  dir.Write("config.toml", "node = \"home-toml\"\n");
  dir.Write("config.json", "{\"node\": \"home-json\"}");
  // Reads again with the same registry: the search starts over at the first path, and the new
  // file's value replaces the one loaded before.
  EXPECT_FALSE(r.ReadInConfig());
  EXPECT_EQ(r.GetString("node"), "home-json");

  Registry none;
  none.AddConfigPath(dir.path() + "/nowhere");
  EXPECT_TRUE(none.ReadInConfig().Is(ErrConfigFileNotFound()));

  struct Bad {
    const char* file;
    const char* text;
  };
  // "[1, 2]" and the YAML list are well formed but have no keys at the top level, so they are
  // refused just like the broken texts.
  for (auto b : std::vector<Bad>{
           {"config.json", "{\"node\": "},
           {"config.json", "[1, 2]"},
           {"config.toml", "node = \n"},
           {"config.yaml", "node: [a\n"},
           {"config.yaml", "- a\n- b\n"}}) {
    TempDir bad;
    bad.Write(b.file, b.text);
    Registry br;
    br.SetDefault("node", "kept");
    br.AddConfigPath(bad.path());
    errors::Error err = br.ReadInConfig();
    EXPECT_TRUE(err) << b.file << ": " << b.text;
    // Lets a caller tolerate a missing file and still stop on a broken one.
    EXPECT_FALSE(err.Is(ErrConfigFileNotFound()));
    // The default still answers, so nothing of the failed file was stored.
    EXPECT_EQ(br.GetString("node"), "kept");
  }
  // Hostile nesting in any format is an error, not a crash.
  for (auto b : std::vector<std::pair<std::string, std::string>>{
           {"config.yaml", "a: " + std::string(100000, '[')},
           {"config.toml", "a = " + std::string(100000, '[')},
           {"config.toml", "a = " + std::string(100000, '{')}}) {
    TempDir bad;
    bad.Write(b.first, b.second);
    Registry br;
    br.AddConfigPath(bad.path());
    EXPECT_TRUE(br.ReadInConfig()) << b.first;
  }
  // Deep JSON nesting is refused before it reaches the parser.
  TempDir deep;
  // The brackets balance, so the text is valid JSON syntax and the check for ErrMaxDepth below
  // shows that it was the depth that stopped it.
  deep.Write("config.json", std::string(100000, '[') + std::string(100000, ']'));
  Registry dr;
  dr.AddConfigPath(deep.path());
  EXPECT_TRUE(dr.ReadInConfig().Is(errors::ErrMaxDepth()));
  // A directory named like the file is not a file.
  TempDir dirfile;
  // The path exists under the first name tried, yet the search must pass over it and end in "not
  // found" instead of an error from reading a directory.
  fs::create_directories(dirfile.path() + "/config.json");
  Registry fr;
  fr.AddConfigPath(dirfile.path());
  EXPECT_TRUE(fr.ReadInConfig().Is(ErrConfigFileNotFound()));
}

TEST(Registry, Conversions) {
  Registry r;
  // All but one of the values are stored as text, so the getters have to do the converting; "0x10"
  // is read with its prefix as 16.
  r.Set("n", "0x10");
  r.Set("d", "1m");
  // A bare number is taken as nanoseconds here, although ParseDuration itself refuses a number
  // such as "1" for its missing unit.
  r.Set("d2", "1500");
  r.Set("f", "2.5");
  r.Set("bad", "x");
  // The two blanks between b and c must not produce an empty item.
  r.Set("list", "a b  c");
  EXPECT_EQ(r.GetInt64("n"), 16);
  EXPECT_EQ(r.GetUint64("n"), 16u);
  EXPECT_EQ(r.GetDuration("d"), std::chrono::minutes(1));
  EXPECT_EQ(r.GetDuration("d2"), std::chrono::nanoseconds(1500));
  EXPECT_EQ(r.GetFloat64("f"), 2.5);
  // The plain getter hides the failure behind 0; only the ...E form on the next line tells it from
  // a real zero.
  EXPECT_EQ(r.GetInt64("bad"), 0);
  EXPECT_TRUE(r.GetInt64E("bad").err);
  EXPECT_EQ(r.GetStringSlice("list"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.GetString("missing"), "");
  EXPECT_FALSE(r.IsSet("missing"));
  r.Set("flag", true);
  EXPECT_EQ(r.GetString("flag"), "true");
  // Sorted, not in the order of the calls, and without "missing": looking a key up does not add
  // it.
  EXPECT_EQ(r.AllKeys(), (std::vector<std::string>{"bad", "d", "d2", "f", "flag", "list", "n"}));
}

}  // namespace
}  // namespace zyx::cli
