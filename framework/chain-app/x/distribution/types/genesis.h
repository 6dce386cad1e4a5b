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

namespace zyx::sdk::distribution::types {

using sdk::types::AccAddress;
using sdk::types::ConsAddress;
using sdk::types::DecCoins;
using sdk::types::ValAddress;

struct FeePool {
  DecCoins CommunityPool;
  // "negative CommunityPool in distribution fee pool, is %v" for a negative coin.
  errors::Error ValidateGenesis() const;
  ZYX_RECORD(FeePool, "types.FeePool", F(&FeePool::CommunityPool, "CommunityPool", "community_pool"))
};

struct DelegatorWithdrawInfo {
  AccAddress DelegatorAddress;
  AccAddress WithdrawAddress;
  ZYX_RECORD(DelegatorWithdrawInfo, "types.DelegatorWithdrawInfo",
             F(&DelegatorWithdrawInfo::DelegatorAddress, "DelegatorAddress", "delegator_address"),
             F(&DelegatorWithdrawInfo::WithdrawAddress, "WithdrawAddress", "withdraw_address"))
};

struct ValidatorOutstandingRewardsRecord {
  ValAddress ValidatorAddress;
  DecCoins OutstandingRewards;
  ZYX_RECORD(ValidatorOutstandingRewardsRecord, "types.ValidatorOutstandingRewardsRecord",
             F(&ValidatorOutstandingRewardsRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&ValidatorOutstandingRewardsRecord::OutstandingRewards, "OutstandingRewards", "outstanding_rewards"))
};

struct ValidatorAccumulatedCommissionRecord {
  ValAddress ValidatorAddress;
  DecCoins Accumulated;
  ZYX_RECORD(ValidatorAccumulatedCommissionRecord, "types.ValidatorAccumulatedCommissionRecord",
             F(&ValidatorAccumulatedCommissionRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&ValidatorAccumulatedCommissionRecord::Accumulated, "Accumulated", "accumulated"))
};

struct ValidatorHistoricalRewards {
  DecCoins CumulativeRewardRatio;
  uint16_t ReferenceCount = 0;
  ZYX_RECORD(ValidatorHistoricalRewards, "types.ValidatorHistoricalRewards",
             F(&ValidatorHistoricalRewards::CumulativeRewardRatio, "CumulativeRewardRatio", "cumulative_reward_ratio"),
             F(&ValidatorHistoricalRewards::ReferenceCount, "ReferenceCount", "reference_count"))
};

struct ValidatorHistoricalRewardsRecord {
  ValAddress ValidatorAddress;
  uint64_t Period = 0;
  ValidatorHistoricalRewards Rewards;
  ZYX_RECORD(ValidatorHistoricalRewardsRecord, "types.ValidatorHistoricalRewardsRecord",
             F(&ValidatorHistoricalRewardsRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&ValidatorHistoricalRewardsRecord::Period, "Period", "period"),
             F(&ValidatorHistoricalRewardsRecord::Rewards, "Rewards", "rewards"))
};

struct ValidatorCurrentRewards {
  DecCoins Rewards;
  uint64_t Period = 0;
  ZYX_RECORD(ValidatorCurrentRewards, "types.ValidatorCurrentRewards",
             F(&ValidatorCurrentRewards::Rewards, "Rewards", "rewards"),
             F(&ValidatorCurrentRewards::Period, "Period", "period"))
};

struct ValidatorCurrentRewardsRecord {
  ValAddress ValidatorAddress;
  ValidatorCurrentRewards Rewards;
  ZYX_RECORD(ValidatorCurrentRewardsRecord, "types.ValidatorCurrentRewardsRecord",
             F(&ValidatorCurrentRewardsRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&ValidatorCurrentRewardsRecord::Rewards, "Rewards", "rewards"))
};

struct DelegatorStartingInfo {
  uint64_t PreviousPeriod = 0;
  Dec Stake;
  uint64_t Height = 0;
  ZYX_RECORD(DelegatorStartingInfo, "types.DelegatorStartingInfo",
             F(&DelegatorStartingInfo::PreviousPeriod, "PreviousPeriod", "previous_period"),
             F(&DelegatorStartingInfo::Stake, "Stake", "stake"),
             F(&DelegatorStartingInfo::Height, "Height", "creation_height"))
};

struct DelegatorStartingInfoRecord {
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  DelegatorStartingInfo StartingInfo;
  ZYX_RECORD(DelegatorStartingInfoRecord, "types.DelegatorStartingInfoRecord",
             F(&DelegatorStartingInfoRecord::DelegatorAddress, "DelegatorAddress", "delegator_address"),
             F(&DelegatorStartingInfoRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&DelegatorStartingInfoRecord::StartingInfo, "StartingInfo", "starting_info"))
};

struct ValidatorSlashEvent {
  uint64_t ValidatorPeriod = 0;
  Dec Fraction;
  // "Period:   %d\nFraction: %s"
  std::string String() const;
  ZYX_RECORD(ValidatorSlashEvent, "types.ValidatorSlashEvent",
             F(&ValidatorSlashEvent::ValidatorPeriod, "ValidatorPeriod", "validator_period"),
             F(&ValidatorSlashEvent::Fraction, "Fraction", "fraction"))
};

struct ValidatorSlashEventRecord {
  ValAddress ValidatorAddress;
  uint64_t Height = 0;
  uint64_t Period = 0;
  ValidatorSlashEvent Event;
  ZYX_RECORD(ValidatorSlashEventRecord, "types.ValidatorSlashEventRecord",
             F(&ValidatorSlashEventRecord::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&ValidatorSlashEventRecord::Height, "Height", "height"),
             F(&ValidatorSlashEventRecord::Period, "Period", "period"),
             F(&ValidatorSlashEventRecord::Event, "Event", "validator_slash_event"))
};

// A list of slash events; JSON: the plain list.
struct ValidatorSlashEvents {
  std::vector<ValidatorSlashEvent> items;
  // "Validator Slash Events:\n  Slash 0:\n    Period:   3\n    Fraction: ..." trimmed.
  std::string String() const;
  ZYX_NEWTYPE(ValidatorSlashEvents, "types.ValidatorSlashEvents", &ValidatorSlashEvents::items);
};

struct GenesisState {
  types::Params Params;
  types::FeePool FeePool;
  std::vector<DelegatorWithdrawInfo> DelegatorWithdrawInfos;
  ConsAddress PreviousProposer;
  std::vector<ValidatorOutstandingRewardsRecord> OutstandingRewards;
  std::vector<ValidatorAccumulatedCommissionRecord> ValidatorAccumulatedCommissions;
  std::vector<ValidatorHistoricalRewardsRecord> ValidatorHistoricalRewards;
  std::vector<ValidatorCurrentRewardsRecord> ValidatorCurrentRewards;
  std::vector<DelegatorStartingInfoRecord> DelegatorStartingInfos;
  std::vector<ValidatorSlashEventRecord> ValidatorSlashEvents;
  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::Params, "Params", "params"),
             F(&GenesisState::FeePool, "FeePool", "fee_pool"),
             F(&GenesisState::DelegatorWithdrawInfos, "DelegatorWithdrawInfos", "delegator_withdraw_infos"),
             F(&GenesisState::PreviousProposer, "PreviousProposer", "previous_proposer"),
             F(&GenesisState::OutstandingRewards, "OutstandingRewards", "outstanding_rewards"),
             F(&GenesisState::ValidatorAccumulatedCommissions, "ValidatorAccumulatedCommissions",
               "validator_accumulated_commissions"),
             F(&GenesisState::ValidatorHistoricalRewards, "ValidatorHistoricalRewards", "validator_historical_rewards"),
             F(&GenesisState::ValidatorCurrentRewards, "ValidatorCurrentRewards", "validator_current_rewards"),
             F(&GenesisState::DelegatorStartingInfos, "DelegatorStartingInfos", "delegator_starting_infos"),
             F(&GenesisState::ValidatorSlashEvents, "ValidatorSlashEvents", "validator_slash_events"))
};

