// Key names and the key-registration codec: every codec that carries keys
// calls RegisterAmino once while it builds itself, and stored or sent key
// bytes are turned back into keys with PubKeyFromBytes / PrivKeyFromBytes.
//
//   cdc.RegisterInterface<MyMsg>(); ...
//   crypto::encoding::amino::RegisterAmino(cdc);
//   auto key = crypto::encoding::amino::PubKeyFromBytes(bz);   // Result
//
// The key-registration codec is never sealed, so the entry point can add
// further key types (the Ethereum-style keys) with RegisterKeyType.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "libs/amino/json/register.h"
#include "libs/crypto/crypto.h"

namespace zyx::crypto::encoding::amino {

// Registers, in this order, with no options: the interface PubKey,
// "zyx/PubKeyEd25519", "zyx/PubKeySr25519", "zyx/PubKeySecp256k1",
// "zyx/PubKeyMultisigThreshold", the interface PrivKey,
// "zyx/PrivKeyEd25519", "zyx/PrivKeySr25519", "zyx/PrivKeySecp256k1".
// A second call on one codec is the registry's Panic.
void RegisterAmino(::zyx::amino::Codec& cdc);

// Builds the key-registration codec (empty, then RegisterAmino). Idempotent;
// a start-up step, after the key packages' RegisterCodec.
void RegisterCodec();

// The key-registration codec.
const ::zyx::amino::Codec& Codec();

namespace detail {
::zyx::amino::Codec& MutableCodec();
}

// Registers key type T under `name` on the key-registration codec (no
// options). Once per type and name, at start-up, before keys are decoded.
template <class T>
void RegisterKeyType(std::string name) {
  RegisterCodec();
  detail::MutableCodec().RegisterConcrete<T>(std::move(name));
}
template <class T>
void RegisterKeyType(const T& /*sample*/, std::string name) {
  RegisterKeyType<T>(std::move(name));
}

// A key from its amino bare form (the prefix picks the type); the decoder's
// error for an unknown prefix (private-key bytes, say), a short body or
// trailing bytes. Never a Panic.
errors::Result<crypto::PubKeyPtr> PubKeyFromBytes(std::span<const uint8_t> bz);
errors::Result<crypto::PrivKeyPtr> PrivKeyFromBytes(std::span<const uint8_t> bz);

}  // namespace zyx::crypto::encoding::amino
