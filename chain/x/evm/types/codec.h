// The EVM types' codecs: ModuleCdc ("evm/MsgVelmor", "evm/MsgEthereumTx",
// "evm/MsgSetAccName", "evm/ChainConfig", then the key types; sealed) and
// the separate open codec that holds only "zyx/EncodedMessage", the codec
// form of a transaction's data.
#pragma once

#include "libs/amino/codec.h"

namespace zyx::chain::evm::types {

// The four registrations, on any codec (the application's among them).
void RegisterCodec(amino::Codec& cdc);

// Builds both codecs and registers the validation error. Idempotent; a
// start-up step.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();
const amino::Codec& EncodingCodec();

}  // namespace zyx::chain::evm::types
