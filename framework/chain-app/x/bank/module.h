// The bank module basic: the module's row in the application's module list
// (its two messages on the codec, the genesis {"send_enabled":true}, the
// transfer and balance routes, the `bank` transaction group). No query
// command: the balance route is the module's only query.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::sdk::bank {

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("bank") {}

  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes with the module codec ("failed to unmarshal bank genesis state:
  // ..." for a text that does not decode, the empty text included).
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::bank
