// The IAM module basic: `query iam subacc`, `tx iam setperm` and
// `tx iam delacc`, the routes under /iam and the (empty) genesis. The main
// account is always the sender: `--from`, or the body's top-level "from".
#pragma once

#include <string>
#include <string_view>

#include "chain/types/perm.h"
#include "framework/chain-app/types/module/module.h"

namespace zyx::chain::iam {

using sdk::types::module::CLIContext;
using sdk::types::module::CodecPtr;

inline constexpr const char* kModuleName = "iam";

::zyx::cli::CommandPtr GetQueryCmd(const std::string& store_key, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdGetAcc(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdSetPerm(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdDelSubAcc(const CodecPtr& cdc);

// POST /<store>/setperm, GET /<store>/subacc/{subaddr}, DELETE /<store>/delacc.
void RegisterRoutes(const CLIContext& ctx, sdk::client::router::Router& r, const std::string& store_name);

// "3,1,3" -> [1,3,3]: each piece a base-10 signed 32-bit number, sorted,
// duplicates kept. The first piece that does not parse is the error.
errors::Result<chain::types::PermValues> ParsePerms(std::string_view text);

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  std::string DefaultGenesis() const override { return "{}"; }
  ::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc) const override { return iam::GetQueryCmd(kModuleName, cdc); }
  ::zyx::cli::CommandPtr GetTxCmd(const CodecPtr& cdc) const override { return iam::GetTxCmd(kModuleName, cdc); }
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const CLIContext& ctx, sdk::client::router::Router& r) const override {
    RegisterRoutes(ctx, r, kModuleName);
  }
  // Every text passes: the module keeps no genesis.
  zyx::errors::Error ValidateGenesis(std::string_view) const override { return {}; }
};

}  // namespace zyx::chain::iam