// Default parameters, an empty (present) community pool, every list empty.
GenesisState DefaultGenesisState();
// The parameters' ValidateBasic, then the fee pool's check.
errors::Error ValidateGenesis(const GenesisState& data);

// ---------------------------------------------------------------- queries
struct QueryValidatorOutstandingRewardsParams {
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryValidatorOutstandingRewardsParams, "types.QueryValidatorOutstandingRewardsParams",
             F(&QueryValidatorOutstandingRewardsParams::ValidatorAddress, "ValidatorAddress", "validator_address"))
};

struct QueryValidatorCommissionParams {
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryValidatorCommissionParams, "types.QueryValidatorCommissionParams",
             F(&QueryValidatorCommissionParams::ValidatorAddress, "ValidatorAddress", "validator_address"))
};

struct QueryValidatorSlashesParams {
  ValAddress ValidatorAddress;
  uint64_t StartingHeight = 0;
  uint64_t EndingHeight = 0;
  ZYX_RECORD(QueryValidatorSlashesParams, "types.QueryValidatorSlashesParams",
             F(&QueryValidatorSlashesParams::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&QueryValidatorSlashesParams::StartingHeight, "StartingHeight", "starting_height"),
             F(&QueryValidatorSlashesParams::EndingHeight, "EndingHeight", "ending_height"))
};

struct QueryDelegationRewardsParams {
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  ZYX_RECORD(QueryDelegationRewardsParams, "types.QueryDelegationRewardsParams",
             F(&QueryDelegationRewardsParams::DelegatorAddress, "DelegatorAddress", "delegator_address"),
             F(&QueryDelegationRewardsParams::ValidatorAddress, "ValidatorAddress", "validator_address"))
};

struct QueryDelegatorParams {
  AccAddress DelegatorAddress;
  ZYX_RECORD(QueryDelegatorParams, "types.QueryDelegatorParams",
             F(&QueryDelegatorParams::DelegatorAddress, "DelegatorAddress", "delegator_address"))
};

struct QueryDelegatorWithdrawAddrParams {
  AccAddress DelegatorAddress;
  ZYX_RECORD(QueryDelegatorWithdrawAddrParams, "types.QueryDelegatorWithdrawAddrParams",
             F(&QueryDelegatorWithdrawAddrParams::DelegatorAddress, "DelegatorAddress", "delegator_address"))
};

struct DelegationDelegatorReward {
  ValAddress ValidatorAddress;
  DecCoins Reward;
  ZYX_RECORD(DelegationDelegatorReward, "types.DelegationDelegatorReward",
             F(&DelegationDelegatorReward::ValidatorAddress, "ValidatorAddress", "validator_address"),
             F(&DelegationDelegatorReward::Reward, "Reward", "reward"))
};

struct QueryDelegatorTotalRewardsResponse {
  std::vector<DelegationDelegatorReward> Rewards;
  DecCoins Total;
  // "Delegator Total Rewards:\n  Rewards:..." trimmed.
  std::string String() const;
  ZYX_RECORD(QueryDelegatorTotalRewardsResponse, "types.QueryDelegatorTotalRewardsResponse",
             F(&QueryDelegatorTotalRewardsResponse::Rewards, "Rewards", "rewards"),
             F(&QueryDelegatorTotalRewardsResponse::Total, "Total", "total"))
};

}  // namespace zyx::sdk::distribution::types
