// The crisis module basic: the invariant report on the codec, the genesis
// with the constant fee, the `crisis` transaction group. No queries, no
// REST routes.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::sdk::crisis {

class AppModuleBasic final : public sdk::types::module::AppModuleBasic {
 public:
  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr&) const override { return nullptr; }
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  std::string Name() const override { return "crisis"; }
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext&, sdk::client::router::Router&) const override {}
  // Decodes with the module codec, then checks the constant fee.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::crisis
