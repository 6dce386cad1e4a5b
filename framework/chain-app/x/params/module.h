// The params module basic, and the module's names at its top level.
//
// The module has no genesis, no commands and no routes of its own: its one
// client feature, the parameter-change proposal, reaches the user through
// governance (params/client's ProposalHandler).
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/params/types/errors.h"

namespace zyx::sdk::params {

inline constexpr std::string_view kModuleName = "params";

using types::ErrEmptyChanges;
using types::ErrEmptyKey;
using types::ErrEmptySubspace;
using types::ErrEmptyValue;
using types::ErrSettingParameter;
using types::ErrUnknownSubspace;
using types::ModuleCdc;

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  // No genesis: empty raw JSON.
  std::string DefaultGenesis() const override { return {}; }
  // ParameterChangeProposal under "halden-sdk/ParameterChangeProposal".
  void RegisterCodec(amino::Codec& cdc) const override;
  // Any input passes.
  zyx::errors::Error ValidateGenesis(std::string_view) const override { return {}; }
};

}  // namespace zyx::sdk::params
