// BIP-32 private child-key derivation over secp256k1 (private parent to
// private child), along a path given as text relative to the key handed in.
//
//   auto master = hd::ComputeMastersFromSeed(seed);
//   auto r = hd::DerivePrivateKeyForPath(master.key, master.chain_code, "44'/118'/0'/0/0");
//   if (r.err) ...;  // a malformed path
//
// This derivation keeps three departures from BIP-32 that existing keys
// depend on, so they must not be "fixed":
//   - IL is not checked against the group order n and a zero child key is
//     not rejected (the next index is never tried): keys are plain sums mod n.
//   - Only the trailing apostrophe decides the hardened form: a component of
//     2147483648 or more without one uses the public-key form with bit 31
//     already set in its index.
//   - Indices are taken mod 2^32, so 4294967296 is 0 and 2147483648' is 0'.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::sdk::crypto::keys::hd {

using Bytes32 = std::array<uint8_t, 32>;

// A private key (big-endian scalar mod n) and its chain code.
struct DerivationState {
  Bytes32 key{};
  Bytes32 chain_code{};
};

// The master key of a seed: HMAC-SHA512 keyed with "Bitcoin seed" over the
// seed, IL the secret and IR the chain code.
DerivationState ComputeMastersFromSeed(std::span<const uint8_t> seed);

// Derives along `path`, components separated by "/" (no leading "m"); a
// component is a decimal number with an optional sign, hardened by one
// trailing "'". Errors (nothing is derived): "invalid BIP 32 path: <why the
// number does not parse>" for a component that is empty or not a 64-bit
// decimal, and "invalid BIP 32 path: index negative ot too large" for a
// negative one. Only the key is returned, not the final chain code.
errors::Result<Bytes32> DerivePrivateKeyForPath(const Bytes32& key, const Bytes32& chain_code, std::string_view path);

// The building blocks, exposed for the derivation's own users and tests.

// One CKDpriv step. `harden` sets bit 31 of the index and uses the
// private-key data form; otherwise the data is the compressed public key of
// the key (taken mod n first; the key 0 mod n, whose point is at infinity,
// gives 0x02 and 32 zero bytes) and the index is used unchanged. Total.
DerivationState derivePrivateKey(const Bytes32& key, const Bytes32& chain_code, uint32_t index, bool harden);

// (a + b) mod n as 32 bytes big-endian; the inputs are big-endian integers of
// any length and any size (0 and values of n or more included).
Bytes32 addScalars(std::span<const uint8_t> a, std::span<const uint8_t> b);

// HMAC-SHA512 of `data` keyed with `key`, split into IL (first 32 bytes) and
// IR (last 32 bytes).
struct HmacHalves {
  Bytes32 il{};
  Bytes32 ir{};
};
HmacHalves i64(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Big-endian.
std::array<uint8_t, 4> uint32ToBytes(uint32_t i);

}  // namespace zyx::sdk::crypto::keys::hd
