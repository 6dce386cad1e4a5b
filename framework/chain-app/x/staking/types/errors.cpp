/*
 * Defines the staking module's errors as one table of texts, registered under one codespace, with
 * one accessor for each entry. Position ties the parts together: the text at index n gets code n +
 * 1, and its accessor reads index n. Inserting, removing or swapping a text therefore shifts the
 * codes of its neighbours and makes accessors return the wrong error. RegisterErrors and the
 * accessors share the same table, so either may come first.
 */
#include "framework/chain-app/x/staking/types/errors.h"

#include <array>
#include <cstddef>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"

namespace zyx::sdk::staking::types {

namespace {

// In code order: the n-th text is code n.
constexpr std::array<const char*, 45> kTexts = {
    "empty validator address",
    "validator address is invalid",
    "validator does not exist",
    "validator already exist for this operator address; must use new validator operator address",
    "validator already exist for this pubkey; must use new validator pubkey",
    "validator pubkey type is not supported",
    "validator for this address is currently jailed",
    "failed to remove validator",
    "commission must be positive",
    "commission cannot be more than 100%",
    "commission cannot be more than the max rate",
    "commission cannot be changed more than once in 24h",
    "commission change rate must be positive",
    "commission change rate cannot be more than the max rate",
    "commission cannot be changed more than max change rate",
    "validator's self delegation must be greater than their minimum self delegation",
    "minimum self delegation must be a positive integer",
    "minimum self delegation cannot be decrease",
    "empty delegator address",
    "invalid coin denomination",
    "invalid address for (address, validator) tuple",
    "invalid delegation amount",
    "no delegation for (address, validator) tuple",
    "delegator does not exist with address",
    "delegator does not contain delegation",
    "insufficient delegation shares",
    "cannot delegate to an empty validator",
    "not enough delegation shares",
    "invalid shares amount",
    "Invalid shares percent",
    "entry not mature",
    "no unbonding delegation found",
    "too many unbonding delegation entries for (delegator, validator) tuple",
    "invalid address for (address, src-validator, dst-validator) tuple",
    "no redelegation found",
    "cannot redelegate to the same validator",
    "too few tokens to redelegate (truncates to zero tokens)",
    "redelegation destination validator not found",
    "redelegation to this validator already in progress; first redelegation to this validator must complete before next redelegation",
    "too many redelegation entries for (delegator, src-validator, dst-validator) tuple",
    "cannot delegate to validators with invalid (zero) ex-rate",
    "both shares amount and shares percent provided",
    "neither shares amount nor shares percent provided",
    "invalid historical info",
    "no historical info found",
};

// Registered on first use, once per process, in code order. Never destroyed:
// registered errors live as long as the process.
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);

}  // namespace

void RegisterErrors() { g_errors.Register(); }

// The index is the code minus one in each accessor. ErrBadSharesAmount, for instance, reads index
// 28, which is code 29 with the text "invalid shares amount". Repeated calls give errors that
// match each other under Is, so callers can compare against a fresh call.
errors::Error ErrEmptyValidatorAddr() { return g_errors[0]; }
errors::Error ErrBadValidatorAddr() { return g_errors[1]; }
errors::Error ErrNoValidatorFound() { return g_errors[2]; }
errors::Error ErrValidatorOwnerExists() { return g_errors[3]; }
errors::Error ErrValidatorPubKeyExists() { return g_errors[4]; }
errors::Error ErrValidatorPubKeyTypeNotSupported() { return g_errors[5]; }
errors::Error ErrValidatorJailed() { return g_errors[6]; }
errors::Error ErrBadRemoveValidator() { return g_errors[7]; }
// Indexes 8 to 14 cover commission: first the rate's sign, its 100% cap, the validator's max rate
// and the 24-hour spacing, then the change rate's own sign and bounds.
errors::Error ErrCommissionNegative() { return g_errors[8]; }
errors::Error ErrCommissionHuge() { return g_errors[9]; }
errors::Error ErrCommissionGTMaxRate() { return g_errors[10]; }
errors::Error ErrCommissionUpdateTime() { return g_errors[11]; }
errors::Error ErrCommissionChangeRateNegative() { return g_errors[12]; }
errors::Error ErrCommissionChangeRateGTMaxRate() { return g_errors[13]; }
errors::Error ErrCommissionGTMaxChangeRate() { return g_errors[14]; }
// Indexes 15 to 17 concern the minimum self delegation: falling below it, an invalid value, and an
// attempt to lower it.
errors::Error ErrSelfDelegationBelowMinimum() { return g_errors[15]; }
errors::Error ErrMinSelfDelegationInvalid() { return g_errors[16]; }
errors::Error ErrMinSelfDelegationDecreased() { return g_errors[17]; }
errors::Error ErrEmptyDelegatorAddr() { return g_errors[18]; }
errors::Error ErrBadDenom() { return g_errors[19]; }
errors::Error ErrBadDelegationAddr() { return g_errors[20]; }
errors::Error ErrBadDelegationAmount() { return g_errors[21]; }
errors::Error ErrNoDelegation() { return g_errors[22]; }
errors::Error ErrBadDelegatorAddr() { return g_errors[23]; }
errors::Error ErrNoDelegatorForAddress() { return g_errors[24]; }
// Close in wording to ErrNotEnoughDelegationShares but a separate error, code 26 against 28, so Is
// does not match one with the other.
errors::Error ErrInsufficientShares() { return g_errors[25]; }
errors::Error ErrDelegationValidatorEmpty() { return g_errors[26]; }
errors::Error ErrNotEnoughDelegationShares() { return g_errors[27]; }
errors::Error ErrBadSharesAmount() { return g_errors[28]; }
// The only text that starts with a capital letter. The tests compare it exactly, so changing its
// case breaks them.
errors::Error ErrBadSharesPercent() { return g_errors[29]; }
// Indexes 30 to 32 serve unbonding: an entry not yet mature, none found, and too many for one
// delegator and validator pair.
errors::Error ErrNotMature() { return g_errors[30]; }
errors::Error ErrNoUnbondingDelegation() { return g_errors[31]; }
errors::Error ErrMaxUnbondingDelegationEntries() { return g_errors[32]; }
// Indexes 33 to 39 serve redelegation, whose tuple has three addresses: delegator, source and
// destination validator.
errors::Error ErrBadRedelegationAddr() { return g_errors[33]; }
errors::Error ErrNoRedelegation() { return g_errors[34]; }
errors::Error ErrSelfRedelegation() { return g_errors[35]; }
errors::Error ErrTinyRedelegationAmount() { return g_errors[36]; }
errors::Error ErrBadRedelegationDst() { return g_errors[37]; }
errors::Error ErrTransitiveRedelegation() { return g_errors[38]; }
errors::Error ErrMaxRedelegationEntries() { return g_errors[39]; }
errors::Error ErrDelegatorShareExRateInvalid() { return g_errors[40]; }
// This and the next error form a pair: shares are given either as an amount or as a percent, so
// both together and neither are each refused.
errors::Error ErrBothShareMsgsGiven() { return g_errors[41]; }
errors::Error ErrNeitherShareMsgsGiven() { return g_errors[42]; }
errors::Error ErrInvalidHistoricalInfo() { return g_errors[43]; }
// The last slot, index 44 of 45. A further error needs its text at the end, an array size of 46,
// and an accessor reading index 45. Raising the size without adding a text would leave a null
// pointer in the new slot.
errors::Error ErrNoHistoricalInfo() { return g_errors[44]; }

}  // namespace zyx::sdk::staking::types
