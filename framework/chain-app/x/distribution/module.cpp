/*
 * Connects the distribution module to the application by forwarding genesis, codec, command and
 * REST calls to the types and client code. The stored copy_ is passed wherever a codec is built or
 * registered and to the transaction commands and REST routes, so these parts agree on one setting.
 */
#include "framework/chain-app/x/distribution/module.h"

#include "framework/chain-app/x/distribution/client/cli/cli.h"
#include "framework/chain-app/x/distribution/client/rest/rest.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::distribution {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(copy_), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  // Queries are addressed by the querier route, while the transaction commands below are given the
  // store key.
  return client::cli::GetQueryCmd(std::string(types::kQuerierRoute), cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(std::string(types::kStoreKey), cdc, copy_);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc, copy_); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r, std::string(types::kQuerierRoute), copy_);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // Decoding is an argument, so it has finished before CheckGenesis starts. The lambda reads data
  // by reference and therefore must not be kept beyond this call.
  return CheckGenesis(amino::json::UnmarshalJSON(types::ModuleCdc(copy_), genesis, &data), [&] {
    return types::ValidateGenesis(data);
  });
}

const gov::client::ProposalHandler& ProposalHandler() {
  // Built on the first call and shared by later ones, so the returned reference stays valid until
  // the program's static objects are destroyed.
  static const gov::client::ProposalHandler handler = gov::client::NewProposalHandler(
      [](const gov::client::CodecPtr& cdc) { return client::cli::GetCmdSubmitProposal(cdc); },
      [](const gov::client::CLIContext& ctx) { return client::rest::ProposalRESTHandler(ctx); });
  return handler;
}

}  // namespace zyx::sdk::distribution
