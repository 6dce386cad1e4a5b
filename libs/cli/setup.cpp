/*
 * Prepares a command root and runs it. The Prepare functions add flags and put their own steps
 * ahead of the caller's pre-run hook; on a run the environment is set up first, then flags are
 * bound and the configuration read, then the output format is checked, and the caller's hook
 * follows. The steps pass settings to each other through the registry that Config() returns, so
 * their order matters.
 */
#include "libs/cli/setup.h"

#include <cstdlib>
#include <ostream>
#include <unistd.h>

#include "libs/cli/registry.h"
#include "libs/strings/ascii.h"

extern char** environ;

namespace zyx::cli {

CmdFunc ConcatCmdFuncs(std::vector<CmdFunc> hooks) {
  return [hooks = std::move(hooks)](Command& cmd, const Args& args) -> errors::Error {
    for (const auto& h : hooks) {
      if (!h) continue;
      if (errors::Error err = h(cmd, args)) return err;
    }
    return {};
  };
}

void CopyEnvVars(const std::string& prefix) {
  const std::string p = strings::ToUpperAscii(prefix);
  // Collect first: setenv changes the environment being walked.
  std::vector<std::pair<std::string, std::string>> copies;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    // With prefix "VL", "VLHOME" matches and becomes "VL_HOME"; "VL_HOME" itself is left alone, or
    // it would gain a second underscore.
    if (name.rfind(p, 0) == 0 && name.rfind(p + "_", 0) != 0) {
      copies.emplace_back(p + "_" + name.substr(p.size()), entry.substr(eq + 1));
    }
  }
  // The last argument overwrites, so "VLHOME" wins over an existing "VL_HOME".
  for (const auto& [name, value] : copies) ::setenv(name.c_str(), value.c_str(), 1);
}

void InitEnv(const std::string& prefix) {
  CopyEnvVars(prefix);
  Registry& r = Config();
  if (!prefix.empty()) r.SetEnvPrefix(prefix);
  r.SetEnvKeyReplacer({{".", "_"}, {"-", "_"}});
  r.AutomaticEnv();
}

errors::Error BindFlagsLoadConfig(Command& cmd, const Args&) {
  Registry& r = Config();
  if (errors::Error err = r.BindFlags(cmd.AllFlags())) return err;
  // The home is fixed before the file is read, so the file cannot move it.
  std::string home = r.GetString(kHomeFlag);
  r.Set(kHomeFlag, home);
  r.SetConfigName("config");
  r.SetConfigPaths({home, home + "/config"});
  errors::Error err = r.ReadInConfig();
  // A missing file is accepted; one that cannot be parsed stops the command.
  if (err && !err.Is(ErrConfigFileNotFound())) return err;
  return {};
}

errors::Error ValidateOutput(Command& cmd, const Args&) {
  if (cmd.skip_setting_checks) return {};
  std::string output = Config().GetString(kOutputFlag);
  if (output != "text" && output != "json") {
    return errors::Error::NewWithStack("unsupported output format: " + output + kOutputFormatHint);
  }
  return {};
}

Executor PrepareBaseCmd(const CommandPtr& cmd, const std::string& env_prefix, const std::string& default_home) {
  // Captured by value, because the initializer runs after this function has returned.
  cmd->OnInitialize([env_prefix] { InitEnv(env_prefix); });
  cmd->PersistentFlags().String(kHomeFlag, default_home, "directory for config and data");
  cmd->PersistentFlags().Bool(kTraceFlag, false, "print out full stack trace on errors");
  cmd->persistent_pre_run = ConcatCmdFuncs({BindFlagsLoadConfig, cmd->persistent_pre_run});
  return Executor{cmd, [](int code) { std::exit(code); }};
}

Executor PrepareMainCmd(const CommandPtr& cmd, const std::string& env_prefix, const std::string& default_home) {
  cmd->PersistentFlags().StringP(kEncodingFlag, "e", "hex", "Binary encoding (hex|b64|btc)");
  cmd->PersistentFlags().StringP(kOutputFlag, "o", "text", "Output format (text|json)");
  // PrepareBaseCmd then puts BindFlagsLoadConfig in front of this chain, so the check sees bound
  // flags and file values.
  cmd->persistent_pre_run = ConcatCmdFuncs({ValidateOutput, cmd->persistent_pre_run});
  return PrepareBaseCmd(cmd, env_prefix, default_home);
}

errors::Error Executor::Execute() {
  command->silence_usage = true;
  command->silence_errors = true;
  errors::Error err = command->Execute();
  // Also after a failure: what was written must not hide a lost message.
  if (errors::Error lost = CheckOutput(*command); lost && !err) err = lost;
  if (!err) return {};
  std::ostream& out = command->ErrOrStderr();
  // The trace setting is read from the registry, so an error raised before the flags are bound
  // prints in short form.
  if (Config().GetBool(kTraceFlag)) {
    out << "ERROR: " << err.Verbose() << "\n";
  } else {
    out << "ERROR: " << err.Text() << "\n";
  }
  out.flush();
  // This calls the member, not the C function. A replacement that returns lets the error reach the
  // caller.
  exit(err.ExitCode().value_or(1));
  return err;
}

}  // namespace zyx::cli
