/*
 * Connects governance to the application's commands, REST routes, codec and genesis handling. The
 * proposal handlers given at construction are the only state: GetTxCmd and RegisterRESTRoutes each
 * walk them in order, skip those without the matching factory, and hand the results to gov's own
 * command or route builder. Genesis goes through gov's module codec, not the application's.
 */
#include "framework/chain-app/x/gov/module.h"

#include <utility>

#include "framework/chain-app/x/gov/client/cli/query.h"
#include "framework/chain-app/x/gov/client/cli/tx.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "framework/chain-app/x/gov/types/genesis.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::gov {

AppModuleBasic::AppModuleBasic(std::vector<client::ProposalHandler> handlers)
    : ModuleBasic(kModuleName), handlers_(std::move(handlers)) {}

AppModuleBasic NewAppModuleBasic(std::vector<client::ProposalHandler> handlers) {
  return AppModuleBasic(std::move(handlers));
}

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(std::string(kQuerierRoute), cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  std::vector<::zyx::cli::CommandPtr> commands;
  for (const auto& h : handlers_) {
    if (!h.CLIHandler) continue;  // a kind offered over REST only
    // A factory may also return null, and then no sub-command is added for that handler.
    if (auto cmd = h.CLIHandler(cdc)) commands.push_back(std::move(cmd));
  }
  return client::cli::GetTxCmd(std::string(kStoreKey), cdc, commands);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  std::vector<client::rest::ProposalRESTHandler> routes;
  for (const auto& h : handlers_) {
    if (!h.RESTHandler) continue;  // a kind offered on the command line only
    routes.push_back(h.RESTHandler(ctx));
  }
  client::rest::RegisterRoutes(ctx, r, routes);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState state;
  // Decoding is an argument, so it has filled the state before CheckGenesis starts. The validation
  // is passed as a callable, which lets it be held back until the decoding result is known; it
  // refers to the local state and must not outlive this call.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &state), [&] { return types::ValidateGenesis(state); });
}

}  // namespace zyx::sdk::gov
