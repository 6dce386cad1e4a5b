/*
 * Connects the EVM module to the application: its default genesis, genesis checks, commands, codec
 * and REST routes. Most methods pass straight on to the types and client code, adding the module's
 * name where commands and routes need it.
 */
#include "chain/x/evm/module.h"

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/x/evm/client/cli/cli.h"
#include "chain/x/evm/client/rest/rest.h"
#include "chain/x/evm/types/codec.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::evm {

namespace statedb = ::zyx::chain::gateway::ethereum::evm;

std::string AppModuleBasic::DefaultGenesis() const {
  // Registration comes first because the module codec is used to write the state below.
  types::RegisterModuleCodec();
  statedb::GenesisState state;
  state.Params = statedb::DefaultParams();
  return amino::json::MustMarshalJSON(types::ModuleCdc(), state);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::RegisterModuleCodec();
  statedb::GenesisState state;
  // Validation is passed as a callable, so it runs only inside CheckGenesis, after the JSON has
  // been decoded into state; called directly as an argument it could see an empty state.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &state), [&] { return statedb::ValidateGenesis(state); });
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(kModuleName, cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(kModuleName, cdc);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r, kModuleName);
}

}  // namespace zyx::chain::evm
