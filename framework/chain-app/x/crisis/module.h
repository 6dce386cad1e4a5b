// The crisis module basic: the invariant report on the codec, the genesis
// with the constant fee, the `crisis` transaction group. No queries, no
// REST routes.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::sdk::crisis {

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("crisis") {}

  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  // Decodes with the module codec, then checks the constant fee.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::crisis
