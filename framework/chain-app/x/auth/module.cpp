/*
 * Connects the auth module to the application by forwarding each hook to the auth types,
 * command-line or REST code. The class adds no state here; default genesis and its validation
 * share the module codec, so what one writes the other can read.
 */
#include "framework/chain-app/x/auth/module.h"

#include "framework/chain-app/x/auth/client/cli/query.h"
#include "framework/chain-app/x/auth/client/cli/sign.h"
#include "framework/chain-app/x/auth/client/rest/rest.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::auth {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(cdc);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r, std::string(kStoreKey));
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState state;
  // The decode runs first, as an argument, and fills state. The check is passed as a callable that
  // reads state by reference, so it sees the decoded values when called.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &state), [&] { return types::ValidateGenesis(state); });
}

}  // namespace zyx::sdk::auth
