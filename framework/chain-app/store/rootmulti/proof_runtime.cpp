/*
 * Builds a Merkle proof runtime by pairing each proof operator kind with the decoder that rebuilds
 * it, and decides which store subpath needs a proof.
 */
#include "framework/chain-app/store/rootmulti/proof_runtime.h"

#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-iavl/proof_ops.h"
#include "libs/crypto/merkle/simple_value_op.h"

namespace zyx::sdk::store::rootmulti {

crypto::merkle::ProofRuntime DefaultProofRuntime() {
  crypto::merkle::ProofRuntime rt = crypto::merkle::NewProofRuntime();
  rt.RegisterOpDecoder(crypto::merkle::kProofOpSimpleValue, crypto::merkle::SimpleValueOpDecoder);
  rt.RegisterOpDecoder(iavl::kProofOpIAVLValue, iavl::ValueOpDecoder);
  rt.RegisterOpDecoder(iavl::kProofOpIAVLAbsence, iavl::AbsenceOpDecoder);
  rt.RegisterOpDecoder(kProofOpMultiStore, MultiStoreProofOpDecoder);
  return rt;
}

// The match is exact, so "/key/" and "key" both give false.
bool RequireProof(std::string_view subpath) { return subpath == "/key"; }

}  // namespace zyx::sdk::store::rootmulti
