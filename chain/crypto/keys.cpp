/*
 * Implements a secp256k1 key family that hashes messages with Keccak-256 and takes its encoded
 * form from one shared amino codec. Construction accepts bytes of any length, so the operations
 * check them when they run. On the private side PubKey and Sign both start from ToECDSA, which
 * validates the scalar and derives its point; for a refused key PubKey panics, while Sign returns
 * an error.
 */
#include "chain/crypto/keys.h"

#include <sodium.h>

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/record/record.h"

namespace zyx::chain::crypto {
namespace {

namespace secp = zyx::crypto::secp256k1;

// Null until the call_once in RegisterPackageCodec fills it; Codec() runs that step before it
// reads the pointer.
amino::Codec* g_codec = nullptr;

ZYX_SENTINEL(ErrInvalidPrivKey, "invalid private key: not a secp256k1 scalar of 32 bytes in [1, N-1]")

}  // namespace

// The casts separate two types that share a short name, this package's PrivKeySecp256k1 and the
// one in secp.
std::string PrivKeyTypeName(const zyx::crypto::PrivKey& key) {
  if (dynamic_cast<const PrivKeySecp256k1*>(&key) != nullptr) return record::TypeName<PrivKeySecp256k1>();
  if (dynamic_cast<const secp::PrivKeySecp256k1*>(&key) != nullptr) return record::TypeName<secp::PrivKeySecp256k1>();
  if (dynamic_cast<const zyx::crypto::ed25519::PrivKeyEd25519*>(&key) != nullptr) {
    return record::TypeName<zyx::crypto::ed25519::PrivKeyEd25519>();
  }
  if (dynamic_cast<const zyx::crypto::sr25519::PrivKeySr25519*>(&key) != nullptr) {
    return record::TypeName<zyx::crypto::sr25519::PrivKeySr25519>();
  }
  return amino::DemangledName(typeid(key));
}

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<PubKeySecp256k1>(PubKeyAminoName);
  cdc.RegisterConcrete<PrivKeySecp256k1>(PrivKeyAminoName);
}

void RegisterPackageCodec() {
  static std::once_flag once;
  // Concurrent first callers wait here until the codec is complete, so none of them goes on with a
  // null or half-registered one.
  std::call_once(once, [] {
    auto cdc = sdk::codec::New();
    cdc->RegisterInterface<zyx::crypto::PubKey>();
    cdc->RegisterInterface<zyx::crypto::PrivKey>();
    RegisterCodec(*cdc);
    g_codec = cdc.release();  // lives for the process
  });
}

const amino::Codec& Codec() {
  RegisterPackageCodec();
  return *g_codec;
}

bytes::HexBytes PubKeySecp256k1::Address() const {
  // The length is tested first, so an empty key never reaches bytes[0].
  if (bytes.size() != PubKeySize || bytes[0] != 0x04) {
    throw errors::Panic("invalid public key: not a 65-byte uncompressed secp256k1 point");
  }
  // The 0x04 tag stays out of the hash: 64 bytes go in, 32 come out, and bytes 12 to 31 are the
  // address.
  const auto h = zyx::crypto::keccak::Keccak256(std::span<const uint8_t>(bytes).subspan(1));
  return bytes::HexBytes(std::vector<uint8_t>(h.end() - 20, h.end()));
}

std::vector<uint8_t> PubKeySecp256k1::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PubKeySecp256k1::Equals(const zyx::crypto::PubKey& other) const {
  const auto* o = dynamic_cast<const PubKeySecp256k1*>(&other);
  return o != nullptr && o->bytes == bytes;
}

bool PubKeySecp256k1::VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  if (sig.size() == secp::RecoverableSignatureSize) sig = sig.first(64);  // the recovery id plays no part
  if (sig.size() != 64) return false;
  const auto h = zyx::crypto::keccak::Keccak256(msg);
  return secp::VerifyHash(h, sig, bytes);
}

std::vector<uint8_t> PrivKeySecp256k1::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PrivKeySecp256k1::Equals(const zyx::crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeySecp256k1*>(&other);
  // Lengths must match before sodium_memcmp, which reads bytes.size() bytes from both sides.
  return o != nullptr && o->bytes.size() == bytes.size() &&
         sodium_memcmp(o->bytes.data(), bytes.data(), bytes.size()) == 0;
}

std::optional<ECDSAPrivateKey> PrivKeySecp256k1::ToECDSA() const {
  // The copy below fills a fixed array of 32 bytes: a longer key would overrun it, and a shorter
  // one would leave trailing zeros and so become a different scalar.
  if (bytes.size() != PrivKeySize) return std::nullopt;
  ECDSAPrivateKey key;
  std::copy(bytes.begin(), bytes.end(), key.D.begin());
  // Refuses zero and values of N or more.
  auto pub = secp::UncompressedPublicKey(key.D);
  if (pub.err) {
    sodium_memzero(key.D.data(), key.D.size());
    return std::nullopt;
  }
  key.PublicKey = pub.value;
  return key;
}

zyx::crypto::PubKeyPtr PrivKeySecp256k1::PubKey() const {
  auto key = ToECDSA();
  if (!key) throw errors::Panic("invalid private key: it has no secp256k1 public key");
  // Only the public point is needed from here on, so this scalar is wiped before the allocation
  // below, which can throw.
  sodium_memzero(key->D.data(), key->D.size());
  return std::make_shared<const PubKeySecp256k1>(std::vector<uint8_t>(key->PublicKey.begin(), key->PublicKey.end()));
}

errors::Result<std::vector<uint8_t>> PrivKeySecp256k1::Sign(std::span<const uint8_t> msg) const {
  auto key = ToECDSA();
  if (!key) return ErrInvalidPrivKey();
  const auto h = zyx::crypto::keccak::Keccak256(msg);
  auto sig = secp::SignRecoverable(h, key->D);
  // Wiped ahead of the error check, so a failed signing passes through here too.
  sodium_memzero(key->D.data(), key->D.size());
  if (sig.err) return sig.err;
  return std::vector<uint8_t>(sig.value.begin(), sig.value.end());
}

}  // namespace zyx::chain::crypto

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::chain::crypto::PubKeySecp256k1)
ZYX_RECORD_DEFINE(zyx::chain::crypto::PrivKeySecp256k1)
