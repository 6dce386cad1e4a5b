/*
 * Recomputes the hashes of a tree from the pieces carried in a proof. A leaf hash goes in at the
 * bottom of a path, and each inner node combines the hash from below with its stored sibling until
 * the root hash comes out. The same sides and sizes also tell where the leaf lies in the tree. The
 * field order and encoding inside the hashes are fixed: any change gives different roots.
 */
#include "framework/chain-iavl/proof_nodes.h"

#include "libs/amino/primitives.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/format/format.h"

namespace zyx::iavl {

Bytes ProofInnerNode::Hash(ByteView child_hash) const {
  Bytes buf;
  buf.reserve(30 + child_hash.size() + Left.size() + Right.size());
  amino::EncodeVarint(buf, Height);
  amino::EncodeVarint(buf, Size);
  amino::EncodeVarint(buf, Version);
  // Left alone decides the side, because the order of the two hashes is part of the preimage.
  if (Left.empty()) {
    amino::EncodeByteSlice(buf, child_hash);
    amino::EncodeByteSlice(buf, Right);
  } else {
    amino::EncodeByteSlice(buf, Left);
    amino::EncodeByteSlice(buf, child_hash);
  }
  return crypto::merkle::Sha256(buf);
}

std::string ProofInnerNode::StringIndented(const std::string& ind) const {
  return format::Sprintf(
      "proofInnerNode{\n%s  Height:  %v\n%s  Size:    %v\n%s  Version: %v\n%s  Left:    %X\n%s  Right:   %X\n%s}", ind,
      static_cast<int>(Height), ind, Size, ind, Version, ind, Left, ind, Right, ind);
}

Bytes ProofLeafNode::Hash() const {
  Bytes buf;
  buf.reserve(16 + Key.size() + ValueHash.size());
  // A leaf has no height or size field, so the constants 0 and 1 stand in the places where an
  // inner node writes them.
  amino::EncodeVarint(buf, 0);
  amino::EncodeVarint(buf, 1);
  amino::EncodeVarint(buf, Version);
  amino::EncodeByteSlice(buf, Key);
  amino::EncodeByteSlice(buf, ValueHash);
  return crypto::merkle::Sha256(buf);
}

std::string ProofLeafNode::StringIndented(const std::string& ind) const {
  return format::Sprintf("proofLeafNode{\n%s  Key:       %X\n%s  ValueHash: %X\n%s  Version:   %v\n%s}", ind, Key, ind,
                         ValueHash, ind, Version, ind);
}

Bytes PathToLeaf::ComputeRootHash(ByteView leaf_hash) const {
  Bytes h(leaf_hash.begin(), leaf_hash.end());
  // Nodes run from the root down, while hashing must climb from the leaf, hence the reverse walk.
  // With no nodes the leaf hash itself is the root.
  for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it) h = it->Hash(h);
  return h;
}

// An empty path counts as leftmost and also as rightmost, since its leaf is the whole tree.
bool PathToLeaf::IsLeftmost() const {
  for (const auto& n : Nodes) {
    if (!n.Left.empty()) return false;
  }
  return true;
}

bool PathToLeaf::IsRightmost() const {
  for (const auto& n : Nodes) {
    if (!n.Right.empty()) return false;
  }
  return true;
}

int64_t PathToLeaf::Index() const {
  // Sizes come from outside: add with wrap-around rather than overflow.
  uint64_t idx = 0;
  // Adds up the leaves to the left of the path. For sizes 7, 4, 2 with Left given in the first and
  // last node: 7 - 4 = 3, the middle adds nothing, 2 - 1 = 1, so the index is 4.
  for (size_t i = 0; i < Nodes.size(); ++i) {
    const auto& n = Nodes[i];
    if (n.Left.empty()) continue;
    if (!n.Right.empty()) return -1;
    if (i + 1 < Nodes.size()) {
      // The next node is this node's child on the path, so the difference is the size of the left
      // sibling.
      idx += static_cast<uint64_t>(n.Size) - static_cast<uint64_t>(Nodes[i + 1].Size);
    } else {
      // Below the last node comes the leaf itself, which counts as 1.
      idx += static_cast<uint64_t>(n.Size) - 1;
    }
  }
  return static_cast<int64_t>(idx);
}

std::string PathToLeaf::StringIndented(const std::string& ind) const {
  if (Nodes.empty()) return "empty-PathToLeaf";
  std::vector<std::string> strs;
  for (size_t i = 0; i < Nodes.size(); ++i) {
    // At most 20 nodes are printed; one line with the total replaces the rest.
    if (i == 20) {
      strs.push_back(format::Sprintf("... (%v total)", Nodes.size()));
      break;
    }
    strs.push_back(format::Sprintf("%v:%v", i, Nodes[i].StringIndented(ind + "  ")));
  }
  std::string joined;
  for (size_t i = 0; i < strs.size(); ++i) {
    if (i > 0) joined += "\n" + ind + "  ";
    joined += strs[i];
  }
  return format::Sprintf("PathToLeaf{\n%s  %v\n%s}", ind, joined, ind);
}

}  // namespace zyx::iavl
