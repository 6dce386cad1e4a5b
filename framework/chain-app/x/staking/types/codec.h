// The staking module's codec: its five messages registered under their
// names, and the module codec ModuleCdc (sealed) that makes the messages'
// sign bytes and compares records by their binary form.
//
//   RegisterModuleCodec();                       // start-up step
//   auto bz = ModuleCdc().MustMarshalBinaryLengthPrefixed(params);
#pragma once

#include "libs/amino/amino.h"

namespace zyx::sdk::staking::types {

// Registers, in this order: MsgCreateValidator, MsgEditValidator,
// MsgDelegate, MsgUndelegate and MsgBeginRedelegate as
// "halden-sdk/Msg<Name>". A second registration of a name on one codec is
// fatal there.
void RegisterCodec(amino::Codec& cdc);

// Start-up: a new codec, RegisterCodec, the key types, sealed. Idempotent;
// ModuleCdc runs it on first use.
void RegisterModuleCodec();

// The sealed module codec, shared read-only by every thread.
const amino::Codec& ModuleCdc();

}  // namespace zyx::sdk::staking::types
