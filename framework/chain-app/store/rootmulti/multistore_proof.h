// The application hash over named substores and the "multistore" proof
// operator, which lifts a substore's root to that hash.
//
// The application hash is the simple map root over the substores' names and
// SHA-256 of each commit hash; version and order do not enter it, and a later
// entry with a name replaces an earlier one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/store/types/commit_id.h"
#include "libs/amino/amino.h"
#include "libs/crypto/merkle/proof_runtime.h"

namespace zyx::sdk::store::rootmulti {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kProofOpMultiStore = "multistore";

struct StoreCore {
  types::CommitID CommitID;
};

struct StoreInfo {
  std::string Name;
  StoreCore Core;

  // SHA-256 of the commit hash alone.
  Bytes Hash() const;
};

struct CommitInfo {
  int64_t Version = 0;  // not part of the hash
  std::vector<StoreInfo> StoreInfos;

  // The application hash; empty for no stores.
  Bytes Hash() const;
};

struct MultiStoreProof {
  std::vector<StoreInfo> StoreInfos;

  Bytes ComputeRootHash() const;
};

class MultiStoreProofOp;
errors::Result<zyx::crypto::merkle::ProofOperatorPtr> MultiStoreProofOpDecoder(const zyx::crypto::merkle::ProofOp& op);

class MultiStoreProofOp : public zyx::crypto::merkle::ProofOperator {
 public:
  MultiStoreProofOp() = default;
  MultiStoreProofOp(Bytes key, std::shared_ptr<MultiStoreProof> proof)
      : key_(std::move(key)), proof_(std::move(proof)) {}

  Bytes GetKey() const override { return key_; }
  zyx::crypto::merkle::ProofOp ProofOp() const override;
  // The substore's root in, the application hash out.
  errors::Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) override;
  std::string String() const;

  const std::shared_ptr<MultiStoreProof>& Proof() const { return proof_; }

 private:
  friend errors::Result<zyx::crypto::merkle::ProofOperatorPtr> MultiStoreProofOpDecoder(
      const zyx::crypto::merkle::ProofOp& op);
  Bytes key_;  // the substore name; travels in the ProofOp record
  std::shared_ptr<MultiStoreProof> proof_;
};

// The module's codec: nothing registered, not sealed.
const amino::Codec& Cdc();

}  // namespace zyx::sdk::store::rootmulti
