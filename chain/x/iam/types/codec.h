// The IAM module codec: its messages and the sub-account. ModuleCdc stays
// unsealed so later registrations may still join it.
#pragma once

#include "libs/amino/amino.h"

namespace zyx::chain::iam::types {

// "iam/MsgSetPerm", "iam/MsgDelSubAcc", then "iam/SubAccount".
void RegisterCodec(amino::Codec& cdc);

// A new codec with RegisterCodec applied. Idempotent; a start-up step.
void RegisterModuleCodec();
amino::Codec& ModuleCdc();

}  // namespace zyx::chain::iam::types
