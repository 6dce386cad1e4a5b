// The building blocks of XSalsa20-Poly1305: the HSalsa20 sub-key function,
// the Salsa20/20 key stream and the Poly1305 one-time authenticator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zyx::crypto::xsalsa20symmetric {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;

// "expand 32-byte k", the Salsa20 constant for 32-byte keys.
std::span<const uint8_t, 16> Sigma();

// The 32-byte sub-key of a 16-byte input under `key` and the constant `c`
// (20 rounds).
void HSalsa20(std::span<uint8_t, 32> out, std::span<const uint8_t, 16> in, std::span<const uint8_t, kKeySize> key,
              std::span<const uint8_t, 16> c);

// XORs `in` with the Salsa20/20 key stream into `out` (at least as long as
// `in`; may be the same bytes). The counter block is 8 nonce bytes and a
// 64-bit block counter, least significant byte first, that counts up from
// its value; the caller's block is not changed.
void XORKeyStream(std::span<uint8_t> out, std::span<const uint8_t> in, std::span<const uint8_t, 16> counter,
                  std::span<const uint8_t, kKeySize> key);

// The Poly1305 tag of `msg` under a one-time 32-byte key (r clamped, then s
// added), and its constant-time check.
void Poly1305Sum(std::span<uint8_t, kTagSize> tag, std::span<const uint8_t> msg, std::span<const uint8_t, 32> key);
bool Poly1305Verify(std::span<const uint8_t, kTagSize> tag, std::span<const uint8_t> msg,
                    std::span<const uint8_t, 32> key);

}  // namespace zyx::crypto::xsalsa20symmetric
