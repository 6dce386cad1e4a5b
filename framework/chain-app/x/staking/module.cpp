/*
 * Plugs staking's client half into the application: the AppModuleBasic methods hand their
 * arguments on to the codec, command, route and create-validator functions, and genesis JSON is
 * written and read with the module codec. Checking a genesis runs in two stages: the text is
 * decoded into a local state, then the free ValidateGenesis judges the validators and, once they
 * pass, the parameters. The class keeps no state of its own here, so its methods need no
 * particular call order.
 */
#include "framework/chain-app/x/staking/module.h"

#include <set>
#include <vector>

#include "framework/chain-app/x/staking/client/cli/query.h"
#include "framework/chain-app/x/staking/client/rest/rest.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::staking {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetQueryCmd(std::string(kQuerierRoute), cdc);
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(std::string(kStoreKey), cdc);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                                        sdk::client::router::Router& r) const {
  client::rest::RegisterRoutes(ctx, r);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // The decode is an argument, so it has run before CheckGenesis can call the lambda, which reads
  // the filled `data` by reference. The `staking::` qualifier is needed: the bare name would find
  // this member instead of the free function.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return staking::ValidateGenesis(data); });
}

client::cli::CreateValidatorHelpers AppModuleBasic::CreateValidatorMsgHelpers(const std::string& default_ip) const {
  return client::cli::CreateValidatorMsgHelpers(default_ip);
}

zyx::errors::Error AppModuleBasic::PrepareFlagsForTxCreateValidator(
    const ::zyx::vestragraph::config::Config& config, const std::string& node_id, const std::string& chain_id,
    const ::zyx::crypto::PubKeyPtr& consensus_key) const {
  return client::cli::PrepareFlagsForTxCreateValidator(config, node_id, chain_id, consensus_key);
}

zyx::errors::Result<client::cli::CreateValidatorBuild> AppModuleBasic::BuildCreateValidatorMsg(
    const client::cli::CLIContext& ctx, const client::cli::TxBuilder& txb) const {
  return client::cli::BuildCreateValidatorMsg(ctx, txb);
}

namespace {

// The key's bytes identify a validator; a record without a key (only
// possible when built in code) counts as the empty key.
std::vector<uint8_t> KeyBytes(const types::Validator& v) {
  if (!v.ConsPubKey) return {};
  return v.ConsPubKey->Bytes();
}

// One pass that stops at the first failure, so list order decides which validator is reported.
// With keys 1, 2, 1 the third entry fails. An empty list passes.
zyx::errors::Error ValidateGenesisStateValidators(const types::Validators& validators) {
  std::set<std::vector<uint8_t>> seen;
  for (const auto& val : validators.items) {
    auto key = KeyBytes(val);
    // Tested before status and shares, so a repeated key is reported even if the record has other
    // faults. Two records without a key collide here, since both give the empty key.
    if (seen.contains(key)) {
      return format::Errorf(
          "duplicate validator in genesis state: moniker %v, address %v", val.Description.Moniker, val.ConsAddress());
    }
    if (val.Jailed && val.IsBonded()) {
      return format::Errorf("validator is bonded and jailed in genesis state: moniker %v, address %v",
                            val.Description.Moniker, val.ConsAddress());
    }
    // Zero shares are accepted for the unbonding status alone: unbonding with 0 passes, while
    // unbonded or bonded with 0 fails.
    if (val.DelegatorShares.IsZero() && !val.IsUnbonding()) {
      return format::Errorf(
          "bonded/unbonded genesis validator cannot have zero delegator shares, validator: %v", val.String());
    }
    // Last use of `key`, which is moved from here.
    seen.insert(std::move(key));
  }
  return {};
}

}  // namespace

zyx::errors::Error ValidateGenesis(const types::GenesisState& data) {
  // An absent validator list is no error; the parameters alone then decide.
  if (data.Validators) {
    if (auto err = ValidateGenesisStateValidators(*data.Validators)) return err;
  }
  return data.Params.Validate();
}

}  // namespace zyx::sdk::staking
