/*
 * Checks the distribution parameters at two levels and links them to the parameter store.
 * GetParamSetPairs gives the store each field's key, address and check, and those checks see one
 * value at a time. Params::ValidateBasic sees the whole set, so it alone can limit the sum of the
 * two rewards. Both levels treat an unset decimal as passing.
 */
#include "framework/chain-app/x/distribution/types/params.h"

#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::distribution::types {

namespace {

using params::subspace::TypeNameOf;

errors::Error WrongParamType(const std::any& v) { return format::Errorf("invalid parameter type: %s", TypeNameOf(v)); }

// The nil test comes first so that an unset decimal is never compared; it counts as neither
// negative nor above one.
bool IsNegative(const Dec& d) { return !d.IsNil() && d.IsNegative(); }
bool IsAboveOne(const Dec& d) { return !d.IsNil() && d.GT(sdk::types::OneDec()); }

errors::Error CheckRate(const std::any& v, const char* negative, const char* too_large) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing, so a wrong type, or
  // an empty any, becomes an ordinary error. The bounds are inclusive: 0 and 1 pass, 1.01 does
  // not.
  const auto* d = std::any_cast<Dec>(&v);
  if (d == nullptr) return WrongParamType(v);
  if (IsNegative(*d)) return format::Errorf(negative, d->String());
  if (IsAboveOne(*d)) return format::Errorf(too_large, d->String());
  return {};
}

}  // namespace

errors::Error ValidateCommunityTax(const std::any& v) {
  return CheckRate(v, "community tax must be positive: %s", "community tax too large: %s");
}
errors::Error ValidateBaseProposerReward(const std::any& v) {
  return CheckRate(v, "base proposer reward must be positive: %s", "base proposer reward too large: %s");
}
errors::Error ValidateBonusProposerReward(const std::any& v) {
  return CheckRate(v, "bonus proposer reward must be positive: %s", "bonus proposer reward too large: %s");
}
errors::Error ValidateWithdrawAddrEnabled(const std::any& v) {
  if (std::any_cast<bool>(&v) == nullptr) return WrongParamType(v);
  return {};
}

Params DefaultParams() {
  Params p;
  // The second argument is the number of decimal places: (2, 2) is 2 / 100 = 0.02. The rewards
  // below are 0.01 and 0.04, a sum of 0.05, well under the limit of one.
  p.CommunityTax = sdk::types::NewDecWithPrec(2, 2);
  p.BaseProposerReward = sdk::types::NewDecWithPrec(1, 2);
  p.BonusProposerReward = sdk::types::NewDecWithPrec(4, 2);
  p.WithdrawAddrEnabled = true;
  return p;
}

params::subspace::KeyTable ParamKeyTable() {
  Params p;
  return params::subspace::NewKeyTable().RegisterParamSet(p);
}

params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  using params::subspace::NewParamSetPair;
  // The pairs point into this object, so they are valid only while it lives and stays in place.
  return {NewParamSetPair(kParamStoreKeyCommunityTax, &CommunityTax, ValidateCommunityTax),
          NewParamSetPair(kParamStoreKeyBaseProposerReward, &BaseProposerReward, ValidateBaseProposerReward),
          NewParamSetPair(kParamStoreKeyBonusProposerReward, &BonusProposerReward, ValidateBonusProposerReward),
          NewParamSetPair(kParamStoreKeyWithdrawAddrEnabled, &WithdrawAddrEnabled, ValidateWithdrawAddrEnabled)};
}

errors::Error Params::ValidateBasic() const {
  if (IsNegative(CommunityTax) || IsAboveOne(CommunityTax)) {
    return format::Errorf("community tax should non-negative and less than one: %s", CommunityTax.String());
  }
  if (IsNegative(BaseProposerReward)) {
    return format::Errorf("base proposer reward should be positive: %s", BaseProposerReward.String());
  }
  if (IsNegative(BonusProposerReward)) {
    return format::Errorf("bonus proposer reward should be positive: %s", BonusProposerReward.String());
  }
  // Rewards of 0.6 and 0.5 each pass their own check, but their sum of 1.1 is refused here. With
  // neither negative, this also caps each one at one. The sum is skipped if either is unset.
  if (!BaseProposerReward.IsNil() && !BonusProposerReward.IsNil()) {
    const Dec sum = BaseProposerReward.Add(BonusProposerReward);
    if (sum.GT(sdk::types::OneDec())) {
      return format::Errorf("sum of base and bonus proposer reward cannot greater than one: %s", sum.String());
    }
  }
  return {};
}

std::string Params::MarshalYAML() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

}  // namespace zyx::sdk::distribution::types

ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::Params)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::Params)
