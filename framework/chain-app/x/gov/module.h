// The governance module basic: gov's place in the application's module
// list (name, codec registrations, default and checked genesis, the REST
// routes under "/gov/", the `gov` query and transaction command groups),
// and the point where other modules plug in their proposal kinds.
//
//   auto params = client::NewProposalHandler(ParamChangeCmd, ParamChangeREST);
//   auto gov = std::make_shared<gov::AppModuleBasic>(gov::NewAppModuleBasic({params, pool_spend}));
//   manager = module::NewBasicManager({gov, ...});
//
// Each proposal handler contributes a `tx gov submit-proposal` sub-command
// and a POST /gov/proposals/<sub-route>, in the order given. Genesis JSON is
// read and written with gov's own codec (types::ModuleCdc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/gov/client/proposal_handler.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::gov {

inline constexpr std::string_view kModuleName = "gov";
// The store key the transaction commands use and the query route.
inline constexpr std::string_view kStoreKey = "gov";
inline constexpr std::string_view kQuerierRoute = "gov";

// What modules with proposal kinds use from governance.
using types::ModuleCdc;
using types::NewMsgSubmitProposal;
using types::RegisterProposalType;
using types::RegisterProposalTypeCodec;
using types::ValidateAbstract;

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  explicit AppModuleBasic(std::vector<client::ProposalHandler> handlers = {});

  const std::vector<client::ProposalHandler>& ProposalHandlers() const { return handlers_; }

  // DefaultGenesisState in ModuleCdc's compact JSON (fatal when it cannot
  // be encoded).
  std::string DefaultGenesis() const override;
  // `query gov` on the query route "gov".
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // `tx gov` for the store "gov", with each handler's command under
  // `submit-proposal`.
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // The Content interface, the three messages and the text proposal.
  void RegisterCodec(amino::Codec& cdc) const override;
  // The query routes, each handler's sub-route, then the text proposal,
  // deposit and vote routes.
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes the genesis with ModuleCdc ("failed to unmarshal gov genesis
  // state: %v", wrapping the decoder's error), then types::ValidateGenesis.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;

 private:
  std::vector<client::ProposalHandler> handlers_;
};

// A module basic keeping the handlers in the order given.
AppModuleBasic NewAppModuleBasic(std::vector<client::ProposalHandler> handlers = {});

}  // namespace zyx::sdk::gov
