// The upgrade module basic and its governance proposal handler. The module
// is in no module list of the client; its start-up (types::RegisterModule)
// still makes its proposal kinds known to governance.
//
//   auto gov = gov::NewAppModuleBasic({upgrade::ProposalHandler(), ...});
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/gov/client/proposal_handler.h"

namespace zyx::sdk::upgrade {

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic("upgrade") {}

  // Exactly "{}".
  std::string DefaultGenesis() const override { return "{}"; }
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // The empty `upgrade` group.
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Accepts anything, JSON or not.
  zyx::errors::Error ValidateGenesis(std::string_view) const override { return {}; }
};

// software-upgrade for `tx gov submit-proposal` and the REST sub-route
// "upgrade". Built once.
const gov::client::ProposalHandler& ProposalHandler();

}  // namespace zyx::sdk::upgrade
