// The punishment module basic: the black-list query command, a placeholder
// REST route and the genesis of black-listed validators. No transactions.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"

namespace zyx::chain::punishment {

using sdk::types::module::CLIContext;
using sdk::types::module::CodecPtr;

// `punishment` with `blackList [valAddress] [height]`.
::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetValidatorInBlackList(const std::string& query_route, const CodecPtr& cdc);
// GET /<store>/fake: 200 with an empty body.
void RegisterRoutes(const CLIContext& ctx, sdk::client::router::Router& r, const std::string& store_name);

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("punishment") {}

  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const CLIContext& ctx, sdk::client::router::Router& r) const override;
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::chain::punishment
