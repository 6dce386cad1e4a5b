// The distribution genesis state, its records, the query request and
// answer records, and their text forms. The text of ValidatorSlashEvents is
// returned to Ethereum callers by the EVM's distribution contract, so it is
// fixed to the character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/x/distribution/types/params.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::distribution::types {

using sdk::types::AccAddress;
using sdk::types::ConsAddress;
using sdk::types::DecCoins;
using sdk::types::ValAddress;

struct FeePool {
  // Decimal coins, so fractions of a coin can stay in the pool. It may be empty but not negative,
  // which holds only once ValidateGenesis has been called; building the record checks nothing.
  DecCoins CommunityPool;
  // "negative CommunityPool in distribution fee pool, is %v" for a negative coin.
  errors::Error ValidateGenesis() const;
  // The codec is only declared here. It needs its matching ZYX_AMINO_DEFINE line in genesis.cpp,
  // or the program does not link.
  ZYX_RECORD(FeePool, "types.FeePool", ZYX_F(CommunityPool, "community_pool"))
  ZYX_AMINO_OUT_OF_LINE(FeePool);
};

struct DelegatorWithdrawInfo {
  AccAddress DelegatorAddress;
  AccAddress WithdrawAddress;
  // Amino's binary form numbers fields by position, so adding a field in the middle or swapping
  // two changes the encoded bytes. The quoted name is the JSON key. Both points hold for the other
  // records here.
  ZYX_RECORD(DelegatorWithdrawInfo, "types.DelegatorWithdrawInfo", ZYX_F(DelegatorAddress, "delegator_address"),
             ZYX_F(WithdrawAddress, "withdraw_address"))
};

// The genesis holds plain lists without keys, so each record carries the address of the validator
// that its value belongs to.
struct ValidatorOutstandingRewardsRecord {
  ValAddress ValidatorAddress;
  DecCoins OutstandingRewards;
  ZYX_RECORD(ValidatorOutstandingRewardsRecord, "types.ValidatorOutstandingRewardsRecord",
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(OutstandingRewards, "outstanding_rewards"))
};

struct ValidatorAccumulatedCommissionRecord {
  ValAddress ValidatorAddress;
  DecCoins Accumulated;
  ZYX_RECORD(ValidatorAccumulatedCommissionRecord, "types.ValidatorAccumulatedCommissionRecord",
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Accumulated, "accumulated"))
};

struct ValidatorHistoricalRewards {
  DecCoins CumulativeRewardRatio;
  // Sixteen bits wide: it counts to 65535, and one more would wrap round to 0.
  uint16_t ReferenceCount = 0;
  ZYX_RECORD(ValidatorHistoricalRewards, "types.ValidatorHistoricalRewards",
             ZYX_F(CumulativeRewardRatio, "cumulative_reward_ratio"), ZYX_F(ReferenceCount, "reference_count"))
};

// Validator and period together identify an entry, so one validator can appear several times with
// different periods. The period stands beside the rewards here, not inside them.
struct ValidatorHistoricalRewardsRecord {
  ValAddress ValidatorAddress;
  uint64_t Period = 0;
  ValidatorHistoricalRewards Rewards;
  ZYX_RECORD(ValidatorHistoricalRewardsRecord, "types.ValidatorHistoricalRewardsRecord",
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Period, "period"), ZYX_F(Rewards, "rewards"))
};

// Unlike the historical rewards, this value contains its own period, so its record needs only the
// validator address.
struct ValidatorCurrentRewards {
  DecCoins Rewards;
  uint64_t Period = 0;
  ZYX_RECORD(ValidatorCurrentRewards, "types.ValidatorCurrentRewards", ZYX_F(Rewards, "rewards"),
             ZYX_F(Period, "period"))
};

struct ValidatorCurrentRewardsRecord {
  ValAddress ValidatorAddress;
  // The key repeats when nested: in JSON this reads "rewards":{"rewards":[],"period":"0"}.
  ValidatorCurrentRewards Rewards;
  ZYX_RECORD(ValidatorCurrentRewardsRecord, "types.ValidatorCurrentRewardsRecord",
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Rewards, "rewards"))
};

struct DelegatorStartingInfo {
  uint64_t PreviousPeriod = 0;
  Dec Stake;
  // Written as "creation_height" in JSON, not as "height". Changing that key would keep existing
  // genesis files from loading this value.
  uint64_t Height = 0;
  ZYX_RECORD(DelegatorStartingInfo, "types.DelegatorStartingInfo", ZYX_F(PreviousPeriod, "previous_period"),
             ZYX_F(Stake, "stake"), ZYX_F(Height, "creation_height"))
};

// Delegator and validator together identify the entry. The two address types differ, so swapped
// arguments do not go unnoticed as two plain byte strings would.
struct DelegatorStartingInfoRecord {
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  DelegatorStartingInfo StartingInfo;
  ZYX_RECORD(DelegatorStartingInfoRecord, "types.DelegatorStartingInfoRecord",
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(StartingInfo, "starting_info"))
};

// Period 3 with fraction 0.01 prints as "Period:   3" and "Fraction: 0.010000000000000000", since
// the decimal type shows 18 places.
struct ValidatorSlashEvent {
  uint64_t ValidatorPeriod = 0;
  Dec Fraction;
  // "Period:   %d\nFraction: %s"
  std::string String() const;
  ZYX_RECORD(ValidatorSlashEvent, "types.ValidatorSlashEvent", ZYX_F(ValidatorPeriod, "validator_period"),
             ZYX_F(Fraction, "fraction"))
};

