/*
 * Implements the node status command: the run function sets the trust-node option, builds a client
 * context, fetches the status through it and prints it as amino JSON on standard output. The
 * builder below ties the command's flags to that function.
 */
#include <cstdio>
#include <iostream>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::rpc {
namespace {

errors::Error printNodeStatus(cli::Command& /*cmd*/, const cli::Args& /*args*/) {
  // The status needs no proof: never open a light-client verifier for it.
  cli::Config().Set(flags::kFlagTrustNode, true);
  // Must come after the setting above, so that the context is built with it in force.
  auto ctx = context::NewCLIContext();
  auto status = getNodeStatus(ctx);
  if (status.err) return status.err;
  auto out = ctx.Indent ? amino::json::MarshalJSONIndent(codec::Cdc(), status.value, "", "  ")
                        : amino::json::MarshalJSON(codec::Cdc(), status.value);
  if (out.err) return out.err;
  std::cout << out.value << "\n";
  std::cout.flush();
  return {};
}

}  // namespace

cli::CommandPtr StatusCommand() {
  auto cmd = cli::NewCommand({
      .use = "status",
      .short_help = "Query remote node for status",
      .run = printNodeStatus,
  });
  cmd->Flags().StringP(flags::kFlagNode, "n", flags::kDefaultNode, "Node to connect to");
  // Binding lets code that reads the shared configuration see the node given on the command line.
  errors::Must(cli::Config().BindFlag(flags::kFlagNode, cmd->Flags().Lookup(flags::kFlagNode)));
  cmd->Flags().Bool(flags::kFlagIndent, false, "Add indent to JSON response");
  return cmd;
}

}  // namespace zyx::sdk::client::rpc
