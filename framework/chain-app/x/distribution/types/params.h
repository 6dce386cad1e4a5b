// The distribution parameters: store keys, defaults, checks, YAML.
//
//   auto p = DefaultParams();   // 0.02, 0.01, 0.04, true
#pragma once

#include <any>
#include <string>
#include <string_view>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::distribution::types {

using sdk::types::Dec;

inline constexpr std::string_view kDefaultParamspace = "distribution";
inline constexpr std::string_view kParamStoreKeyCommunityTax = "communitytax";
inline constexpr std::string_view kParamStoreKeyBaseProposerReward = "baseproposerreward";
inline constexpr std::string_view kParamStoreKeyBonusProposerReward = "bonusproposerreward";
inline constexpr std::string_view kParamStoreKeyWithdrawAddrEnabled = "withdrawaddrenabled";

struct Params final : params::subspace::ParamSet {
  Dec CommunityTax;
  Dec BaseProposerReward;
  Dec BonusProposerReward;
  bool WithdrawAddrEnabled = false;

  // The four pairs in field order, each with its check.
  params::subspace::ParamSetPairs GetParamSetPairs() override;
  // The YAML text (decimals quoted): what String and the text output print.
  std::string MarshalYAML() const;
  std::string String() const { return MarshalYAML(); }
  // Tax in [0, 1], each reward not negative, their sum at most one.
  errors::Error ValidateBasic() const;

  ZYX_RECORD(Params, "types.Params", ZYX_F(CommunityTax, "community_tax"),
             ZYX_F(BaseProposerReward, "base_proposer_reward"), ZYX_F(BonusProposerReward, "bonus_proposer_reward"),
             ZYX_F(WithdrawAddrEnabled, "withdraw_addr_enabled"))
  ZYX_AMINO_OUT_OF_LINE(Params);
};

Params DefaultParams();
params::subspace::KeyTable ParamKeyTable();

// The parameter store's value checks: "invalid parameter type: %T" for a
// value of another type; negative or above one for the decimals.
errors::Error ValidateCommunityTax(const std::any& v);
errors::Error ValidateBaseProposerReward(const std::any& v);
errors::Error ValidateBonusProposerReward(const std::any& v);
errors::Error ValidateWithdrawAddrEnabled(const std::any& v);

}  // namespace zyx::sdk::distribution::types
