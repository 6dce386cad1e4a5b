// The proof runtime that knows the system's four operator kinds, and which
// store query subpaths carry proofs.
#pragma once

#include <string_view>

#include "libs/crypto/merkle/proof_runtime.h"

namespace zyx::sdk::store::rootmulti {

// A new runtime with "simple:v", "iavl:v", "iavl:a" and "multistore".
zyx::crypto::merkle::ProofRuntime DefaultProofRuntime();

// True exactly for "/key", the only store subpath whose answers carry proofs.
bool RequireProof(std::string_view subpath);

}  // namespace zyx::sdk::store::rootmulti
