// The peer-to-peer layer's amino codec: the key types, for the node key file,
// the binary node information and the transport's handshake.
#pragma once

#include "libs/amino/amino.h"

namespace zyx::vestragraph::p2p {

// Builds the codec (key types registered, then sealed). Idempotent; a
// start-up step after the key packages' codecs.
void RegisterCodec();
// The codec (RegisterCodec runs first when start-up has not).
const amino::Codec& Cdc();

}  // namespace zyx::vestragraph::p2p
