// The client's view of the node itself: the `status` command and the REST
// routes for node information, sync state, blocks and validator sets.
// Blocks and validator sets from a node the context does not trust are
// checked against headers certified by the light client.
//
//   root->AddCommand(rpc::StatusCommand());
//   rpc::RegisterRPCRoutes(server.CliCtx, server.Mux);   // the REST server's routes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/version/version.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::rpc::core::types {
struct ResultStatus;
}  // namespace zyx::vestragraph::rpc::core::types

namespace zyx::sdk::client::rpc {

// This client's version information (version::Info) as the answers carry
// it: the same keys in the same order.
struct ApplicationVersion {
  std::string Name{};
  std::string ServerName{};
  std::string ClientName{};
  std::string Version{};
  std::string GitCommit{};
  std::string ToolchainVersion{};

  static ApplicationVersion From(const version::Info& info);

  ZYX_RECORD(ApplicationVersion, "rpc.ApplicationVersion", ZYX_F(Name, "name"), ZYX_F(ServerName, "server_name"),
             ZYX_F(ClientName, "client_name"), ZYX_F(Version, "version"), ZYX_F(GitCommit, "commit"),
             ZYX_F(ToolchainVersion, "toolchain"))
};

// The answer of "/node_info": the node's information as one object under
// "node_info", and this client's version.
struct NodeInfoResponse {
  vestragraph::p2p::DefaultNodeInfo NodeInfo{};
  rpc::ApplicationVersion ApplicationVersion{};

  ZYX_RECORD(NodeInfoResponse, "rpc.NodeInfoResponse", ZYX_F(NodeInfo, "node_info"),
             ZYX_F(ApplicationVersion, "application_version"))
};

// The answer of "/syncing".
struct SyncingResponse {
  bool Syncing = false;

  ZYX_RECORD(SyncingResponse, "rpc.SyncingResponse", ZYX_F(Syncing, "syncing"))
};

// One validator as the client shows it: bech32 consensus address and key.
struct ValidatorOutput {
  types::ConsAddress Address{};
  std::string PubKey{};
  int64_t ProposerPriority = 0;
  int64_t VotingPower = 0;

  ZYX_RECORD(ValidatorOutput, "rpc.ValidatorOutput", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(ProposerPriority, "proposer_priority"), ZYX_F(VotingPower, "voting_power"))
};

// A validator set (or one page of it) at the height the node reports.
struct ResultValidatorsOutput {
  int64_t BlockHeight = 0;
  std::vector<ValidatorOutput> Validators{};

  // "block height: %d\n", then one aligned block per validator.
  std::string String() const;

  ZYX_RECORD(ResultValidatorsOutput, "rpc.ResultValidatorsOutput", ZYX_F(BlockHeight, "block_height"),
             ZYX_F(Validators, "validators"))
};

// The page size of the full validator-set fetch that checks a set from an
// untrusted node (the node's largest page).
inline constexpr int kValidatorPageSize = 100;
// At most this many pages are fetched for that check.
inline constexpr int kMaxValidatorPages = 1000;

// ------------------------------------------------------------- command

// "status": prints the node's status record as amino JSON (always JSON),
// with its own --node/-n (bound to "node") and --indent; never opens a
// light-client verifier.
cli::CommandPtr StatusCommand();

// ------------------------------------------------------------- routes

// GET "/node_info", "/syncing", "/blocks/latest", "/blocks/{height}",
// "/validatorsets/latest", "/validatorsets/{height}", in this order.
void RegisterRPCRoutes(const context::CLIContext& ctx, router::Router& r);

// Each keeps its own copy of the context; every request works on a fresh
// copy of it.
router::HandlerFunc NodeInfoRequestHandlerFn(context::CLIContext ctx);
router::HandlerFunc NodeSyncingRequestHandlerFn(context::CLIContext ctx);
router::HandlerFunc LatestBlockRequestHandlerFn(context::CLIContext ctx);
router::HandlerFunc BlockRequestHandlerFn(context::CLIContext ctx);
router::HandlerFunc LatestValidatorSetRequestHandlerFn(context::CLIContext ctx);
router::HandlerFunc ValidatorSetRequestHandlerFn(context::CLIContext ctx);

// ------------------------------------------------------------- queries

// The node's latest block height; -1 with the error on any failure.
errors::Result<int64_t> GetChainHeight(const context::CLIContext& ctx);

// The validator set at the height (absent: latest), one page of `limit`.
// From an untrusted node the whole set is fetched in pages of 100 at the
// answer's height, its hash is checked against the certified header's
// ValidatorsHash ("received invalid validatorset"), and the requested page
// is cut from the checked set. A list that cannot form a set is an error.
errors::Result<ResultValidatorsOutput> GetValidators(const context::CLIContext& ctx, std::optional<int64_t> height,
                                                     int page, int limit);

// The node's block answer at the height (absent: latest) as amino JSON of
// the framework codec (indented with the context's Indent); from an
// untrusted node the block is checked against the certified header first.
errors::Result<std::string> getBlock(const context::CLIContext& ctx, std::optional<int64_t> height);

// The node's status.
errors::Result<vestragraph::rpc::core::types::ResultStatus> getNodeStatus(const context::CLIContext& ctx);

// The validator with its key in bech32 under the consensus public-key
// prefix; the key encoding's error otherwise.
errors::Result<ValidatorOutput> bech32ValidatorOutput(const vestragraph::types::Validator& validator);

}  // namespace zyx::sdk::client::rpc
