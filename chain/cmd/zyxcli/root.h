// The client's command tree: the root and its `query` and `tx` groups.
#pragma once

#include <memory>
#include <string>

#include "libs/amino/amino.h"
#include "libs/cli/command.h"

namespace zyx::zyxcli {

using CodecPtr = std::shared_ptr<const amino::Codec>;

// `query` (alias `q`): account, txs and tx, then every module's query group.
cli::CommandPtr QueryCmd(const CodecPtr& cdc);
// `tx`: sign, multisign, broadcast, encode and decode, then every module's
// transaction group except "auth" and "bank", whose commands sit directly
// under `tx`.
cli::CommandPtr TxCmd(const CodecPtr& cdc);
// Settings (environment or configuration file, as "10s" or "500ms") for
// the node calls of every command: the connect time-out and the limit on a
// whole call. Defaults 10s and 60s.
inline constexpr char kNodeConnectTimeoutKey[] = "node-connect-timeout";
inline constexpr char kNodeTimeoutKey[] = "node-timeout";
// The root's pre-run step: applies those settings to the process's clients.
errors::Error ApplyNodeTimeouts(cli::Command& cmd, const cli::Args& args);

// The root's own pre-run step, after the command-line root's: reads
// "config/config.toml" under the home into the registry when it exists (a
// file that does not read stops the command), then binds the root's
// "chain-id", "encoding" and "output" flags to the registry.
errors::Error InitConfig(cli::Command& cmd, const cli::Args& args);

// `keys`: the framework's key commands, with an `add` whose keys are all
// Ethereum-style, and `unsafe-export-eth-key`.
cli::CommandPtr KeyCommands();

// The release values `version` prints.
struct VersionValues {
  std::string version, build_time, git_branch, commit_sha1, toolchain;
};
// The values this binary was built with.
VersionValues BuildVersionValues();
// `version`: five lines of a label, a tab and a value.
cli::CommandPtr VersionCmd(const VersionValues& values = BuildVersionValues());

// `cron`: the group of the validator watcher.
cli::CommandPtr CronCommands(const CodecPtr& cdc);

// The whole tree, built once per process: status, config, query, tx,
// rest-server, keys, a separator, version, cron and the hidden completion.
cli::CommandPtr RootCmd(const CodecPtr& cdc);

}  // namespace zyx::zyxcli
