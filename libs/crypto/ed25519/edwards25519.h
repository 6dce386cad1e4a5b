// The edwards25519 arithmetic beneath our own Ed25519 verification: field
// elements mod 2^255 - 19, points in extended coordinates, and the
// variable-time double-scalar multiplication. It handles public data only.
//
// Point decoding here is deliberately lenient, because every node must reach
// the same verdict on the same bytes: a y of p or more is used mod p, and
// x = 0 with the sign bit set decodes (as x = 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zyx::crypto::ed25519::edwards25519 {

// An integer mod p in five 51-bit limbs, loosely reduced between operations.
struct Fe {
  uint64_t v[5];
};

// Extended coordinates (X:Y:Z:T) with X*Y = Z*T.
struct Point {
  Fe X, Y, Z, T;
};

// Decodes 32 bytes as a point (see the top comment); nullopt when y gives no
// x on the curve.
std::optional<Point> FromBytes(std::span<const uint8_t, 32> s);
// The canonical encoding: y mod p, the low bit of x in bit 255.
std::array<uint8_t, 32> ToBytes(const Point& p);
Point Negate(const Point& p);

// [a]A + [b]B for the base point B, in variable time; a and b are 32-byte
// little-endian scalars below 2^255.
Point DoubleScalarMultVartime(std::span<const uint8_t, 32> a, const Point& A, std::span<const uint8_t, 32> b);

// The group order L = 2^252 + 27742317777372353535851937790883648493, in
// little-endian bytes.
inline constexpr std::array<uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// True when the 32 little-endian bytes are below the group order L.
bool ScMinimal(std::span<const uint8_t, 32> s);

}  // namespace zyx::crypto::ed25519::edwards25519
