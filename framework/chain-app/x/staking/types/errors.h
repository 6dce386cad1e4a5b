// The staking module's errors: codespace "staking", codes 1 to 45. The
// client's own checks return these values; the codes no client code raises
// name the node's refusals, so an answer carrying "staking" and a code reads
// the same on both sides. Compare a returned error with `Is`.
#pragma once

#include "libs/errors/errors.h"

namespace zyx::sdk::staking::types {

inline constexpr const char* kDefaultCodespace = "staking";

// Start-up: registers the 45 errors once, in code order. Idempotent; every
// accessor below calls it.
void RegisterErrors();

errors::Error ErrEmptyValidatorAddr();               // 1
errors::Error ErrBadValidatorAddr();                 // 2
errors::Error ErrNoValidatorFound();                 // 3
errors::Error ErrValidatorOwnerExists();             // 4
errors::Error ErrValidatorPubKeyExists();            // 5
errors::Error ErrValidatorPubKeyTypeNotSupported();  // 6
errors::Error ErrValidatorJailed();                  // 7
errors::Error ErrBadRemoveValidator();               // 8
errors::Error ErrCommissionNegative();               // 9
errors::Error ErrCommissionHuge();                   // 10
errors::Error ErrCommissionGTMaxRate();              // 11
errors::Error ErrCommissionUpdateTime();             // 12
errors::Error ErrCommissionChangeRateNegative();     // 13
errors::Error ErrCommissionChangeRateGTMaxRate();    // 14
errors::Error ErrCommissionGTMaxChangeRate();        // 15
errors::Error ErrSelfDelegationBelowMinimum();       // 16
errors::Error ErrMinSelfDelegationInvalid();         // 17
errors::Error ErrMinSelfDelegationDecreased();       // 18
errors::Error ErrEmptyDelegatorAddr();               // 19
errors::Error ErrBadDenom();                         // 20
errors::Error ErrBadDelegationAddr();                // 21
errors::Error ErrBadDelegationAmount();              // 22
errors::Error ErrNoDelegation();                     // 23
errors::Error ErrBadDelegatorAddr();                 // 24
errors::Error ErrNoDelegatorForAddress();            // 25
errors::Error ErrInsufficientShares();               // 26
errors::Error ErrDelegationValidatorEmpty();         // 27
errors::Error ErrNotEnoughDelegationShares();        // 28
errors::Error ErrBadSharesAmount();                  // 29
errors::Error ErrBadSharesPercent();                 // 30
errors::Error ErrNotMature();                        // 31
errors::Error ErrNoUnbondingDelegation();            // 32
errors::Error ErrMaxUnbondingDelegationEntries();    // 33
errors::Error ErrBadRedelegationAddr();              // 34
errors::Error ErrNoRedelegation();                   // 35
errors::Error ErrSelfRedelegation();                 // 36
errors::Error ErrTinyRedelegationAmount();           // 37
errors::Error ErrBadRedelegationDst();               // 38
errors::Error ErrTransitiveRedelegation();           // 39
errors::Error ErrMaxRedelegationEntries();           // 40
errors::Error ErrDelegatorShareExRateInvalid();      // 41
errors::Error ErrBothShareMsgsGiven();               // 42
errors::Error ErrNeitherShareMsgsGiven();            // 43
errors::Error ErrInvalidHistoricalInfo();            // 44
errors::Error ErrNoHistoricalInfo();                 // 45

}  // namespace zyx::sdk::staking::types
