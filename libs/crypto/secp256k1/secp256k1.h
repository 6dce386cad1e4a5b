// secp256k1 keys, one of the account key types (keybase "secp256k1"
// algorithm). ECDSA over SHA-256 of the message with RFC 6979 nonces and
// low-S signatures (R || S, 64 bytes); high-S signatures are refused.
//
//   auto priv = secp256k1::GenPrivKey();
//   auto sig = priv.Sign(msg);                       // errors::Result
//   bool ok = priv.PubKey()->VerifyBytes(msg, sig.value);
//
// The address is RIPEMD-160(SHA-256(33-byte compressed key)).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"

namespace zyx::crypto::secp256k1 {

inline constexpr size_t PubKeySecp256k1Size = 33;
inline constexpr size_t PrivKeySecp256k1Size = 32;
inline constexpr size_t SignatureSize = 64;

inline constexpr const char* PubKeyAminoName = "zyx/PubKeySecp256k1";
inline constexpr const char* PrivKeyAminoName = "zyx/PrivKeySecp256k1";

// The SEC 1 compressed point.
struct PubKeySecp256k1 final : crypto::PubKey {
  std::array<uint8_t, PubKeySecp256k1Size> bytes{};

  PubKeySecp256k1() = default;
  explicit PubKeySecp256k1(const std::array<uint8_t, PubKeySecp256k1Size>& b) : bytes(b) {}

  bytes::HexBytes Address() const override;
  std::vector<uint8_t> Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const override;
  // "PubKeySecp256k1{%X}".
  std::string String() const;

  ZYX_NEWTYPE(PubKeySecp256k1, "secp256k1.PubKeySecp256k1", &PubKeySecp256k1::bytes);
};

// The secret scalar k, big-endian. Stored keys are taken as they are: a k of
// N or more is used mod N (k*G is still defined); a k that is 0 mod N has no
// public key.
struct PrivKeySecp256k1 final : crypto::PrivKey {
  std::array<uint8_t, PrivKeySecp256k1Size> bytes{};

  PrivKeySecp256k1() = default;
  explicit PrivKeySecp256k1(const std::array<uint8_t, PrivKeySecp256k1Size>& b) : bytes(b) {}

  std::vector<uint8_t> Bytes() const override;
  // Constant time.
  bool Equals(const crypto::PrivKey& other) const override;
  // k*G compressed. Panic for a k that is 0 mod N (the interface has no
  // error; such keys are refused where keys are imported).
  crypto::PubKeyPtr PubKey() const override;
  // Deterministic; an error for a k that is 0 mod N.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;

  ZYX_NEWTYPE(PrivKeySecp256k1, "secp256k1.PrivKeySecp256k1", &PrivKeySecp256k1::bytes);
};

// Fills the span completely or returns the source's error.
using RandomSource = std::function<errors::Error(std::span<uint8_t>)>;

// A new key with 0 < k < N from the operating system's random source.
PrivKeySecp256k1 GenPrivKey();
// The same over any source: draws 32 bytes until 0 < k < N. A failing
// source is a Panic carrying its error.
PrivKeySecp256k1 genPrivKey(const RandomSource& source);

// (R, S) <-> the 64-byte form, each value right-aligned in 32 bytes.
struct RS {
  std::array<uint8_t, 32> r{};
  std::array<uint8_t, 32> s{};
};
RS signatureFromBytes(std::span<const uint8_t, 64> sig);
std::array<uint8_t, 64> serializeSig(const RS& rs);

// The group order N and N / 2, big-endian.
const std::array<uint8_t, 32>& GroupOrder();
const std::array<uint8_t, 32>& HalfOrder();

// Builds the package codec (PubKey, "zyx/PubKeySecp256k1", PrivKey,
// "zyx/PrivKeySecp256k1") and checks RIPEMD-160 is available. Idempotent; a
// start-up step.
void RegisterCodec();
const amino::Codec& Codec();

}  // namespace zyx::crypto::secp256k1

namespace zyx::format {
// The key prints as its String ("PubKeySecp256k1{...}") under %v and %s.
template <>
struct Formatter<crypto::secp256k1::PubKeySecp256k1> {
  static void Format(std::string& out, const Spec& spec, const crypto::secp256k1::PubKeySecp256k1& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() {
    return std::string(zyx::record::Descriptor<crypto::secp256k1::PubKeySecp256k1>::Name());
  }
};
}  // namespace zyx::format
