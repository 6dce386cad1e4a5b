/*
 * Forwards the module basic's command, codec and REST calls to the client and types namespaces,
 * and builds the proposal handler through which governance reaches the upgrade command and route.
 * The handler captures no codec or context: its two callbacks receive them from whoever calls it.
 */
#include "framework/chain-app/x/upgrade/module.h"

#include "framework/chain-app/x/upgrade/client/cli/cli.h"
#include "framework/chain-app/x/upgrade/client/rest/rest.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"

namespace zyx::sdk::upgrade {

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr&) const {
  return client::cli::GetTxCmd();
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r);
}

const gov::client::ProposalHandler& ProposalHandler() {
  // Built on the first call, under C++'s thread-safe static initialization; later calls return a
  // reference to the same object.
  static const gov::client::ProposalHandler handler = gov::client::NewProposalHandler(
      [](const gov::client::CodecPtr& cdc) { return client::cli::GetCmdSubmitUpgradeProposal(cdc); },
      [](const gov::client::CLIContext& ctx) { return client::rest::ProposalRESTHandler(ctx); });
  return handler;
}

}  // namespace zyx::sdk::upgrade
