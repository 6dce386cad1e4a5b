/*
 * The key types wrap the sr25519 primitives behind the common key interfaces. The private key
 * stores only its 32-byte seed, so deriving a public key or signing expands it into a temporary
 * secret, uses that and wipes it on the way out. Signing and verification build the same
 * transcript from an empty context and the message.
 */
#include "libs/crypto/sr25519/keys.h"

#include <sodium.h>

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/address.h"
#include "libs/format/format.h"

namespace zyx::crypto::sr25519 {
namespace {
// One codec serves both key types; Get hands it out for Bytes and for outside callers.
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      cdc.RegisterInterface<crypto::PubKey>();
      cdc.RegisterConcrete<PubKeySr25519>(PubKeyAminoName);
      cdc.RegisterInterface<crypto::PrivKey>();
      cdc.RegisterConcrete<PrivKeySr25519>(PrivKeyAminoName);
    },
    amino::OnceCodec::kUnsealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Codec() { return g_cdc.Get(); }

bytes::HexBytes PubKeySr25519::Address() const { return crypto::AddressHash(bytes); }

std::vector<uint8_t> PubKeySr25519::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PubKeySr25519::Equals(const crypto::PubKey& other) const {
  // Another key type yields null and so compares unequal.
  const auto* o = dynamic_cast<const PubKeySr25519*>(&other);
  return o != nullptr && o->bytes == bytes;
}

bool PubKeySr25519::VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  if (sig.size() != SignatureSize) return false;
  // The empty context must match the one used in Sign, or valid signatures would no longer verify.
  return Verify(bytes, sig, SigningTranscript({}, msg));
}

std::string PubKeySr25519::String() const {
  return format::Sprintf("PubKeySr25519{%X}", std::span<const uint8_t>(bytes));
}

std::vector<uint8_t> PrivKeySr25519::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PrivKeySr25519::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeySr25519*>(&other);
  return o != nullptr && sodium_memcmp(o->bytes.data(), bytes.data(), bytes.size()) == 0;
}

crypto::PubKeyPtr PrivKeySr25519::PubKey() const {
  SecretKey secret = ExpandEd25519(bytes);
  auto pub = DerivePublicKey(secret);
  // Wiped before the error check, so the throwing path is covered too.
  sodium_memzero(&secret, sizeof secret);
  if (pub.err) throw errors::Panic(format::Sprintf("Could not generate public key: %v", pub.err));
  return std::make_shared<const PubKeySr25519>(pub.value);
}

errors::Result<std::vector<uint8_t>> PrivKeySr25519::Sign(std::span<const uint8_t> msg) const {
  SecretKey secret = ExpandEd25519(bytes);
  auto pub = DerivePublicKey(secret);
  if (pub.err) {
    // An early return needs its own wipe, as the one below is not reached.
    sodium_memzero(&secret, sizeof secret);
    return errors::Result<std::vector<uint8_t>>(std::vector<uint8_t>{}, pub.err);
  }
  // The qualifier is required: inside this method a plain Sign would find the member function. The
  // public key is derived anew for each signature, because only the seed is stored.
  auto sig = sr25519::Sign(secret, pub.value, SigningTranscript({}, msg));
  sodium_memzero(&secret, sizeof secret);
  if (sig.err) return errors::Result<std::vector<uint8_t>>(std::vector<uint8_t>{}, sig.err);
  return std::vector<uint8_t>(sig.value.begin(), sig.value.end());
}

}  // namespace zyx::crypto::sr25519

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::crypto::sr25519::PubKeySr25519)
ZYX_RECORD_DEFINE(zyx::crypto::sr25519::PrivKeySr25519)
