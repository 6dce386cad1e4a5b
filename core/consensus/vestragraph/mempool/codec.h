// The mempool reactor's amino codec: its one message, "corvane/mempool/TxMessage".
#pragma once

#include "libs/amino/codec.h"

namespace zyx::vestragraph::mempool {

// Builds the codec (the messages registered, then sealed). Idempotent; a
// start-up step after the peer links' codec.
void RegisterCodec();
// The codec (RegisterCodec runs first when start-up has not).
const amino::Codec& Cdc();

}  // namespace zyx::vestragraph::mempool
