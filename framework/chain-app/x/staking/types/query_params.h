// The request records of the staking module's custom queries, sent as codec
// JSON in the query data. They have no JSON tags: their keys are the field
// names ({"DelegatorAddr":"zyx1...","ValidatorAddr":"zyxvaloper1..."}).
#pragma once

#include <cstdint>
#include <string>

#include "framework/chain-app/types/address.h"
#include "libs/record/record.h"

namespace zyx::sdk::staking::types {

// The names of the module's custom queries ("custom/staking/<name>").
inline constexpr const char* kQueryValidators = "validators";
// One letter apart from the plural name above, yet a separate query.
inline constexpr const char* kQueryValidator = "validator";
inline constexpr const char* kQueryDelegatorDelegations = "delegatorDelegations";
inline constexpr const char* kQueryDelegatorUnbondingDelegations = "delegatorUnbondingDelegations";
inline constexpr const char* kQueryRedelegations = "redelegations";
inline constexpr const char* kQueryValidatorDelegations = "validatorDelegations";
inline constexpr const char* kQueryValidatorRedelegations = "validatorRedelegations";
inline constexpr const char* kQueryValidatorUnbondingDelegations = "validatorUnbondingDelegations";
inline constexpr const char* kQueryDelegation = "delegation";
inline constexpr const char* kQueryUnbondingDelegation = "unbondingDelegation";
inline constexpr const char* kQueryDelegatorValidators = "delegatorValidators";
inline constexpr const char* kQueryDelegatorValidator = "delegatorValidator";
inline constexpr const char* kQueryPool = "pool";
inline constexpr const char* kQueryParameters = "parameters";
inline constexpr const char* kQueryHistoricalInfo = "historicalInfo";

// ZYX_F gets no tag here, so the member's name is itself the JSON key: renaming DelegatorAddr
// would change what is sent.
struct QueryDelegatorParams {
  sdk::types::AccAddress DelegatorAddr;
  ZYX_RECORD(QueryDelegatorParams, "types.QueryDelegatorParams", ZYX_F(DelegatorAddr))
};

// Encodes as one key, {"ValidatorAddr":"zyxvaloper1..."}.
struct QueryValidatorParams {
  sdk::types::ValAddress ValidatorAddr;
  ZYX_RECORD(QueryValidatorParams, "types.QueryValidatorParams", ZYX_F(ValidatorAddr))
};

// Names one delegator and validator pair; both keys are spelled as in the single-address records.
struct QueryBondsParams {
  sdk::types::AccAddress DelegatorAddr;
  sdk::types::ValAddress ValidatorAddr;
  ZYX_RECORD(QueryBondsParams, "types.QueryBondsParams", ZYX_F(DelegatorAddr), ZYX_F(ValidatorAddr))
};

// Takes the addresses by value and moves them into the record, so a caller passing temporaries
// pays for no copy.
inline QueryBondsParams NewQueryBondsParams(sdk::types::AccAddress delegator_addr,
                                            sdk::types::ValAddress validator_addr) {
  // Braces fill the members in declaration order, so reordering the members means reordering this
  // list.
  return QueryBondsParams{std::move(delegator_addr), std::move(validator_addr)};
}

// Each address may be empty.
struct QueryRedelegationParams {
  sdk::types::AccAddress DelegatorAddr;
  // Source and destination share one type, so the compiler cannot notice when they are exchanged.
  sdk::types::ValAddress SrcValidatorAddr;
  sdk::types::ValAddress DstValidatorAddr;
  ZYX_RECORD(QueryRedelegationParams, "types.QueryRedelegationParams", ZYX_F(DelegatorAddr), ZYX_F(SrcValidatorAddr),
             ZYX_F(DstValidatorAddr))
};

// The argument order is delegator, source, destination, the same as the members.
inline QueryRedelegationParams NewQueryRedelegationParams(sdk::types::AccAddress delegator_addr,
                                                          sdk::types::ValAddress src_validator_addr,
                                                          sdk::types::ValAddress dst_validator_addr) {
  return QueryRedelegationParams{
      std::move(delegator_addr), std::move(src_validator_addr), std::move(dst_validator_addr)};
}

// Page and Limit are the node's native integers: quoted in codec JSON.
struct QueryValidatorsParams {
  // Page 2 is written as "Page":"2". Neither number is range-checked by this record.
  int64_t Page = 0;
  int64_t Limit = 0;
  // Free text rather than a BondStatus, so any string can be carried.
  std::string Status;
  ZYX_RECORD(QueryValidatorsParams, "types.QueryValidatorsParams", ZYX_F(Page), ZYX_F(Limit), ZYX_F(Status))
};

// Page comes before limit; both are int64_t, so swapped arguments still compile.
inline QueryValidatorsParams NewQueryValidatorsParams(int64_t page, int64_t limit, std::string status) {
  return QueryValidatorsParams{page, limit, std::move(status)};
}

// The height is an int64_t and so is quoted too: height 5 gives {"Height":"5"}.
struct QueryHistoricalInfoParams {
  int64_t Height = 0;
  ZYX_RECORD(QueryHistoricalInfoParams, "types.QueryHistoricalInfoParams", ZYX_F(Height))
};

// Passes the height on as given, zero and negative values included.
inline QueryHistoricalInfoParams NewQueryHistoricalInfoParams(int64_t height) {
  return QueryHistoricalInfoParams{height};
}

}  // namespace zyx::sdk::staking::types
