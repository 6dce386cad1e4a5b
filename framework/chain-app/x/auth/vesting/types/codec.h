// The vesting codec and the registrations of the vesting accounts.
//
// Start-up: RegisterVestingCodec (the sealed vesting codec) and
// RegisterAuthAccountTypes (the four types on the auth module codec, so a
// queried vesting account decodes through it). Both are idempotent.
#pragma once

#include "libs/amino/amino.h"

namespace zyx::sdk::auth::vesting::types {

// Registers, in this order: the VestingAccount interface, then
// "halden-sdk/BaseVestingAccount", "halden-sdk/ContinuousVestingAccount",
// "halden-sdk/DelayedVestingAccount" and "halden-sdk/PeriodicVestingAccount".
void RegisterCodec(amino::Codec& cdc);

// A new codec, RegisterCodec on it, sealed.
void RegisterVestingCodec();
// The vesting codec (RegisterVestingCodec is run on first use).
const amino::Codec& VestingCdc();

// The four types on auth's ModuleCdc under the same names, in the same order.
void RegisterAuthAccountTypes();

}  // namespace zyx::sdk::auth::vesting::types
