// The first, straightforward BN254 precompiles (OpenSSL's prime-curve
// arithmetic for G1, affine twist points and a schoolbook Fp12 for the
// pairing), kept as the oracle the fast ones are compared with.
#pragma once

#include "libs/errors/errors.h"
#include "libs/evm/evm.h"

namespace zyx::evm::bn254oracle {

// The precompiles at 6, 7 and 8 on the same input bytes, with the same
// errors.
errors::Result<Bytes> Add(const Bytes& input);
errors::Result<Bytes> Mul(const Bytes& input);
errors::Result<Bytes> Pairing(const Bytes& input);

// k Q for a twist point in the precompile's 128-byte layout (imaginary
// parts first; all zeros is infinity), to make G2 inputs for tests. The
// point is taken as given: neither its curve nor its subgroup is checked.
Bytes G2ScalarMul(const Bytes& point, const Uint256& k);

}  // namespace zyx::evm::bn254oracle
