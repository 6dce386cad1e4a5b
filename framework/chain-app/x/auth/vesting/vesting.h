// The vesting module's top level: the vesting codec under the module's own
// name (the records and registrations live in vesting/types).
#pragma once

#include "framework/chain-app/x/auth/vesting/types/codec.h"

namespace zyx::sdk::auth::vesting {

using types::RegisterVestingCodec;
using types::VestingCdc;

}  // namespace zyx::sdk::auth::vesting
