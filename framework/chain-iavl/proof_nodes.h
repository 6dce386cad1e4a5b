// The building blocks of an IAVL proof: an inner node and a leaf as carried in a
// proof, their hashes, and the path from a (sub)tree root down to a leaf.
//
// Hash preimages write height, size and version as zigzag varints, and the
// byte strings length-prefixed; the wire form (amino) writes size and version
// as plain varints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/record/record.h"

namespace zyx::iavl {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// One inner node on a path. A well-formed proof gives exactly one side: the
// hash of the sibling subtree; the path continues into the other child.
struct ProofInnerNode {
  int8_t Height = 0;
  int64_t Size = 0;
  int64_t Version = 0;
  Bytes Left{};
  Bytes Right{};

  ZYX_RECORD(ProofInnerNode, "iavl.proofInnerNode", ZYX_F(Height, "height"), ZYX_F(Size, "size"),
             ZYX_F(Version, "version"), ZYX_F(Left, "left"), ZYX_F(Right, "right"))

  // The node's hash over the child on the path. A non-empty Left puts the
  // child on the right (Right is then not used); otherwise the child is on
  // the left, followed by Right.
  Bytes Hash(ByteView child_hash) const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
};

struct ProofLeafNode {
  Bytes Key{};
  Bytes ValueHash{};  // SHA-256 of the value
  int64_t Version = 0;

  ZYX_RECORD(ProofLeafNode, "iavl.proofLeafNode", ZYX_F(Key, "key"), ZYX_F(ValueHash, "value"),
             ZYX_F(Version, "version"))

  Bytes Hash() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
};

// From the (sub)tree root down to the leaf's parent; empty when the leaf is
// the root.
struct PathToLeaf {
  std::vector<ProofInnerNode> Nodes{};

  ZYX_NEWTYPE(PathToLeaf, "iavl.PathToLeaf", &PathToLeaf::Nodes)

  bool empty() const { return Nodes.empty(); }
  size_t size() const { return Nodes.size(); }

  Bytes ComputeRootHash(ByteView leaf_hash) const;
  // No node gives a Left (the leaf is the leftmost of the subtree).
  bool IsLeftmost() const;
  // No node gives a Right (the leaf is the rightmost of the subtree).
  bool IsRightmost() const;
  // The leaf's position among the tree's leaves, or -1 for a node giving
  // both sides.
  int64_t Index() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
};

struct PathWithLeaf {
  PathToLeaf Path;
  ProofLeafNode Leaf;

  Bytes ComputeRootHash() const { return Path.ComputeRootHash(Leaf.Hash()); }
};

}  // namespace zyx::iavl
