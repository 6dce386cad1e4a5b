// The staking module basic: the one value through which the application
// plugs the client half of staking in (name, codec registrations, default
// and checked genesis, REST routes, query and transaction commands).
//
//   auto staking = std::make_shared<staking::AppModuleBasic>();
//   manager = module::NewBasicManager({..., staking, ...});
//   if (auto err = staking->ValidateGenesis(raw)) ...;
//
// Genesis JSON is read and written with the staking module codec
// (types::ModuleCdc), not with the application codec.
#pragma once

#include <string>
#include <string_view>

#include "core/consensus/vestragraph/config/config.h"
#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/staking/client/cli/tx.h"
#include "framework/chain-app/x/staking/types/genesis.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::staking {

inline constexpr std::string_view kModuleName = "staking";
inline constexpr std::string_view kStoreKey = "staking";
inline constexpr std::string_view kQuerierRoute = "staking";

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  // The default genesis state in the module codec's JSON (fatal when it
  // cannot be encoded).
  std::string DefaultGenesis() const override;
  // `query staking`, built for the query route "staking".
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // `tx staking`, built for the store key "staking".
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // The five staking messages.
  void RegisterCodec(amino::Codec& cdc) const override;
  // The query routes, then the transaction routes.
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes the genesis and checks it (ValidateGenesis below).
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;

  // The genesis tools' create-validator helpers, unchanged from the
  // transaction commands.
  client::cli::CreateValidatorHelpers CreateValidatorMsgHelpers(const std::string& default_ip) const;
  zyx::errors::Error PrepareFlagsForTxCreateValidator(const ::zyx::vestragraph::config::Config& config,
                                                      const std::string& node_id, const std::string& chain_id,
                                                      const ::zyx::crypto::PubKeyPtr& consensus_key) const;
  zyx::errors::Result<client::cli::CreateValidatorBuild> BuildCreateValidatorMsg(
      const client::cli::CLIContext& ctx, const client::cli::TxBuilder& txb) const;
};

// The check of a decoded staking genesis: the validators in order (a
// consensus key seen before, a jailed bonded validator, zero delegator
// shares outside the unbonding status; the first failure), then the
// parameters. Nothing else is read.
zyx::errors::Error ValidateGenesis(const types::GenesisState& data);

}  // namespace zyx::sdk::staking
