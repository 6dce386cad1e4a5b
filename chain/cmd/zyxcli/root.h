// The client's command tree: the root and its `query` and `tx` groups.
#pragma once

#include <memory>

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

// The whole tree, built once per process.
cli::CommandPtr RootCmd(const CodecPtr& cdc);

}  // namespace zyx::zyxcli
