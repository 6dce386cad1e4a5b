/*
 * Plugs the slashing types, commands and routes into the application's module interface, each
 * method forwarding to a free function. Genesis text is written and read with ModuleCdc(), while
 * the commands and RegisterCodec work on the codec the caller passes in.
 */
#include "framework/chain-app/x/slashing/module.h"

#include "framework/chain-app/x/slashing/client/cli/cli.h"
#include "framework/chain-app/x/slashing/client/rest/rest.h"
#include "framework/chain-app/x/slashing/types/genesis.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::slashing {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(std::string(types::kQuerierRoute), cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(cdc);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // The decode is an argument, so data is already filled when CheckGenesis can first call the
  // lambda. The lambda holds data by reference and must not be kept beyond this call.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return types::ValidateGenesis(data); });
}

}  // namespace zyx::sdk::slashing
