// The chain mint module basic: `query mint` (params, inflation,
// annual-provisions), the GET routes under /minting and the genesis. No
// transaction commands.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/mint/module.h"

namespace zyx::chain::mint {

using sdk::types::module::CLIContext;
using sdk::types::module::CodecPtr;

// The commands and routes are the framework mint's: the parameter record
// is the same.
using sdk::mint::GetCmdQueryAnnualProvisions;
using sdk::mint::GetCmdQueryInflation;
using sdk::mint::GetCmdQueryParams;
using sdk::mint::GetQueryCmd;
using sdk::mint::RegisterQueryRoutes;

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("mint") {}

  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc) const override { return mint::GetQueryCmd(cdc); }
  void RegisterRESTRoutes(const CLIContext& ctx, sdk::client::router::Router& r) const override {
    RegisterQueryRoutes(ctx, r);
  }
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::chain::mint
