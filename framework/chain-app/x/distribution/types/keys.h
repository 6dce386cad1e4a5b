// The distribution module's names, store keys, errors and codec.
//
// The module exists twice: the chain's copy, which the application
// registers, and the framework's copy, built at start-up but never mounted.
// They share every record and text; a `Copy` tag picks the few places where
// they differ (the framework codec does not name MsgFundCommunityPool).
//
//   RegisterModule();   // start-up: errors, both module codecs, the proposal type with gov
#pragma once

#include <cstdint>
#include <string_view>

#include "libs/amino/amino.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::distribution::types {

enum class Copy { kChain, kFramework };

inline constexpr std::string_view kModuleName = "distribution";
inline constexpr std::string_view kStoreKey = "distribution";
inline constexpr std::string_view kRouterKey = "distribution";
inline constexpr std::string_view kQuerierRoute = "distribution";
inline constexpr const char* kDefaultCodespace = "distribution";

inline constexpr const char* kQueryParams = "params";
inline constexpr const char* kQueryValidatorOutstandingRewards = "validator_outstanding_rewards";
inline constexpr const char* kQueryValidatorCommission = "validator_commission";
inline constexpr const char* kQueryValidatorSlashes = "validator_slashes";
inline constexpr const char* kQueryDelegationRewards = "delegation_rewards";
inline constexpr const char* kQueryDelegatorTotalRewards = "delegator_total_rewards";
inline constexpr const char* kQueryDelegatorValidators = "delegator_validators";
inline constexpr const char* kQueryWithdrawAddr = "withdraw_addr";
inline constexpr const char* kQueryCommunityPool = "community_pool";

// One-byte store keys; the node reads them, the client does not.
inline constexpr uint8_t kFeePoolKey = 0x00;
inline constexpr uint8_t kProposerKey = 0x01;
inline constexpr uint8_t kValidatorOutstandingRewardsPrefix = 0x02;
inline constexpr uint8_t kDelegatorWithdrawAddrPrefix = 0x03;
inline constexpr uint8_t kDelegatorStartingInfoPrefix = 0x04;
inline constexpr uint8_t kValidatorHistoricalRewardsPrefix = 0x05;
inline constexpr uint8_t kValidatorCurrentRewardsPrefix = 0x06;
inline constexpr uint8_t kValidatorAccumulatedCommissionPrefix = 0x07;
inline constexpr uint8_t kValidatorSlashEventPrefix = 0x08;

// The twelve errors under "distribution", registered once for both copies.
void RegisterErrors();
errors::Error ErrEmptyDelegatorAddr();       // 1
errors::Error ErrEmptyWithdrawAddr();        // 2
errors::Error ErrEmptyValidatorAddr();       // 3
errors::Error ErrEmptyDelegationDistInfo();  // 4
errors::Error ErrNoValidatorDistInfo();      // 5
errors::Error ErrNoValidatorCommission();    // 6
errors::Error ErrSetWithdrawAddrDisabled();  // 7
errors::Error ErrBadDistribution();          // 8
errors::Error ErrInvalidProposalAmount();    // 9
errors::Error ErrEmptyProposalRecipient();   // 10
errors::Error ErrNoValidatorExists();        // 11
errors::Error ErrNoDelegationExists();       // 12

// "halden-sdk/MsgWithdrawDelegationReward", "halden-sdk/MsgWithdrawValidatorCommission",
// "halden-sdk/MsgModifyWithdrawAddress", "halden-sdk/CommunityPoolSpendProposal" and,
// for the chain copy only, "halden-sdk/MsgFundCommunityPool".
void RegisterCodec(amino::Codec& cdc, Copy copy);
// The copy's own sealed codec (RegisterCodec, the key types). Idempotent.
const amino::Codec& ModuleCdc(Copy copy);
// Adds "CommunityPoolSpend" to gov's proposal types and the proposal to
// gov's codec; a second call is fatal (gov's rule). Needs gov's start-up.
void RegisterProposalTypeWithGov();
// RegisterErrors, both module codecs (kBuildNow; kOnFirstUse leaves them
// to ModuleCdc's first call), then RegisterProposalTypeWithGov once however
// often it is called.
enum class Codecs : bool { kBuildNow, kOnFirstUse };
void RegisterModule(Codecs codecs = Codecs::kBuildNow);

}  // namespace zyx::sdk::distribution::types
