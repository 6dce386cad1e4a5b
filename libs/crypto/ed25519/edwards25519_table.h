// Precomputed multiples of a point that is multiplied again and again (a
// public key that verifies many signatures), and the double-scalar
// multiplication that uses them: [a]P + [b]B with 15 doublings instead of
// about 250, against a larger fixed table of B. Variable time; public data
// only.
//
// A table holds, for each of 16 rows j, the odd multiples 1, 3, ..., 31 of
// 2^(16 j) P in affine form: kKeyTableBytes in all, and building it costs
// about two verifications' work (0.1 ms). The table of B (the odd multiples
// up to 127 of 2^(16 j) B, 120 KB) is built once per process, on first use
// (about 0.5 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "libs/crypto/ed25519/edwards25519.h"

namespace zyx::crypto::ed25519::edwards25519 {

class KeyTable;

inline constexpr size_t kKeyTableBytes = 16 * 16 * 3 * sizeof(Fe);

// P's table; immutable once built, so threads may share it.
std::shared_ptr<const KeyTable> BuildKeyTable(const Point& p);

// [a]P + [b]B for the point P of the table: the same point as
// DoubleScalarMultVartime(a, P, b) (its coordinates may differ, its
// encoding does not; T is left zero, so it is for encoding, not for further
// additions). a and b are 32-byte little-endian scalars below 2^255.
Point DoubleScalarMultVartime(std::span<const uint8_t, 32> a, const KeyTable& p, std::span<const uint8_t, 32> b);

// The same, always in the form built for any CPU: the one above takes it
// where the CPU lacks BMI2's wide multiplication. Named apart so the tests
// check that form on every machine.
Point DoubleScalarMultVartimePortable(std::span<const uint8_t, 32> a, const KeyTable& p,
                                      std::span<const uint8_t, 32> b);

}  // namespace zyx::crypto::ed25519::edwards25519
