// The distribution module basic: its messages and the proposal on the
// codec, the genesis, `query distribution`, `tx distribution` and the
// routes under /distribution. One implementation for both copies: the
// framework's (the default here, never mounted) and the chain's
// (chain/x/distribution), which differ by their copy tag.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/gov/client/proposal_handler.h"

namespace zyx::sdk::distribution {

class AppModuleBasic : public sdk::types::module::ModuleBasic {
 public:
  explicit AppModuleBasic(types::Copy copy = types::Copy::kFramework) : ModuleBasic("distribution"), copy_(copy) {}

  std::string DefaultGenesis() const override;
  // For the query route "distribution".
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // For the store key "distribution".
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes with the module codec, then checks parameters and fee pool.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;

 private:
  types::Copy copy_;
};

// community-pool-spend for `tx gov submit-proposal` and the REST sub-route
// "community_pool_spend"; built once.
const gov::client::ProposalHandler& ProposalHandler();

}  // namespace zyx::sdk::distribution
