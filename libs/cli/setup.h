// The command-line root: global flags, environment variables standing in
// for settings, the configuration file under the home directory, the
// output-format check, and the executor that runs the tree, prints a failed
// command's error and ends the process with its exit code.
//
//   auto exec = cli::PrepareMainCmd(root, "VL", home);
//   exec.Execute();   // exits the process on an error
//
// Before each command: environment variables named prefix+key are copied
// to prefix+"_"+key ("VLHOME" to "VL_HOME"), the registry reads the
// environment under the prefix, the command's flags are bound into the
// registry, "home" is fixed as an explicit setting, "config.{json,toml,
// yaml,yml}" is read from the home directory, else from home/config, and
// "output" must be "text" or "json".
#pragma once

#include <functional>
#include <string>

#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::cli {

inline constexpr char kHomeFlag[] = "home";
inline constexpr char kTraceFlag[] = "trace";
inline constexpr char kOutputFlag[] = "output";
inline constexpr char kEncodingFlag[] = "encoding";

// Appended to "unsupported output format: <value>": the setting and the
// values it allows.
inline constexpr char kOutputFormatHint[] = " (setting \"output\"; allowed: text, json)";

struct Executor {
  CommandPtr command;
  // Ends the process with the code; replaced in tests.
  std::function<void(int)> exit;

  // Runs the tree, then checks that everything written reached standard
  // output and error (CheckOutput: a failed write is the error). On an
  // error prints "ERROR: %v\n" (with "trace" set,
  // "ERROR: %+v\n", which adds a recorded call stack) on the root's error
  // stream and calls `exit` with the error's own exit code, or 1.
  errors::Error Execute();
};

// Adds --home and --trace, the environment initializer and the
// configuration step before the root's persistent pre-run hook.
Executor PrepareBaseCmd(const CommandPtr& cmd, const std::string& env_prefix, const std::string& default_home);
// Adds --encoding/-e and --output/-o and the output check, then
// PrepareBaseCmd. The client's root uses this.
Executor PrepareMainCmd(const CommandPtr& cmd, const std::string& env_prefix, const std::string& default_home);

// One hook calling the given ones in order (absent ones skipped) and
// stopping at the first error.
CmdFunc ConcatCmdFuncs(std::vector<CmdFunc> hooks);

// The steps of the root set-up, each usable alone.
void CopyEnvVars(const std::string& prefix);
void InitEnv(const std::string& prefix);
errors::Error BindFlagsLoadConfig(Command& cmd, const Args& args);
errors::Error ValidateOutput(Command& cmd, const Args& args);

}  // namespace zyx::cli
