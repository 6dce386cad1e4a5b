// Ethereum-style secp256k1 keys: the private scalar as its raw 32 bytes,
// the public key as the 65-byte uncompressed point, addresses as Ethereum
// addresses, signatures over the Keccak-256 of the message. They are a key
// family of their own beside the framework's 33-byte secp256k1 keys.
//
//   PrivKeySecp256k1 priv(bytes32);
//   auto sig = priv.Sign(msg);                       // R || S || recovery id
//   bool ok = priv.PubKey()->VerifyBytes(msg, sig.value);
//   auto ecdsa = priv.ToECDSA();                     // nullopt for a bad key
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"
#include "libs/crypto/secp256k1/recovery.h"

namespace zyx::chain::crypto {

inline constexpr const char* PrivKeyAminoName = "crypto/PrivKeySecp256k1";
inline constexpr const char* PubKeyAminoName = "crypto/PubKeySecp256k1";
inline constexpr size_t PrivKeySize = 32;
inline constexpr size_t PubKeySize = 65;

// A valid private key with its public point.
struct ECDSAPrivateKey {
  std::array<uint8_t, 32> D{};
  zyx::crypto::secp256k1::UncompressedPubKey PublicKey{};
};

// 0x04 || X || Y. Decoded keys are byte strings of any length; the
// operations treat a key that is not a 65-byte uncompressed point as one no
// signature matches.
struct PubKeySecp256k1 final : zyx::crypto::PubKey {
  std::vector<uint8_t> bytes;

  PubKeySecp256k1() = default;
  explicit PubKeySecp256k1(std::vector<uint8_t> b) : bytes(std::move(b)) {}

  // The last 20 bytes of Keccak-256(X || Y). A key that is not 65 bytes
  // starting with 0x04 has no address: a Panic.
  bytes::HexBytes Address() const override;
  // F1 65 8E 32, the length, the bytes.
  std::vector<uint8_t> Bytes() const override;
  bool Equals(const zyx::crypto::PubKey& other) const override;
  // Over Keccak-256(msg); a 65-byte signature is cut to R || S.
  bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const override;

  ZYX_NEWTYPE(PubKeySecp256k1, "crypto.PubKeySecp256k1", &PubKeySecp256k1::bytes);
};

// The private scalar, big-endian, kept as given.
struct PrivKeySecp256k1 final : zyx::crypto::PrivKey {
  std::vector<uint8_t> bytes;

  PrivKeySecp256k1() = default;
  explicit PrivKeySecp256k1(std::vector<uint8_t> b) : bytes(std::move(b)) {}

  // AE 5B CF AE, the length, the bytes.
  std::vector<uint8_t> Bytes() const override;
  // Same type and same codec form (compared in constant time).
  bool Equals(const zyx::crypto::PrivKey& other) const override;
  // The uncompressed public key. A key ToECDSA refuses has none: a Panic.
  zyx::crypto::PubKeyPtr PubKey() const override;
  // R || S || recovery id over Keccak-256(msg); an error for a key ToECDSA
  // refuses.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;
  // Nothing for a length other than 32, zero, or a value not below N.
  std::optional<ECDSAPrivateKey> ToECDSA() const;

  ZYX_NEWTYPE(PrivKeySecp256k1, "crypto.PrivKeySecp256k1", &PrivKeySecp256k1::bytes);
};

// Go's %T of a key value: the type's declared name for the key kinds the
// client knows (the Ethereum key, the engine's secp256k1, ed25519 and
// sr25519), else the C++ name.
std::string PrivKeyTypeName(const zyx::crypto::PrivKey& key);

// Registers PubKeySecp256k1 as "crypto/PubKeySecp256k1" and PrivKeySecp256k1
// as "crypto/PrivKeySecp256k1" on any codec.
void RegisterCodec(amino::Codec& cdc);
// Builds the package codec (the key interfaces, then RegisterCodec).
// Idempotent; a start-up step.
void RegisterPackageCodec();
const amino::Codec& Codec();

}  // namespace zyx::chain::crypto
