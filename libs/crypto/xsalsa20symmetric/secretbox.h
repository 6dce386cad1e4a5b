// NaCl secretbox, crypto_secretbox_xsalsa20poly1305: a box is the 16-byte
// Poly1305 tag followed by the ciphertext (NaCl's form without its 16
// leading zero bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/crypto/xsalsa20symmetric/salsa.h"

namespace zyx::crypto::xsalsa20symmetric {

// Writes the box of `message` into `out`, which must hold exactly
// message.size() + kTagSize bytes and share no byte with the message
// (errors::Panic "nacl: invalid buffer overlap").
void Seal(std::span<uint8_t> out, std::span<const uint8_t> message, std::span<const uint8_t, kNonceSize> nonce,
          std::span<const uint8_t, kKeySize> key);
std::vector<uint8_t> Seal(std::span<const uint8_t> message, std::span<const uint8_t, kNonceSize> nonce,
                          std::span<const uint8_t, kKeySize> key);

// Verifies the box's tag and only then decrypts it into `out` (exactly
// box.size() - kTagSize bytes, sharing no byte with the box). False, with
// nothing written, when the box is shorter than the tag or does not verify.
bool Open(std::span<uint8_t> out, std::span<const uint8_t> box, std::span<const uint8_t, kNonceSize> nonce,
          std::span<const uint8_t, kKeySize> key);
std::optional<std::vector<uint8_t>> Open(std::span<const uint8_t> box, std::span<const uint8_t, kNonceSize> nonce,
                                         std::span<const uint8_t, kKeySize> key);

}  // namespace zyx::crypto::xsalsa20symmetric
