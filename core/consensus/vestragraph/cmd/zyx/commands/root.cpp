#include <cstdlib>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/config/toml.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/cli/flags/log_level.h"
#include "libs/cli/registry.h"
#include "libs/cli/setup.h"
#include "libs/format/format.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"

namespace zyx::vestragraph::cmd::zyx::commands {

std::string DefaultNodeHome() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.zyxd";
}

config::Config& SharedConfig() {
  static config::Config cfg = config::DefaultConfig();
  return cfg;
}

log::Logger& SharedLogger() {
  static log::Logger logger = log::NewCVLogger(log::NewSyncWriter(log::Stdout()));
  return logger;
}

errors::Result<config::Config> ParseConfig() {
  auto& reg = cli::Config();
  config::Config cfg = config::DefaultConfig();
  // The registry found the file; its reader checks every key's type and
  // fills the record first (its errors name the key and the type wanted).
  const std::string used = reg.ConfigFileUsed();
  if (!used.empty() && used.size() > 5 && used.substr(used.size() - 5) == ".toml") {
    if (auto err = config::ReadConfigFile(used, cfg)) return {cfg, err};
  }
  // Then every key through the registry, so a flag given on the command
  // line, then a VL_... variable ("rpc.laddr" is VL_RPC_LADDR) win over the
  // file; a key nothing sets keeps the file's value or the default.
  auto fromRegistry = [&reg](const std::string& key) -> std::optional<cli::Setting> {
    if (!reg.IsSet(key)) return std::nullopt;
    return reg.Get(key);
  };
  if (auto err = config::ApplySettings(fromRegistry, cfg)) return {cfg, err};
  const std::string home = reg.GetString(cli::kHomeFlag);
  cfg.SetRoot(home);
  config::EnsureRoot(home);
  if (auto err = cfg.ValidateBasic())
    return {cfg, errors::Error::New(format::Sprintf("error in config file: %v", err))};
  return cfg;
}

namespace {

errors::Error preRun(cli::Command& cmd, const cli::Args&) {
  if (cmd.Name() == "version") return {};
  auto cfg = ParseConfig();
  if (cfg.err) return cfg.err;
  SharedConfig() = cfg.value;
  log::Logger logger = SharedLogger();
  if (cfg.value.LogFormat == "json") logger = log::NewCVJSONLogger(log::NewSyncWriter(log::Stdout()));
  auto filtered = cli::flags::ParseLogLevel(cfg.value.LogLevel, logger, "error");
  if (filtered.err) return filtered.err;
  logger = filtered.value;
  if (cli::Config().GetBool(cli::kTraceFlag)) logger = log::NewTracingLogger(logger);
  SharedLogger() = logger.With({"module", "main"});
  return {};
}

}  // namespace

cli::CommandPtr RootCmd() {
  static const cli::CommandPtr root = [] {
    auto r = cli::NewCommand({
        .use = "zyx",
        .short_help = "zyx is a Leading High-Performance (VestraGraph Consensus) Ledger",
        .long_help = "zyx is a Leading High-Performance (VestraGraph Consensus) Ledger",
        .persistent_pre_run = preRun,
    });
    r->PersistentFlags().String("log_level", config::DefaultConfig().LogLevel, "Log level");
    r->AddCommand(version::VersionCmd());
    r->AddCommand(InitFilesCmd());
    r->AddCommand(TestnetFilesCmd());
    r->AddCommand(NodeCmd());
    return r;
  }();
  return root;
}

}  // namespace zyx::vestragraph::cmd::zyx::commands
