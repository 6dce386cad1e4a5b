/*
 * Holds one process-wide codec with the key interfaces and key types registered, and decodes bare
 * key bytes through it. Both decoders call Codec(), which runs the once-only registration first,
 * so the built-in types are known before the first byte is read. RegisterAmino itself takes any
 * codec, so others can carry the same key names.
 */
#include "libs/crypto/encoding/amino/amino.h"

#include <mutex>

#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/amino/json/register.h"

namespace zyx::crypto::encoding::amino {

void RegisterAmino(::zyx::amino::Codec& cdc) {
  cdc.RegisterInterface<crypto::PubKey>();
  cdc.RegisterConcrete<ed25519::PubKeyEd25519>(ed25519::PubKeyAminoName);
  cdc.RegisterConcrete<sr25519::PubKeySr25519>(sr25519::PubKeyAminoName);
  cdc.RegisterConcrete<secp256k1::PubKeySecp256k1>(secp256k1::PubKeyAminoName);
  cdc.RegisterConcrete<multisig::PubKeyMultisigThreshold>(multisig::PubKeyAminoName);
  cdc.RegisterInterface<crypto::PrivKey>();
  cdc.RegisterConcrete<ed25519::PrivKeyEd25519>(ed25519::PrivKeyAminoName);
  cdc.RegisterConcrete<sr25519::PrivKeySr25519>(sr25519::PrivKeyAminoName);
  cdc.RegisterConcrete<secp256k1::PrivKeySecp256k1>(secp256k1::PrivKeyAminoName);
}

namespace detail {
::zyx::amino::Codec& MutableCodec() {
  // Never deleted, so code that runs during static destruction can still use it. It is empty until
  // RegisterCodec has run.
  static ::zyx::amino::Codec* cdc = new ::zyx::amino::Codec();
  return *cdc;
}
}  // namespace detail

void RegisterCodec() {
  static std::once_flag once;
  // Concurrent first callers wait here until the one run is complete; a second run would panic.
  std::call_once(once, [] { RegisterAmino(detail::MutableCodec()); });
}

const ::zyx::amino::Codec& Codec() {
  RegisterCodec();
  return detail::MutableCodec();
}

errors::Result<crypto::PubKeyPtr> PubKeyFromBytes(std::span<const uint8_t> bz) {
  crypto::PubKeyPtr key;
  if (auto err = Codec().UnmarshalBinaryBare(bz, &key)) return err;
  return key;
}

errors::Result<crypto::PrivKeyPtr> PrivKeyFromBytes(std::span<const uint8_t> bz) {
  crypto::PrivKeyPtr key;
  if (auto err = Codec().UnmarshalBinaryBare(bz, &key)) return err;
  return key;
}

}  // namespace zyx::crypto::encoding::amino
