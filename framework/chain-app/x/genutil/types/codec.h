// The genutil codec: what reads and writes the genesis transactions. It
// knows the staking messages, the auth types (StdTx, the accounts), the
// framework's Msg and Tx interfaces and the key types, and is sealed.
//
//   genutil::types::RegisterModuleCodec();          // start-up step
//   amino::json::UnmarshalJSON(genutil::types::ModuleCdc(), text, &tx);
#pragma once

#include "libs/amino/amino.h"

namespace zyx::sdk::genutil::types {

// Start-up: builds the codec (staking messages, auth types, Msg and Tx, key
// types, in that order) and seals it. Idempotent; ModuleCdc runs it on
// first use.
void RegisterModuleCodec();

// The sealed genutil codec, shared read-only by every thread.
const amino::Codec& ModuleCdc();

}  // namespace zyx::sdk::genutil::types
