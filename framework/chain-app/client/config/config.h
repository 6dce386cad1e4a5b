// The `config` command: reads and writes the client configuration file
// "config.toml" in the "config" directory of the client home, which the
// command-line root loads into the configuration registry before every
// command.
//
//   zyxcli config                      prints the file
//   zyxcli config node --get           prints a key, or its default
//   zyxcli config trust-node true      stores a key (file rewritten sorted)
//
// Eight keys are accepted: the texts chain-id, keyring-backend, output,
// node and broadcast-mode, and the booleans trace, indent and trust-node.
// Keys a user put in the file by hand are kept when it is rewritten.
#pragma once

#include <map>
#include <string>

#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::config {

inline constexpr char kFlagGet[] = "get";

// The text keys and the defaults `--get` prints when the file lacks them
// (never written to the file).
const std::map<std::string, std::string>& ConfigDefaults();

// The command, with `--home` defaulting to `default_home`.
cli::CommandPtr ConfigCmd(const std::string& default_home);

// The command's action.
errors::Error RunConfigCmd(cli::Command& cmd, const cli::Args& args);

// Creates home/config (and missing parents) and returns the path of
// home/config/config.toml.
errors::Result<std::string> EnsureConfFile(const std::string& home);

}  // namespace zyx::sdk::client::config
