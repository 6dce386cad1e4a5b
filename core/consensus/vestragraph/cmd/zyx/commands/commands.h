// The engine's own command tree: `zyx` with version, init, testnet and node.
// The root's pre-run hook loads the node configuration from the registry
// and builds the logger every child uses; `node` runs a node until SIGINT or
// SIGTERM.
//
//   auto exec = cli::PrepareBaseCmd(commands::RootCmd(), "VL", commands::DefaultNodeHome());
//   exec.Execute();
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::cmd::zyx::commands {

// "$HOME/.zyxd", the node home of the whole system.
std::string DefaultNodeHome();

// The tree: root with version, init, testnet and node, in that order. Made
// once per process.
cli::CommandPtr RootCmd();

// The shared configuration and logger (set by the root's pre-run hook).
config::Config& SharedConfig();
log::Logger& SharedLogger();

// DefaultConfig filled from the registry, rooted at "home", the home made
// (config, data, config.toml) and validated: "error in config file: %v".
errors::Result<config::Config> ParseConfig();

// The first SIGINT or SIGTERM logs "Got interrupt, shutting down..." and
// runs onStop in a task of its own; ten more print the signal task's stack
// and the names of every thread, then end the process with "boom".
void TrapSignal(const log::Logger& logger, std::function<void()> onStop);

// The profiling pages on host:port, in the background.
void StartPProf(const std::string& addr, const log::Logger& logger);

cli::CommandPtr InitFilesCmd();
cli::CommandPtr TestnetFilesCmd();
cli::CommandPtr NodeCmd();

// The init command's files under cfg's home: private validator, node key,
// a genesis document of one validator; what exists is kept.
errors::Error initFilesWithConfig(const config::Config& cfg);

// The testnet's RPC listen addresses: "tcp:" + the part after the first ":"
// + ":" + (start + 10 i); an address without ":" is an error.
errors::Result<std::vector<std::string>> genRPCListenAddrs(const std::string& laddr, int start, int count);

// The start address plus i in its last number, modulo 256 without carry;
// nullopt for a text that is not an IPv4 address.
std::optional<std::string> nthIPv4(const std::string& start, int i);

}  // namespace zyx::vestragraph::cmd::zyx::commands
