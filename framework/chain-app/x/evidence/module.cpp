/*
 * Connects the evidence module to the client by handing its genesis, codec, command and route
 * duties to the types and client packages. The handlers given at construction add their commands
 * under the submit group, and their REST functions are called when routes are registered.
 */
#include "framework/chain-app/x/evidence/module.h"

#include "framework/chain-app/x/evidence/client/cli/cli.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::evidence {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(types::kQuerierRoute, cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  std::vector<::zyx::cli::CommandPtr> children;
  // A handler with an empty CLIHandler would throw std::bad_function_call here, so each one must
  // supply it.
  for (const auto& h : evidence_handlers_) children.push_back(h.CLIHandler(cdc));
  return client::cli::GetTxCmd(types::kModuleName, cdc, std::move(children));
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  for (const auto& h : evidence_handlers_) (void)h.RESTHandler(ctx);  // where to serve these is not settled
  client::rest::RegisterQueryRoutes(ctx, r);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // The decode is an argument, so it has finished filling data before CheckGenesis starts and can
  // call the lambda.
  return CheckGenesis(amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return data.Validate(); });
}

}  // namespace zyx::sdk::evidence
