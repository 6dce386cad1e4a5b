// Unsigned arithmetic on little-endian arrays of 64-bit limbs: the kernel
// under `BigInt` and under fixed-width words. Lengths are in limbs; a
// "normalised" length has no zero limb on top. Outputs may not overlap the
// inputs unless a function says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zyx::bigint::limbs {

using Limb = uint64_t;

// n with the zero limbs on top dropped.
size_t Normalized(const Limb* a, size_t n);
// Bits needed for the value (0 for zero).
unsigned BitLen(const Limb* a, size_t n);
// -1, 0, 1 for normalised a, b.
int Compare(const Limb* a, size_t an, const Limb* b, size_t bn);

// r[0..an) = a + b for an >= bn; returns the carry out. r may be a or b.
Limb Add(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);
// r[0..an) = a - b for a >= b, an >= bn. r may be a or b.
void Sub(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);
// r[0..an+bn) = a * b.
void Mul(Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);
// a[0..n) = a * m + c in place; returns the limb carried out.
Limb MulAddSmall(Limb* a, size_t n, Limb m, Limb c);
// q[0..n) = a / d, returns a % d; d != 0. q may be a.
Limb DivSmall(Limb* q, const Limb* a, size_t n, Limb d);
// q[0..an-bn+1) = a / b and r[0..bn) = a % b for normalised b with bn >= 2
// and an >= bn.
void DivMod(Limb* q, Limb* r, const Limb* a, size_t an, const Limb* b, size_t bn);

// The decimal digits of a (no sign; "0" for zero).
std::string ToDecimal(const Limb* a, size_t n);

}  // namespace zyx::bigint::limbs
