// The supply module basic: module accounts and the supply record on the
// codec, the genesis {"supply":[]}, `query supply total` and the two GET
// routes under /supply/total. No transaction commands.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::sdk::supply {

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("supply") {}

  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes with the module codec, then checks the supply's coin list
  // ("invalid total supply: %s").
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::supply
