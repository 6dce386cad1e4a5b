// The client's flag sets: the query set every module query command carries,
// the transaction set every transaction command carries, and the REST set of
// `rest-server`. Flags are read through the configuration registry under
// their own names (the command-line root binds every flag of the running
// command before it runs); the few marked below are also bound when the set
// is added. `--gas` is the exception: its parsed value lives in GasFlagVar()
// (gas.h), which the transaction builder reads.
//
//   auto cmds = flags::GetCommands({queryAccount, queryParams});
//   auto txs = flags::PostCommands({sendTx});
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "libs/cli/command.h"

namespace zyx::sdk::client::flags {

// Registry keys and flag names.
inline constexpr char kFlagChainID[] = "chain-id";
inline constexpr char kFlagIndent[] = "indent";
inline constexpr char kFlagTrustNode[] = "trust-node";
inline constexpr char kFlagUseLedger[] = "ledger";
inline constexpr char kFlagNode[] = "node";
inline constexpr char kFlagBackupRpcServer[] = "backup-rpc-server";
inline constexpr char kFlagExternLogsServer[] = "extern-logs-server";
inline constexpr char kFlagGuardNode[] = "guard-node";
inline constexpr char kFlagGrpcNode[] = "grpc-node";
inline constexpr char kFlagHeight[] = "height";
inline constexpr char kFlagFrom[] = "from";
inline constexpr char kFlagAccountNumber[] = "account-number";
inline constexpr char kFlagSequence[] = "sequence";
inline constexpr char kFlagMemo[] = "memo";
inline constexpr char kFlagFees[] = "fees";
inline constexpr char kFlagGasPrices[] = "gas-prices";
inline constexpr char kFlagGasAdjustment[] = "gas-adjustment";
inline constexpr char kFlagBroadcastMode[] = "broadcast-mode";
inline constexpr char kFlagDryRun[] = "dry-run";
inline constexpr char kFlagGenerateOnly[] = "generate-only";
inline constexpr char kFlagSkipConfirmation[] = "yes";
inline constexpr char kFlagKeyringBackend[] = "keyring-backend";
inline constexpr char kFlagGas[] = "gas";
// REST server.
inline constexpr char kFlagListenAddr[] = "laddr";
inline constexpr char kFlagMaxOpenConnections[] = "max-open";
inline constexpr char kFlagRPCReadTimeout[] = "read-timeout";
inline constexpr char kFlagRPCWriteTimeout[] = "write-timeout";
inline constexpr char kFlagUnsafeCORS[] = "unsafe-cors";

// Defaults.
inline constexpr char kDefaultNode[] = "tcp://localhost:26657";
inline constexpr char kDefaultGrpcNode[] = "tcp://localhost:26680";
inline constexpr char kDefaultListenAddr[] = "tcp://localhost:1317";
inline constexpr char kDefaultKeyringBackend[] = "os";
inline constexpr double kDefaultGasAdjustment = 1.0;

// Broadcast modes.
inline constexpr char kBroadcastBlock[] = "block";
inline constexpr char kBroadcastSync[] = "sync";
inline constexpr char kBroadcastAsync[] = "async";

// Keyring backends.
inline constexpr char kKeyringBackendOS[] = "os";
inline constexpr char kKeyringBackendFile[] = "file";
inline constexpr char kKeyringBackendTest[] = "test";

// Defaults of the two Ethereum forwarding endpoints (empty: none).
inline constexpr std::string_view kBackupRpcServer = "";
inline constexpr std::string_view kExtendLogsServer = "";

// Adds the query flag set to each command, binds trust-node, ledger, node,
// guard-node and grpc-node, pins each command's error stream; returns the
// list.
std::vector<cli::CommandPtr> GetCommands(std::vector<cli::CommandPtr> cmds);
// Adds the transaction flag set (trust-node on by default) to each command,
// binds trust-node, ledger, node, guard-node, grpc-node and keyring-backend,
// pins each command's error stream; returns the list.
std::vector<cli::CommandPtr> PostCommands(std::vector<cli::CommandPtr> cmds);
// The query set, then laddr, max-open, read-timeout, write-timeout and
// unsafe-cors (none of them bound here).
cli::CommandPtr RegisterRestServerFlags(cli::CommandPtr cmd);

}  // namespace zyx::sdk::client::flags
