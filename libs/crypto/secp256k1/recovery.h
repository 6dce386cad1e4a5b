// Recoverable ECDSA over a caller's 32-byte hash, the form Ethereum signs
// with: R || S || recovery id (65 bytes; RFC 6979 nonce, low S), and recovery
// of the signer's uncompressed public key from such a signature. Ethereum
// keys and the ecrecover precompile build on these.
//
//   auto sig = secp256k1::SignRecoverable(hash, seckey);   // Result<array<65>>
//   auto pub = secp256k1::RecoverPubkey(hash, sig.value);  // 0x04 || X || Y
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "libs/errors/errors.h"

namespace zyx::crypto::secp256k1 {

inline constexpr size_t RecoverableSignatureSize = 65;
inline constexpr size_t UncompressedPubKeySize = 65;

using RecoverableSignature = std::array<uint8_t, RecoverableSignatureSize>;
using UncompressedPubKey = std::array<uint8_t, UncompressedPubKeySize>;

// An error for a key that is 0 or not below the group order.
errors::Result<RecoverableSignature> SignRecoverable(std::span<const uint8_t, 32> hash,
                                                     std::span<const uint8_t, 32> seckey);

// The 65-byte key whose signature of hash sig is. Refused: a signature not
// 65 bytes long, a recovery id above 3, R or S zero or not below the group
// order, and a signature no key matches.
errors::Result<UncompressedPubKey> RecoverPubkey(std::span<const uint8_t, 32> hash, std::span<const uint8_t> sig);

// k*G uncompressed; an error for a key that is 0 or not below the order.
errors::Result<UncompressedPubKey> UncompressedPublicKey(std::span<const uint8_t, 32> seckey);

// Plain ECDSA verification of R || S (64 bytes) over a caller's 32-byte
// hash with a key in any SEC 1 form (33 or 65 bytes). False for another
// signature length, an unparsable key or signature and a high S.
bool VerifyHash(std::span<const uint8_t, 32> hash, std::span<const uint8_t> sig, std::span<const uint8_t> pubkey);

}  // namespace zyx::crypto::secp256k1
