/*
 * Pins the public contract of the staking errors: the code, text and codespace behind each
 * accessor, the exact range of codes taken, and what survives wrapping. The expected values are
 * written out again here instead of being read from the implementation's table, so a shifted index
 * or an edited text shows up as a failure. Registration is shared by the whole process, so the
 * tests work on the same set of errors.
 */
#include "framework/chain-app/x/staking/types/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::staking::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

// Holds the accessor itself and not its result, so the error is fetched inside the test and can be
// fetched twice to compare identity.
struct Row {
  errors::Error (*fn)();
  uint32_t code;
  const char* text;
};

// Rows are in code order. Each one ties a name to its code and text, so two accessors with swapped
// indexes fail even though the set of codes stays the same.
const Row kTable[] = {
    {ErrEmptyValidatorAddr, 1, "empty validator address"},
    {ErrBadValidatorAddr, 2, "validator address is invalid"},
    {ErrNoValidatorFound, 3, "validator does not exist"},
    {ErrValidatorOwnerExists, 4,
     "validator already exist for this operator address; must use new validator operator address"},
    {ErrValidatorPubKeyExists, 5, "validator already exist for this pubkey; must use new validator pubkey"},
    {ErrValidatorPubKeyTypeNotSupported, 6, "validator pubkey type is not supported"},
    {ErrValidatorJailed, 7, "validator for this address is currently jailed"},
    {ErrBadRemoveValidator, 8, "failed to remove validator"},
    {ErrCommissionNegative, 9, "commission must be positive"},
    {ErrCommissionHuge, 10, "commission cannot be more than 100%"},
    {ErrCommissionGTMaxRate, 11, "commission cannot be more than the max rate"},
    {ErrCommissionUpdateTime, 12, "commission cannot be changed more than once in 24h"},
    {ErrCommissionChangeRateNegative, 13, "commission change rate must be positive"},
    {ErrCommissionChangeRateGTMaxRate, 14, "commission change rate cannot be more than the max rate"},
    {ErrCommissionGTMaxChangeRate, 15, "commission cannot be changed more than max change rate"},
    {ErrSelfDelegationBelowMinimum, 16,
     "validator's self delegation must be greater than their minimum self delegation"},
    {ErrMinSelfDelegationInvalid, 17, "minimum self delegation must be a positive integer"},
    {ErrMinSelfDelegationDecreased, 18, "minimum self delegation cannot be decrease"},
    {ErrEmptyDelegatorAddr, 19, "empty delegator address"},
    {ErrBadDenom, 20, "invalid coin denomination"},
    {ErrBadDelegationAddr, 21, "invalid address for (address, validator) tuple"},
    {ErrBadDelegationAmount, 22, "invalid delegation amount"},
    {ErrNoDelegation, 23, "no delegation for (address, validator) tuple"},
    {ErrBadDelegatorAddr, 24, "delegator does not exist with address"},
    {ErrNoDelegatorForAddress, 25, "delegator does not contain delegation"},
    {ErrInsufficientShares, 26, "insufficient delegation shares"},
    {ErrDelegationValidatorEmpty, 27, "cannot delegate to an empty validator"},
    {ErrNotEnoughDelegationShares, 28, "not enough delegation shares"},
    {ErrBadSharesAmount, 29, "invalid shares amount"},
    {ErrBadSharesPercent, 30, "Invalid shares percent"},
    {ErrNotMature, 31, "entry not mature"},
    {ErrNoUnbondingDelegation, 32, "no unbonding delegation found"},
    {ErrMaxUnbondingDelegationEntries, 33, "too many unbonding delegation entries for (delegator, validator) tuple"},
    {ErrBadRedelegationAddr, 34, "invalid address for (address, src-validator, dst-validator) tuple"},
    {ErrNoRedelegation, 35, "no redelegation found"},
    {ErrSelfRedelegation, 36, "cannot redelegate to the same validator"},
    {ErrTinyRedelegationAmount, 37, "too few tokens to redelegate (truncates to zero tokens)"},
    {ErrBadRedelegationDst, 38, "redelegation destination validator not found"},
    {ErrTransitiveRedelegation, 39,
     "redelegation to this validator already in progress; first redelegation to this validator must complete "
     "before next redelegation"},
    {ErrMaxRedelegationEntries, 40,
     "too many redelegation entries for (delegator, src-validator, dst-validator) tuple"},
    {ErrDelegatorShareExRateInvalid, 41, "cannot delegate to validators with invalid (zero) ex-rate"},
    {ErrBothShareMsgsGiven, 42, "both shares amount and shares percent provided"},
    {ErrNeitherShareMsgsGiven, 43, "neither shares amount nor shares percent provided"},
    {ErrInvalidHistoricalInfo, 44, "invalid historical info"},
    {ErrNoHistoricalInfo, 45, "no historical info found"},
};

TEST(StakingErrors, EachNameHasItsCodeAndText) {
  // Catches a row dropped from or added to the table; the loop alone would pass with a row
  // missing.
  ASSERT_EQ(std::size(kTable), 45u);
  for (const auto& row : kTable) {
    const errors::Error e = row.fn();
    // The code is streamed into the message because a failure inside the loop would not otherwise
    // say which row it came from.
    EXPECT_EQ(e.Text(), row.text) << row.code;
    EXPECT_EQ(e.Codespace(), "staking") << row.code;
    EXPECT_EQ(e.Code(), row.code);
    // The same value every time: identity, not just equal texts.
    EXPECT_TRUE(row.fn().Is(e)) << row.code;
  }
}

TEST(StakingErrors, CodesOneToFortyFiveAreTakenOnceAndNoOthers) {
  // Called explicitly so that the codes are taken even when this test runs alone, with no accessor
  // used before it.
  RegisterErrors();
  RegisterErrors();  // a second start-up step registers nothing again
  // Registering a code that is already taken in the codespace panics, so a throw for each of 1 to
  // 45 proves that the table holds them all.
  for (uint32_t code = 1; code <= 45; ++code)
    EXPECT_THROW((void)sdkerrors::Register("staking", code, "again"), errors::Panic) << code;
  // The codes on either side of the range are still free, which shows that the table took nothing
  // beyond 1 to 45. Both calls really register an error, so 0 and 46 are taken for the rest of the
  // process.
  EXPECT_NO_THROW((void)sdkerrors::Register("staking", 0, "zero"));
  EXPECT_NO_THROW((void)sdkerrors::Register("staking", 46, "forty-six"));
}

TEST(StakingErrors, WrappedErrorKeepsIdentityAndCode) {
  // Wrapping appends its own text after the original, separated by a colon, and leaves the
  // original reachable for Is.
  const errors::Error wrapped = sdkerrors::Wrap(ErrBadSharesAmount(), "amount is zero");
  EXPECT_EQ(wrapped.Text(), "invalid shares amount: amount is zero");
  EXPECT_TRUE(wrapped.Is(ErrBadSharesAmount()));
  // Wrapping must not make the error match others: this one has code 22 and a similar text, yet
  // stays distinct.
  EXPECT_FALSE(wrapped.Is(ErrBadDelegationAmount()));
  // The lookup sees through the wrapper and reports the codespace and code of the error inside, 29
  // for ErrBadSharesAmount.
  const auto info = sdkerrors::ABCIInfo(wrapped);
  EXPECT_EQ(info.codespace, "staking");
  EXPECT_EQ(info.code, 29u);
}

}  // namespace
}  // namespace zyx::sdk::staking::types
