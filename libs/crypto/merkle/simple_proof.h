// Simple proofs: that one item sits at a given position under a simple tree
// root, shown by the sibling hashes (aunts) from the item up to the root.
#pragma once

#include <string>
#include <vector>

#include "libs/crypto/merkle/hash.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::crypto::merkle {

inline constexpr int kMaxAunts = 100;

struct SimpleProof {
  int64_t Total = 0;
  int64_t Index = 0;
  Bytes LeafHash{};
  // Nearest the leaf first, the child of the root last.
  std::vector<Bytes> Aunts{};

  ZYX_RECORD(SimpleProof, "merkle.SimpleProof", ZYX_F(Total, "total"), ZYX_F(Index, "index"),
             ZYX_F(LeafHash, "leaf_hash"), ZYX_F(Aunts, "aunts"))

  // Checks the leaf against LeafHash and the recomputed root against root_hash.
  errors::Error Verify(ByteView root_hash, ByteView leaf) const;
  // The root from Index, Total, LeafHash and Aunts; empty when they do not fit.
  Bytes ComputeRootHash() const;
  // Shape checks: signs, hash sizes and the aunt count.
  errors::Error ValidateBasic() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
};

struct SimpleProofs {
  Bytes root_hash;
  std::vector<SimpleProof> proofs;
};

// The root and one proof per item, in item order.
SimpleProofs SimpleProofsFromByteSlices(const std::vector<Bytes>& items);

// The root over the aunts, or empty when index, total and the aunt count do
// not fit together (the count must equal the leaf's depth exactly).
Bytes ComputeHashFromAunts(int64_t index, int64_t total, ByteView leaf_hash, std::span<const Bytes> inner_hashes);

}  // namespace zyx::crypto::merkle
