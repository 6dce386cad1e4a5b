// Internal to the package: the precompiles that have files of their own.
#pragma once

#include <cstdint>

#include "libs/errors/errors.h"
#include "libs/evm/evm.h"

namespace zyx::evm {

uint64_t ModExpGas(const Bytes& input);
errors::Result<Bytes> ModExp(const Bytes& input);

// BN254 G1 addition and scalar multiplication (Istanbul prices).
uint64_t Bn254AddGas(const Bytes& input);
uint64_t Bn254MulGas(const Bytes& input);
errors::Result<Bytes> Bn254Add(const Bytes& input);
errors::Result<Bytes> Bn254Mul(const Bytes& input);
// The pairing check over 192-byte (G1, G2) pairs.
uint64_t Bn254PairingGas(const Bytes& input);
errors::Result<Bytes> Bn254Pairing(const Bytes& input);

// The compression function on state h with message block m, offset
// counter t and the final-block flag.
void Blake2F(uint64_t h[8], const uint64_t m[16], const uint64_t t[2], bool final, uint32_t rounds);
uint64_t Blake2FGas(const Bytes& input);
errors::Result<Bytes> Blake2FRun(const Bytes& input);

}  // namespace zyx::evm
