// Range proofs: one or more consecutive leaves of an IAVL tree proved against
// the tree's root hash, to show that a key is present with a value or that a
// key is absent.
//
// The root computation accepts only the shape honest proofs have: every node
// on a path gives exactly one side, every inner path leads to the leftmost
// leaf of its subtree, leaves come in strictly ascending key order, and the
// nesting of inner paths is bounded. Anything else is an invalid proof.
//
// A proof caches its computed root and flags in itself without a lock: one
// thread at a time uses a given proof.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-iavl/proof_nodes.h"
#include "libs/errors/errors.h"

namespace zyx::iavl {

// The deepest nesting of inner paths a proof may have: no tree is higher
// than the signed 8-bit node height allows.
inline constexpr int kMaxProofNesting = 128;

struct RangeProof {
  PathToLeaf LeftPath{};
  std::vector<PathToLeaf> InnerNodes{};
  std::vector<ProofLeafNode> Leaves{};

  ZYX_RECORD(RangeProof, "iavl.RangeProof", ZYX_F(LeftPath, "left_path"), ZYX_F(InnerNodes, "inner_nodes"),
             ZYX_F(Leaves, "leaves"))

  std::vector<Bytes> Keys() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
  int64_t LeftIndex() const { return LeftPath.Index(); }

  errors::Error Verify(ByteView root);
  errors::Error VerifyItem(ByteView key, ByteView value) const;
  errors::Error VerifyAbsence(ByteView key) const;
  // The root, or empty when the proof is malformed (the error is dropped).
  Bytes ComputeRootHash();
  // The root and, on success, stores it with the tree-end flag.
  errors::Result<Bytes> ComputeRootHashChecked();

  bool RootVerified() const { return root_verified_; }
  bool TreeEnd() const { return tree_end_; }

 private:
  Bytes root_hash_;
  bool root_verified_ = false;
  bool tree_end_ = false;
};

// The text form of a possibly absent proof.
std::string RangeProofString(const RangeProof* proof);

}  // namespace zyx::iavl
