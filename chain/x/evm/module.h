// The EVM module basic: the name "evm", the genesis state (accounts, logs
// and parameters), the message registrations, the REST routes under /evm
// and the "evm" query and transaction groups.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::chain::evm {

inline constexpr const char* kModuleName = "evm";

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  // No accounts, no logs, the default parameters, as ModuleCdc JSON.
  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::chain::evm
