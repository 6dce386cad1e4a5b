// The "simple:v" proof operator: proves one named value under a simple map
// root (the leaf is the name and SHA-256 of the value, as in SimpleHashFromMap).
#pragma once

#include <memory>
#include <string>

#include "libs/amino/amino.h"
#include "libs/crypto/merkle/proof_runtime.h"
#include "libs/crypto/merkle/simple_proof.h"

namespace zyx::crypto::merkle {

inline constexpr const char* kProofOpSimpleValue = "simple:v";

// The merkle codec: nothing registered, sealed, so no type prefix is written.
const amino::Codec& Cdc();

class SimpleValueOp;
errors::Result<ProofOperatorPtr> SimpleValueOpDecoder(const merkle::ProofOp& op);

class SimpleValueOp : public ProofOperator {
 public:
  SimpleValueOp() = default;
  SimpleValueOp(Bytes key, std::shared_ptr<SimpleProof> proof) : key_(std::move(key)), Proof(std::move(proof)) {}

  Bytes GetKey() const override { return key_; }
  merkle::ProofOp ProofOp() const override;
  errors::Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) override;
  std::string String() const;

 private:
  friend errors::Result<ProofOperatorPtr> SimpleValueOpDecoder(const merkle::ProofOp& op);
  Bytes key_;  // travels in the ProofOp record, not in the data

 public:
  std::shared_ptr<SimpleProof> Proof;

  ZYX_RECORD(SimpleValueOp, "merkle.SimpleValueOp", ZYX_F(Proof, "simple_proof"))
};

}  // namespace zyx::crypto::merkle
