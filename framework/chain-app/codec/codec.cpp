/*
 * Holds the framework's shared codec, built on first use and sealed with the key types registered.
 */
#include "framework/chain-app/codec/codec.h"

#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::codec {

std::unique_ptr<amino::Codec> New() { return std::make_unique<amino::Codec>(); }

void RegisterCrypto(amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); }

namespace {
// constinit rules out a dynamic initializer here, so other static initializers can call Cdc early.
constinit ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCrypto(cdc); }, ModuleCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

}  // namespace zyx::sdk::codec
