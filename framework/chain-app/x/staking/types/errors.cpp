#include "framework/chain-app/x/staking/types/errors.h"

#include <array>
#include <cstddef>

#include "framework/chain-app/types/errors/errors.h"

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
const std::array<errors::Error, 45>& Table() {
  static const auto* table = [] {
    auto* t = new std::array<errors::Error, 45>();
    for (size_t i = 0; i < kTexts.size(); ++i)
      (*t)[i] = sdk::types::errors::Register(kDefaultCodespace, static_cast<uint32_t>(i + 1), kTexts[i]);
    return t;
  }();
  return *table;
}

}  // namespace

void RegisterErrors() { (void)Table(); }

errors::Error ErrEmptyValidatorAddr() { return Table()[0]; }
errors::Error ErrBadValidatorAddr() { return Table()[1]; }
errors::Error ErrNoValidatorFound() { return Table()[2]; }
errors::Error ErrValidatorOwnerExists() { return Table()[3]; }
errors::Error ErrValidatorPubKeyExists() { return Table()[4]; }
errors::Error ErrValidatorPubKeyTypeNotSupported() { return Table()[5]; }
errors::Error ErrValidatorJailed() { return Table()[6]; }
errors::Error ErrBadRemoveValidator() { return Table()[7]; }
errors::Error ErrCommissionNegative() { return Table()[8]; }
errors::Error ErrCommissionHuge() { return Table()[9]; }
errors::Error ErrCommissionGTMaxRate() { return Table()[10]; }
errors::Error ErrCommissionUpdateTime() { return Table()[11]; }
errors::Error ErrCommissionChangeRateNegative() { return Table()[12]; }
errors::Error ErrCommissionChangeRateGTMaxRate() { return Table()[13]; }
errors::Error ErrCommissionGTMaxChangeRate() { return Table()[14]; }
errors::Error ErrSelfDelegationBelowMinimum() { return Table()[15]; }
errors::Error ErrMinSelfDelegationInvalid() { return Table()[16]; }
errors::Error ErrMinSelfDelegationDecreased() { return Table()[17]; }
errors::Error ErrEmptyDelegatorAddr() { return Table()[18]; }
errors::Error ErrBadDenom() { return Table()[19]; }
errors::Error ErrBadDelegationAddr() { return Table()[20]; }
errors::Error ErrBadDelegationAmount() { return Table()[21]; }
errors::Error ErrNoDelegation() { return Table()[22]; }
errors::Error ErrBadDelegatorAddr() { return Table()[23]; }
errors::Error ErrNoDelegatorForAddress() { return Table()[24]; }
errors::Error ErrInsufficientShares() { return Table()[25]; }
errors::Error ErrDelegationValidatorEmpty() { return Table()[26]; }
errors::Error ErrNotEnoughDelegationShares() { return Table()[27]; }
errors::Error ErrBadSharesAmount() { return Table()[28]; }
errors::Error ErrBadSharesPercent() { return Table()[29]; }
errors::Error ErrNotMature() { return Table()[30]; }
errors::Error ErrNoUnbondingDelegation() { return Table()[31]; }
errors::Error ErrMaxUnbondingDelegationEntries() { return Table()[32]; }
errors::Error ErrBadRedelegationAddr() { return Table()[33]; }
errors::Error ErrNoRedelegation() { return Table()[34]; }
errors::Error ErrSelfRedelegation() { return Table()[35]; }
errors::Error ErrTinyRedelegationAmount() { return Table()[36]; }
errors::Error ErrBadRedelegationDst() { return Table()[37]; }
errors::Error ErrTransitiveRedelegation() { return Table()[38]; }
errors::Error ErrMaxRedelegationEntries() { return Table()[39]; }
errors::Error ErrDelegatorShareExRateInvalid() { return Table()[40]; }
errors::Error ErrBothShareMsgsGiven() { return Table()[41]; }
errors::Error ErrNeitherShareMsgsGiven() { return Table()[42]; }
errors::Error ErrInvalidHistoricalInfo() { return Table()[43]; }
errors::Error ErrNoHistoricalInfo() { return Table()[44]; }

}  // namespace zyx::sdk::staking::types
