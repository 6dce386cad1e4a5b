// Ed25519 keys: the engine's key type (node identity, validator keys) and
// one of the account key types.
//
//   auto priv = ed25519::GenPrivKey();
//   auto sig = priv.Sign(msg).value;                 // 64 bytes, deterministic
//   bool ok = priv.PubKey()->VerifyBytes(msg, sig);
//
// Signing is RFC 8032's pure Ed25519 (libsodium). Verification is our own,
// because consensus depends on exactly which signatures pass: it accepts a
// public key whose y is not reduced mod p or that encodes x = 0 with the sign
// bit set, and small-order keys; it checks the cofactorless equation
// [S]B = R + [k]A, requires S < L and compares R by re-encoding, and it
// hashes the key bytes exactly as given. Decoded keys are kept in a bounded
// cache by their bytes, so a key verified with before is not decoded again,
// and a key verified with again and again gets a table of precomputed
// multiples that makes its verifications several times cheaper
// (key_cache.h); the verdicts are the same either way.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"

namespace zyx::crypto::ed25519 {

inline constexpr size_t PubKeyEd25519Size = 32;
inline constexpr size_t PrivKeyEd25519Size = 64;
inline constexpr size_t SeedSize = 32;
inline constexpr size_t SignatureSize = 64;

inline constexpr const char* PubKeyAminoName = "zyx/PubKeyEd25519";
inline constexpr const char* PrivKeyAminoName = "zyx/PrivKeyEd25519";

struct PubKeyEd25519 final : crypto::PubKey {
  std::array<uint8_t, PubKeyEd25519Size> bytes{};

  PubKeyEd25519() = default;
  explicit PubKeyEd25519(const std::array<uint8_t, PubKeyEd25519Size>& b) : bytes(b) {}

  bytes::HexBytes Address() const override;
  std::vector<uint8_t> Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const override;
  // "PubKeyEd25519{%X}".
  std::string String() const;

  ZYX_NEWTYPE(PubKeyEd25519, "ed25519.PubKeyEd25519", &PubKeyEd25519::bytes);
};

// The seed (bytes 0..31) followed by its public key (bytes 32..63).
struct PrivKeyEd25519 final : crypto::PrivKey {
  std::array<uint8_t, PrivKeyEd25519Size> bytes{};

  PrivKeyEd25519() = default;
  explicit PrivKeyEd25519(const std::array<uint8_t, PrivKeyEd25519Size>& b) : bytes(b) {}

  std::vector<uint8_t> Bytes() const override;
  // Constant time over all 64 bytes.
  bool Equals(const crypto::PrivKey& other) const override;
  // Bytes 32..63 as stored. All zero: Panic "Expected PrivKeyEd25519 to
  // include concatenated pubkey bytes".
  crypto::PubKeyPtr PubKey() const override;
  // Never fails. Signs with the public half as stored: a key whose second
  // half is not its seed's public key makes signatures no key accepts.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;

  ZYX_NEWTYPE(PrivKeyEd25519, "ed25519.PrivKeyEd25519", &PrivKeyEd25519::bytes);
};

// A new key from the operating system's random source (Panic when it fails).
PrivKeyEd25519 GenPrivKey();

// The primitives over byte strings. Wrong lengths are the Panics
// "ed25519: bad seed length: N", "... private key length: N" and
// "... public key length: N".
std::array<uint8_t, PrivKeyEd25519Size> NewKeyFromSeed(std::span<const uint8_t> seed);
std::array<uint8_t, SignatureSize> Sign(std::span<const uint8_t> private_key, std::span<const uint8_t> msg);
bool Verify(std::span<const uint8_t> public_key, std::span<const uint8_t> msg, std::span<const uint8_t> sig);

// Builds the package codec (PubKey, "zyx/PubKeyEd25519", PrivKey,
// "zyx/PrivKeyEd25519"). Idempotent; a start-up step.
void RegisterCodec();
// The package codec (registered on first use if start-up has not).
const amino::Codec& Codec();

}  // namespace zyx::crypto::ed25519

namespace zyx::format {
// The key prints as its String ("PubKeyEd25519{...}") under %v and %s.
template <>
struct Formatter<crypto::ed25519::PubKeyEd25519> {
  static void Format(std::string& out, const Spec& spec, const crypto::ed25519::PubKeyEd25519& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<crypto::ed25519::PubKeyEd25519>::Name()); }
};
}  // namespace zyx::format
