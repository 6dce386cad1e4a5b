// The mint module's client: `query mint` (params, inflation,
// annual-provisions) and the GET routes under /minting, which the chain's
// mint shares, and the framework mint's module basic (its own genesis). No
// transaction commands.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/mint/types/minter.h"

namespace zyx::sdk::mint {

using sdk::types::module::CLIContext;
using sdk::types::module::CodecPtr;

// The module's values and genesis operations at its top level.
using types::DefaultGenesisState;
using types::kMinterKey;
using types::ModuleCdc;
using types::ValidateGenesis;

::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryParams(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryInflation(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryAnnualProvisions(const CodecPtr& cdc);
// GET /minting/parameters, /minting/inflation, /minting/annual-provisions.
void RegisterQueryRoutes(const CLIContext& ctx, sdk::client::router::Router& r);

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

}  // namespace zyx::sdk::mint
