// sr25519 key types: validator keys of the engine. Keys arrive decoded only
// (there is no generator); the private key is the 32-byte mini secret,
// expanded in Ed25519 mode each time it is used; the signing context is
// empty.
//
//   sr25519::PrivKeySr25519 priv(mini);
//   auto sig = priv.Sign(msg);                  // differs every call
//   bool ok = priv.PubKey()->VerifyBytes(msg, sig.value);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"
#include "libs/crypto/sr25519/sr25519.h"

namespace zyx::crypto::sr25519 {

inline constexpr size_t PubKeySr25519Size = 32;
inline constexpr size_t PrivKeySr25519Size = 32;
inline constexpr size_t SignatureSize = kSignatureSize;

inline constexpr const char* PubKeyAminoName = "zyx/PubKeySr25519";
inline constexpr const char* PrivKeyAminoName = "zyx/PrivKeySr25519";

struct PubKeySr25519 final : crypto::PubKey {
  std::array<uint8_t, PubKeySr25519Size> bytes{};

  PubKeySr25519() = default;
  explicit PubKeySr25519(const std::array<uint8_t, PubKeySr25519Size>& b) : bytes(b) {}

  bytes::HexBytes Address() const override;
  std::vector<uint8_t> Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  // The marker bit of the signature's last byte is ignored; s must be
  // below L, R and the key valid ristretto255 encodings.
  bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const override;
  // "PubKeySr25519{%X}".
  std::string String() const;

  ZYX_NEWTYPE(PubKeySr25519, "sr25519.PubKeySr25519", &PubKeySr25519::bytes);
};

struct PrivKeySr25519 final : crypto::PrivKey {
  std::array<uint8_t, PrivKeySr25519Size> bytes{};

  PrivKeySr25519() = default;
  explicit PrivKeySr25519(const std::array<uint8_t, PrivKeySr25519Size>& b) : bytes(b) {}

  std::vector<uint8_t> Bytes() const override;
  // Constant time.
  bool Equals(const crypto::PrivKey& other) const override;
  // Panic "Could not generate public key: %v" should derivation fail.
  crypto::PubKeyPtr PubKey() const override;
  // A fresh random witness each call; the random source's error (and no
  // signature) when it fails.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;

  ZYX_NEWTYPE(PrivKeySr25519, "sr25519.PrivKeySr25519", &PrivKeySr25519::bytes);
};

// Builds the package codec (PubKey, "zyx/PubKeySr25519", PrivKey,
// "zyx/PrivKeySr25519"). Idempotent; a start-up step.
void RegisterCodec();
const amino::Codec& Codec();

}  // namespace zyx::crypto::sr25519

namespace zyx::format {
// The key prints as its String ("PubKeySr25519{...}") under %v and %s.
template <>
struct Formatter<crypto::sr25519::PubKeySr25519> {
  static void Format(std::string& out, const Spec& spec, const crypto::sr25519::PubKeySr25519& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<crypto::sr25519::PubKeySr25519>::Name()); }
};
}  // namespace zyx::format
