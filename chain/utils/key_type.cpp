/*
 * Maps a private key to its declared type name by trying each known class in turn.
 */
#include "chain/utils/key_type.h"

#include <typeinfo>

#include "chain/crypto/keys.h"
#include "libs/amino/codec.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/record/record.h"

namespace zyx::chain::utils {

std::string KeyTypeName(const zyx::crypto::PrivKey& key) {
  // Two classes are called PrivKeySecp256k1, one of the chain and one of the engine, so each needs
  // its own cast.
  if (dynamic_cast<const chain::crypto::PrivKeySecp256k1*>(&key) != nullptr) {
    return record::TypeName<chain::crypto::PrivKeySecp256k1>();
  }
  if (dynamic_cast<const zyx::crypto::secp256k1::PrivKeySecp256k1*>(&key) != nullptr) {
    return record::TypeName<zyx::crypto::secp256k1::PrivKeySecp256k1>();
  }
  if (dynamic_cast<const zyx::crypto::ed25519::PrivKeyEd25519*>(&key) != nullptr) {
    return record::TypeName<zyx::crypto::ed25519::PrivKeyEd25519>();
  }
  if (dynamic_cast<const zyx::crypto::sr25519::PrivKeySr25519*>(&key) != nullptr) {
    return record::TypeName<zyx::crypto::sr25519::PrivKeySr25519>();
  }
  // typeid on a reference to a polymorphic object gives the object's actual class, not PrivKey.
  return amino::DemangledName(typeid(key));
}

}  // namespace zyx::chain::utils
