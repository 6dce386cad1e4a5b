/*
 * Builds the default distribution genesis, validates a given one, and renders slash events and
 * reward totals as text. It also holds the single compiled definition of the codecs that genesis.h
 * declares out of line.
 */
#include "framework/chain-app/x/distribution/types/genesis.h"

#include "framework/chain-app/types/text.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::distribution::types {

errors::Error FeePool::ValidateGenesis() const {
  // An empty pool has no negative coin and passes, so the default state validates.
  if (CommunityPool.IsAnyNegative()) {
    return format::Errorf("negative CommunityPool in distribution fee pool, is %s", CommunityPool.String());
  }
  return {};
}

GenesisState DefaultGenesisState() {
  GenesisState g;
  g.Params = DefaultParams();
  // Sets an explicit empty list, so the pool is present and encodes as [].
  g.FeePool.CommunityPool = DecCoins(std::vector<sdk::types::DecCoin>{});
  return g;
}

errors::Error ValidateGenesis(const GenesisState& data) {
  // A parameter error returns at once, so the pool is examined only when the parameters are valid.
  if (auto err = data.Params.ValidateBasic()) return err;
  return data.FeePool.ValidateGenesis();
}

std::string ValidatorSlashEvent::String() const {
  return format::Sprintf("Period:   %d\nFraction: %s", ValidatorPeriod, Fraction.String());
}

std::string ValidatorSlashEvents::String() const {
  std::string out = "Validator Slash Events:\n";
  for (size_t i = 0; i < items.size(); ++i) {
    out += format::Sprintf(
        "  Slash %d:\n    Period:   %d\n    Fraction: %s\n", i, items[i].ValidatorPeriod, items[i].Fraction.String());
  }
  // Cuts the newline after the last entry; an empty list leaves just the heading without its
  // colon's line break.
  return std::string(sdk::types::TrimSpace(out));
}

std::string QueryDelegatorTotalRewardsResponse::String() const {
  std::string out = "Delegator Total Rewards:\n  Rewards:";
  for (const auto& r : Rewards) {
    out += format::Sprintf("  \n\tValidatorAddress: %s\n\tReward: %s", r.ValidatorAddress.String(), r.Reward.String());
  }
  // Prints the stored Total and does not add up the rows.
  out += format::Sprintf("\n  Total: %s\n", Total.String());
  return std::string(sdk::types::TrimSpace(out));
}

}  // namespace zyx::sdk::distribution::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE_JSON(zyx::sdk::distribution::types::GenesisState)
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::FeePool)
ZYX_AMINO_DEFINE_JSON(zyx::sdk::distribution::types::QueryDelegatorTotalRewardsResponse)
