// The node configuration from the settings registry as the engine's root
// prepares it: a flag given on the command line, then VL_... variables,
// then config.toml, then the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/config/toml.h"
#include "libs/cli/command.h"
#include "libs/cli/registry.h"
#include "libs/cli/setup.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::cmd::zyx::commands {
namespace {

// One row's input for the three layers above the defaults. Each argument has its own default, so a
// row names layers in the order file, variables, flags and drops those at the end: {} sets
// nothing, and a single string sets only the file.
struct Sources {
  Sources(std::string f = "", std::map<std::string, std::string> e = {}, std::vector<std::string> fl = {})
      : file(std::move(f)), env(std::move(e)), flags(std::move(fl)) {}
  std::string file;                        // config.toml's text ("" for the default file)
  std::map<std::string, std::string> env;  // VL_... variables
  std::vector<std::string> flags;          // the command line
};

// ParseConfig after the registry is set up as `zyx <command>` sets it.
errors::Result<config::Config> Parse(const testsupport::TempDir& dir, const Sources& s) {
  // The registry is one object for the whole process, so it is cleared here and again before
  // returning. Otherwise a value bound for one case would still be found by IsSet in the next.
  cli::Config().Reset();
  const std::string home = dir / "home";
  std::filesystem::remove_all(home);  // each case from a fresh home with the default file
  config::EnsureRoot(home);
  // This relies on EnsureRoot having made the config directory, since an ofstream creates no
  // directories. The text replaces the whole default file, so a key it leaves out falls back to
  // DefaultConfig in ParseConfig.
  if (!s.file.empty()) std::ofstream(home + "/config/config.toml", std::ios::trunc) << s.file;
  for (const auto& [name, value] : s.env) ::setenv(name.c_str(), value.c_str(), 1);
  auto cmd = cli::NewCommand({.use = "node"});
  cmd->Flags().String(cli::kHomeFlag, home, "directory for config and data");
  // The flag is registered with a default that differs from the file values used below. Only with
  // such a default can a case show that an unset flag does not win over the file.
  cmd->Flags().String("log_level", "info", "Log level");
  auto parsed = cmd->Flags().Parse(s.flags);
  // EXPECT is used rather than ASSERT because a fatal assertion needs a function returning void,
  // and this one returns the configuration.
  EXPECT_FALSE(parsed.err) << parsed.err;
  cli::InitEnv("VL");
  auto loaded = cli::BindFlagsLoadConfig(*cmd, {});
  EXPECT_FALSE(loaded) << loaded;
  auto cfg = ParseConfig();
  // The variables must last until ParseConfig has returned, and must go before the next case. A
  // leftover VL_PROXY_APP, for one, would win over the file text of a later row.
  for (const auto& [name, value] : s.env) ::unsetenv(name.c_str());
  cli::Config().Reset();
  return cfg;
}

// Each row sets up to three layers for one key and checks which of them reaches the finished
// Config. Rows on integers, truth values, durations and lists also cover the conversion from a
// variable's text.
TEST(ParseConfig, FlagThenEnvironmentThenFileThenDefault) {
  testsupport::TempDir dir;
  const config::Config def = config::DefaultConfig();
  // `read` turns the one field under test into text, so that fields of different types share a
  // single comparison.
  struct Case {
    const char* name;
    Sources sources;
    std::function<std::string(const config::Config&)> read;
    std::string want;
  } cases[] = {
      {"default", {}, [](const config::Config& c) { return c.ProxyApp; }, def.ProxyApp},
      {"file",
       {"proxy_app = \"tcp://127.0.0.1:7001\"\n"},
       [](const config::Config& c) { return c.ProxyApp; },
       "tcp://127.0.0.1:7001"},
      {"environment over the file",
       {"proxy_app = \"tcp://127.0.0.1:7001\"\n", {{"VL_PROXY_APP", "tcp://127.0.0.1:7002"}}},
       [](const config::Config& c) { return c.ProxyApp; },
       "tcp://127.0.0.1:7002"},
      {"an empty variable is unset",
       {"proxy_app = \"tcp://127.0.0.1:7001\"\n", {{"VL_PROXY_APP", ""}}},
       [](const config::Config& c) { return c.ProxyApp; },
       "tcp://127.0.0.1:7001"},
      {"a key of a table",
       {"[rpc]\nladdr = \"tcp://127.0.0.1:7003\"\n", {{"VL_RPC_LADDR", "tcp://127.0.0.1:7004"}}},
       [](const config::Config& c) { return c.RPC->ListenAddress; },
       "tcp://127.0.0.1:7004"},
      {"the file's other keys stay",
       {"[rpc]\nladdr = \"tcp://127.0.0.1:7003\"\ngrpc_laddr = \"tcp://127.0.0.1:7005\"\n",
        {{"VL_RPC_LADDR", "tcp://127.0.0.1:7004"}}},
       [](const config::Config& c) { return c.RPC->GRPCListenAddress; },
       "tcp://127.0.0.1:7005"},
      {"an integer",
       {"", {{"VL_RPC_GRPC_MAX_OPEN_CONNECTIONS", "7"}}},
       [](const config::Config& c) { return std::to_string(c.RPC->GRPCMaxOpenConnections); },
       "7"},
      {"a truth value",
       {"", {{"VL_TX_INDEX_INDEX_ALL_KEYS", "true"}}},
       [](const config::Config& c) { return std::string(c.TxIndex->IndexAllKeys ? "true" : "false"); },
       "true"},
      {"a duration",
       {"", {{"VL_CONSENSUS_CREATE_EMPTY_EVENTS_INTERVAL", "2s"}}},
       [](const config::Config& c) { return c.Consensus->CreateEmptyEventsInterval.String(); },
       "2s"},
      {"a list",
       {"", {{"VL_RPC_CORS_ALLOWED_ORIGINS", "http://a http://b"}}},
       [](const config::Config& c) {
         std::string out;
         for (const auto& o : c.RPC->CORSAllowedOrigins) out += "[" + o + "]";
         return out;
       },
       "[http://a][http://b]"},
      {"the flag over the environment and the file",
       {"log_level = \"error\"\n", {{"VL_LOG_LEVEL", "debug"}}, {"--log_level", "p2p:info"}},
       [](const config::Config& c) { return c.LogLevel; },
       "p2p:info"},
      {"the flag's default does not hide the file",
       {"log_level = \"error\"\n"},
       [](const config::Config& c) { return c.LogLevel; },
       "error"},
      {"the environment over the file's log level",
       {"log_level = \"error\"\n", {{"VL_LOG_LEVEL", "debug"}}},
       [](const config::Config& c) { return c.LogLevel; },
       "debug"},
  };
  for (const auto& c : cases) {
    auto cfg = Parse(dir, c.sources);
    // This must be fatal for the row: on an error ParseConfig still returns a Config beside it,
    // but one filled only in part.
    ASSERT_FALSE(cfg.err) << c.name << ": " << cfg.err;
    EXPECT_EQ(c.read(cfg.value), c.want) << c.name;
  }
}

// The expected key is the variable without VL_, in lower case and with a dot after the table name:
// VL_P2P_MAX_NUM_INBOUND_PEERS is reported as p2p.max_num_inbound_peers.
TEST(ParseConfig, ValuesThatDoNotConvertAreErrorsNamingTheKey) {
  testsupport::TempDir dir;
  struct Case {
    std::string var, value, want;
  } cases[] = {
      {"VL_RPC_UNSAFE", "maybe", "config key rpc.unsafe: "},
      {"VL_P2P_MAX_NUM_INBOUND_PEERS", "many", "config key p2p.max_num_inbound_peers: "},
      {"VL_RPC_TIMEOUT_BROADCAST_TX_COMMIT", "soon", "config key rpc.timeout_broadcast_tx_commit: "},
      // Converted, then refused by the validation as a file's value is.
      {"VL_RPC_MAX_OPEN_CONNECTIONS", "-1", "error in config file: "},
  };
  for (const auto& c : cases) {
    auto cfg = Parse(dir, {"", {{c.var, c.value}}});
    ASSERT_TRUE(cfg.err) << c.var;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(cfg.err.Text().rfind(c.want, 0), 0u) << c.var << ": " << cfg.err.Text();
  }
}

}  // namespace
}  // namespace zyx::vestragraph::cmd::zyx::commands
