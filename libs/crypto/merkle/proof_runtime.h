// The proof runtime: decodes the operator records of a Proof into live
// operators through a table of decoders, runs them one after the other (each
// feeding its output to the next), checks each operator's key against the key
// path read from its end and compares the final output with a trusted root.
//
// A runtime is filled once and then only read, so several threads may verify
// with one runtime at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/merkle/proof_records.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::merkle {

class ProofOperator {
 public:
  virtual ~ProofOperator() = default;
  // The key this operator proves; empty when it consumes none.
  virtual Bytes GetKey() const = 0;
  virtual merkle::ProofOp ProofOp() const = 0;
  // Value operators take one value and give one root; absence operators
  // take none. May cache results of the proof it holds.
  virtual errors::Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) = 0;
};

using ProofOperatorPtr = std::shared_ptr<ProofOperator>;
using OpDecoder = std::function<errors::Result<ProofOperatorPtr>(const ProofOp&)>;

class ProofOperators {
 public:
  ProofOperators() = default;
  explicit ProofOperators(std::vector<ProofOperatorPtr> ops) : ops_(std::move(ops)) {}

  errors::Error Verify(ByteView root, std::string_view keypath, const std::vector<Bytes>& args) const;
  errors::Error VerifyValue(ByteView root, std::string_view keypath, ByteView value) const;

  const std::vector<ProofOperatorPtr>& ops() const { return ops_; }

 private:
  std::vector<ProofOperatorPtr> ops_;
};

class ProofRuntime {
 public:
  // A second decoder for one kind is a fatal error.
  void RegisterOpDecoder(const std::string& kind, OpDecoder decoder);
  errors::Result<ProofOperatorPtr> Decode(const ProofOp& op) const;
  // An absent proof counts as one with no operators.
  errors::Result<ProofOperators> DecodeProof(const Proof* proof) const;
  errors::Error Verify(const Proof* proof, ByteView root, std::string_view keypath,
                       const std::vector<Bytes>& args) const;
  errors::Error VerifyValue(const Proof* proof, ByteView root, std::string_view keypath, ByteView value) const;
  errors::Error VerifyAbsence(const Proof* proof, ByteView root, std::string_view keypath) const;

 private:
  std::map<std::string, OpDecoder> decoders_;
};

ProofRuntime NewProofRuntime();

}  // namespace zyx::crypto::merkle
