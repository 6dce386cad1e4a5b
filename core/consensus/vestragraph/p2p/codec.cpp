/*
 * Holds one codec, built on first use with the key types registered and then sealed; RegisterCodec
 * merely forces that build early.
 */
#include "core/consensus/vestragraph/p2p/codec.h"

#include "libs/amino/once_codec.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::p2p {

namespace {
constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); },
                                 amino::OnceCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

}  // namespace zyx::vestragraph::p2p
