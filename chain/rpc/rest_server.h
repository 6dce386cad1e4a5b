// `rest-server` of the client: the framework's REST server with the
// Ethereum JSON-RPC endpoint at "/" (POST and OPTIONS), the node status,
// EVM, transaction and module routes, the Ethereum websocket server on
// `--wsaddr` and, with `--savetx`, the local transaction store.
//
//   root->AddCommand(rpc::VelmorServeCmd(cdc));
//
// Start-up failures (a key that cannot be unlocked, a node that does not
// answer, a service that cannot be registered) end the command with their
// error before it listens.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/lcd/rest_server.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/log/logger.h"

namespace zyx::chain::rpc {

inline constexpr char kFlagUnlockKey[] = "unlock-key";
inline constexpr char kFlagRPCAPI[] = "rpc-api";
inline constexpr char kFlagWebsocketAddr[] = "wsaddr";
inline constexpr char kFlagSaveTx[] = "savetx";
// One JSON-RPC batch: the calls in it and the bytes of its answer (0: no cap).
inline constexpr char kFlagBatchRequestLimit[] = "rpc-batch-request-limit";
inline constexpr char kFlagBatchResponseMaxSize[] = "rpc-batch-response-max-size";
// The websocket server forwards every method, signing ones included, so it
// listens on this host unless told otherwise.
inline constexpr char kDefaultWebsocketAddr[] = "tcp://127.0.0.1:8546";
inline constexpr char kUnlockPrompt[] = "Enter password to unlock key for RPC API: ";

using KeyMap = std::map<::zyx::ethereum::Address, chain::crypto::PrivKeySecp256k1>;
using WSClientPtr = std::shared_ptr<vestragraph::rpc::lib::client::WSClient>;
using CLIContext = sdk::client::context::CLIContext;

// One Ethereum service: its namespace, version "1.0", its method table and
// the object that answers them (kept alive with the table).
struct APIDescriptor {
  std::string Namespace;
  std::string Version = "1.0";
  gateway::ethereum::rpc::Service Methods;
  std::shared_ptr<const void> Owner;
};

// The `--rpc-api` text with every blank removed, split at each comma.
std::vector<std::string> SelectedAPIs(std::string_view text);

// "eth" (the eth service, then the filter service), "debug", then one
// service per selected name ("web3", "personal", "net"; others add
// nothing). Fails when the node's status cannot be read.
errors::Result<std::vector<APIDescriptor>> GetAPIs(const CLIContext& ctx, const std::vector<std::string>& selected,
                                                   KeyMap keys, const log::Logger& logger, WSClientPtr ws_client);

// The named key of the home keyring as the chain's Ethereum key; another
// key type is "invalid private key type: %T".
errors::Result<chain::crypto::PrivKeySecp256k1> UnlockKeyFromNameAndPassphrase(const std::string& name,
                                                                               const std::string& passphrase);

// The key map of `--unlock-key`: each non-empty name unlocked in order
// (with the "file" backend its password read from `in` after the prompt).
errors::Result<KeyMap> UnlockKeys(const std::vector<std::string>& names, std::istream& in);

// True for "tcp://127.x.x.x:port", "tcp://[::1]:port", "tcp://localhost:port"
// and unix sockets.
bool IsLoopbackListenAddr(std::string_view addr);

// Ethereum sends need the node's gRPC broadcast service: "" when a ping of
// `client` (at `grpc_node`, the --grpc-node value) answers within `limit`,
// else the warning rest-server prints at start (it starts all the same).
std::string GRPCNodeWarning(const sdk::client::context::GRPCClientPtr& client, const std::string& grpc_node,
                            std::chrono::nanoseconds limit);

// The route callback of the command.
errors::Error RegisterRoutes(sdk::client::lcd::RestServer& rs);

// `rest-server` with --unlock-key, --broadcast-mode/-b, --rpc-api, --wsaddr
// and --savetx added to the framework's flags.
cli::CommandPtr VelmorServeCmd(sdk::client::context::CodecPtr cdc);

}  // namespace zyx::chain::rpc
