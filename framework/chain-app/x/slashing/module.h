// The slashing module basic: the unjail message on the codec, the genesis
// (parameters, signing infos, missed blocks), `query slashing`,
// `tx slashing` and the routes under /slashing.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::sdk::slashing {

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("slashing") {}

  std::string DefaultGenesis() const override;
  // For the query route "slashing".
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes with the module codec, then checks the parameters.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::slashing
