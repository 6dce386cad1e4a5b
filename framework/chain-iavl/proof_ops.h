// The IAVL proof operators: "iavl:v" turns a value into the store's root
// through a range proof that holds its key, "iavl:a" shows a key absent.
// Their data is the length-prefixed amino form of the operator (the key
// travels in the ProofOp record).
#pragma once

#include <memory>
#include <string>

#include "framework/chain-iavl/range_proof.h"
#include "libs/crypto/merkle/proof_runtime.h"

namespace zyx::iavl {

inline constexpr const char* kProofOpIAVLValue = "iavl:v";
inline constexpr const char* kProofOpIAVLAbsence = "iavl:a";

class ValueOp;
class AbsenceOp;
errors::Result<crypto::merkle::ProofOperatorPtr> ValueOpDecoder(const crypto::merkle::ProofOp& op);
errors::Result<crypto::merkle::ProofOperatorPtr> AbsenceOpDecoder(const crypto::merkle::ProofOp& op);

class ValueOp : public crypto::merkle::ProofOperator {
 public:
  ValueOp() = default;
  ValueOp(Bytes key, std::shared_ptr<RangeProof> proof) : key_(std::move(key)), Proof(std::move(proof)) {}

  Bytes GetKey() const override { return key_; }
  crypto::merkle::ProofOp ProofOp() const override;
  // One value in, the store's root out.
  errors::Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) override;
  std::string String() const;

 private:
  friend errors::Result<crypto::merkle::ProofOperatorPtr> ValueOpDecoder(const crypto::merkle::ProofOp& op);
  Bytes key_;

 public:
  std::shared_ptr<RangeProof> Proof;

  ZYX_RECORD(ValueOp, "iavl.IAVLValueOp", ZYX_F(Proof, "proof"))
};

class AbsenceOp : public crypto::merkle::ProofOperator {
 public:
  AbsenceOp() = default;
  AbsenceOp(Bytes key, std::shared_ptr<RangeProof> proof) : key_(std::move(key)), Proof(std::move(proof)) {}

  Bytes GetKey() const override { return key_; }
  crypto::merkle::ProofOp ProofOp() const override;
  // No value in, the store's root out. Without a proof the output is one
  // empty byte string: only an empty store's commit hash matches it.
  errors::Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) override;
  std::string String() const;

 private:
  friend errors::Result<crypto::merkle::ProofOperatorPtr> AbsenceOpDecoder(const crypto::merkle::ProofOp& op);
  Bytes key_;

 public:
  std::shared_ptr<RangeProof> Proof;

  ZYX_RECORD(AbsenceOp, "iavl.IAVLAbsenceOp", ZYX_F(Proof, "proof"))
};

}  // namespace zyx::iavl