// Period is a field of its own beside the ValidatorPeriod inside Event, and the two have separate
// JSON keys. The event itself is stored under "validator_slash_event".
struct ValidatorSlashEventRecord {
  ValAddress ValidatorAddress;
  uint64_t Height = 0;
  uint64_t Period = 0;
  ValidatorSlashEvent Event;
  ZYX_RECORD(ValidatorSlashEventRecord, "types.ValidatorSlashEventRecord", ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(Height, "height"), ZYX_F(Period, "period"), ZYX_F(Event, "validator_slash_event"))
};

// A list of slash events; JSON: the plain list.
struct ValidatorSlashEvents {
  // Order matters: String numbers the entries by their position, starting at 0.
  std::vector<ValidatorSlashEvent> items;
  // "Validator Slash Events:\n  Slash 0:\n    Period:   3\n    Fraction: ..." trimmed.
  std::string String() const;
  ZYX_NEWTYPE(ValidatorSlashEvents, "types.ValidatorSlashEvents", &ValidatorSlashEvents::items);
};

struct GenesisState {
  // The types:: qualifier is needed here and on the next line, because each member has the same
  // name as its type.
  types::Params Params;
  types::FeePool FeePool;
  std::vector<DelegatorWithdrawInfo> DelegatorWithdrawInfos;
  // A consensus address, unlike the operator addresses in the lists below. Unset, it is written as
  // an empty string.
  ConsAddress PreviousProposer;
  std::vector<ValidatorOutstandingRewardsRecord> OutstandingRewards;
  std::vector<ValidatorAccumulatedCommissionRecord> ValidatorAccumulatedCommissions;
  std::vector<ValidatorHistoricalRewardsRecord> ValidatorHistoricalRewards;
  std::vector<ValidatorCurrentRewardsRecord> ValidatorCurrentRewards;
  std::vector<DelegatorStartingInfoRecord> DelegatorStartingInfos;
  // A list of full records with validator, height and period, not the ValidatorSlashEvents type
  // above, whose name this member hides inside the struct.
  std::vector<ValidatorSlashEventRecord> ValidatorSlashEvents;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(Params, "params"), ZYX_F(FeePool, "fee_pool"),
             ZYX_F(DelegatorWithdrawInfos, "delegator_withdraw_infos"), ZYX_F(PreviousProposer, "previous_proposer"),
             ZYX_F(OutstandingRewards, "outstanding_rewards"),
             ZYX_F(ValidatorAccumulatedCommissions, "validator_accumulated_commissions"),
             ZYX_F(ValidatorHistoricalRewards, "validator_historical_rewards"),
             ZYX_F(ValidatorCurrentRewards, "validator_current_rewards"),
             ZYX_F(DelegatorStartingInfos, "delegator_starting_infos"),
             ZYX_F(ValidatorSlashEvents, "validator_slash_events"))
  ZYX_AMINO_OUT_OF_LINE(GenesisState);
};

// Default parameters, an empty (present) community pool, every list empty.
GenesisState DefaultGenesisState();
// The parameters' ValidateBasic, then the fee pool's check.
errors::Error ValidateGenesis(const GenesisState& data);

// ---------------------------------------------------------------- queries
struct QueryValidatorOutstandingRewardsParams {
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryValidatorOutstandingRewardsParams, "types.QueryValidatorOutstandingRewardsParams",
             ZYX_F(ValidatorAddress, "validator_address"))
};

// Encodes to the same JSON as the outstanding rewards request, so only the query path tells the
// two apart.
struct QueryValidatorCommissionParams {
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryValidatorCommissionParams, "types.QueryValidatorCommissionParams",
             ZYX_F(ValidatorAddress, "validator_address"))
};

struct QueryValidatorSlashesParams {
  ValAddress ValidatorAddress;
  // Both heights are unsigned and written as JSON strings. The record sets no order between them:
  // a start of 18446744073709551615 with an end of 7 encodes without complaint.
  uint64_t StartingHeight = 0;
  uint64_t EndingHeight = 0;
  ZYX_RECORD(QueryValidatorSlashesParams, "types.QueryValidatorSlashesParams",
             ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(StartingHeight, "starting_height"),
             ZYX_F(EndingHeight, "ending_height"))
};

struct QueryDelegationRewardsParams {
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryDelegationRewardsParams, "types.QueryDelegationRewardsParams",
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"))
};

// Same JSON shape as the withdraw address request that follows; again the path decides what is
// being asked.
struct QueryDelegatorParams {
  AccAddress DelegatorAddress;
  ZYX_RECORD(QueryDelegatorParams, "types.QueryDelegatorParams", ZYX_F(DelegatorAddress, "delegator_address"))
};

struct QueryDelegatorWithdrawAddrParams {
  AccAddress DelegatorAddress;
  ZYX_RECORD(QueryDelegatorWithdrawAddrParams, "types.QueryDelegatorWithdrawAddrParams",
             ZYX_F(DelegatorAddress, "delegator_address"))
};

// One row of the response below: the reward from a single validator.
struct DelegationDelegatorReward {
  ValAddress ValidatorAddress;
  DecCoins Reward;
  ZYX_RECORD(DelegationDelegatorReward, "types.DelegationDelegatorReward", ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(Reward, "reward"))
};

struct QueryDelegatorTotalRewardsResponse {
  std::vector<DelegationDelegatorReward> Rewards;
  // Carried separately from the rows. Nothing in this record ties it to their sum, so whoever
  // fills in the response has to set both.
  DecCoins Total;
  // "Delegator Total Rewards:\n  Rewards:..." trimmed.
  std::string String() const;
  ZYX_RECORD(QueryDelegatorTotalRewardsResponse, "types.QueryDelegatorTotalRewardsResponse", ZYX_F(Rewards, "rewards"),
             ZYX_F(Total, "total"))
  ZYX_AMINO_OUT_OF_LINE(QueryDelegatorTotalRewardsResponse);
};

}  // namespace zyx::sdk::distribution::types
