// sr25519: Schnorr signatures over the ristretto255 group with Merlin
// transcripts, with the mini secret key expanded in Ed25519 mode. These are
// the primitive operations the key types are built on.
//
//   auto secret = sr25519::ExpandEd25519(mini);
//   auto pub = sr25519::DerivePublicKey(secret);            // 32 bytes
//   auto sig = sr25519::Sign(secret, *pub, SigningTranscript({}, msg));
//   bool ok = sr25519::Verify(*pub, *sig, SigningTranscript({}, msg));
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "libs/crypto/sr25519/transcript.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::sr25519 {

inline constexpr size_t kMiniSecretSize = 32;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

using MiniSecret = std::array<uint8_t, kMiniSecretSize>;
using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;

// The expanded secret key: a scalar below the group order (little-endian)
// and the nonce seed.
struct SecretKey {
  std::array<uint8_t, 32> scalar{};
  std::array<uint8_t, 32> nonce{};
};

// Ed25519-mode expansion: SHA-512 of the mini secret; the first half clamped
// as Ed25519 clamps it and divided by the cofactor 8 is the scalar, the
// second half the nonce.
SecretKey ExpandEd25519(std::span<const uint8_t, kMiniSecretSize> mini);

// scalar x base point, ristretto255-encoded. An error for a scalar that is
// not canonical or gives the identity.
errors::Result<PublicKey> DerivePublicKey(const SecretKey& secret);

// The signing transcript: "SigningContext" with the context appended under
// the empty label, then the message under "sign-bytes".
Transcript SigningTranscript(std::span<const uint8_t> context, std::span<const uint8_t> message);

// Signs the transcript. The witness mixes the key's nonce with 32 fresh
// bytes from the operating system, so two signatures of one message differ.
// The error is the random source's.
errors::Result<Signature> Sign(const SecretKey& secret, const PublicKey& pub, Transcript transcript);

// True when `sig` (R then s, 64 bytes) is a valid signature of the
// transcript by `pub`. The top bit of the last byte (the scheme's marker) is
// cleared before s is read, whether it was set or not; s must then be below
// the group order, and R and `pub` valid ristretto255 encodings. Any defect
// gives false.
bool Verify(std::span<const uint8_t> pub, std::span<const uint8_t> sig, Transcript transcript);

// True when the 32 little-endian bytes are below the group order L.
bool IsCanonicalScalar(std::span<const uint8_t, 32> s);

}  // namespace zyx::crypto::sr25519
