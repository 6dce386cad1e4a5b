/*
 * Builds and checks inclusion proofs for a binary hash tree over a list of byte strings.
 * SimpleProofsFromByteSlices hashes the items into a tree of linked nodes, then walks from each
 * leaf to the root to collect the sibling hashes, called aunts. Verification goes the other way,
 * rebuilding the root from a leaf hash, its position and those aunts. Both directions must split
 * at GetSplitPoint and agree on the aunt order, or valid proofs stop matching.
 */
#include "libs/crypto/merkle/simple_proof.h"

#include <memory>

#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"

namespace zyx::crypto::merkle {

namespace {

constexpr size_t kHashSize = 32;

errors::Error NewError(const std::string& text) { return errors::Error::NewWithStack(text); }

// A node of the trail tree built while making proofs. Below the root exactly
// one of left/right is set, and it names the node's sibling.
struct Node {
  // Links are indices into Trails::nodes, not pointers, so they stay valid if the vector grows; -1
  // means no link.
  Bytes hash;
  int parent = -1;
  int left = -1;
  int right = -1;
};

struct Trails {
  std::vector<Node> nodes;  // owns every node of one build
  // Node indices of the leaves in item order, as Build finishes the left part before the right.
  std::vector<int> leaves;

  // Hashes the items in [from, to) and returns the index of the subtree's root. The range must not
  // be empty; one item ends the recursion.
  int Build(const std::vector<Bytes>& items, size_t from, size_t to) {
    const size_t n = to - from;
    if (n == 1) {
      nodes.push_back(Node{LeafHash(items[from])});
      leaves.push_back(static_cast<int>(nodes.size() - 1));
      return leaves.back();
    }
    const auto k = static_cast<size_t>(GetSplitPoint(static_cast<int64_t>(n)));
    const int l = Build(items, from, from + k);
    const int r = Build(items, from + k, to);
    nodes.push_back(Node{InnerHash(nodes[l].hash, nodes[r].hash)});
    const int root = static_cast<int>(nodes.size() - 1);
    nodes[l].parent = root;
    nodes[r].parent = root;
    // These fields point sideways: the left child records its sibling on the right, and the right
    // child its sibling on the left.
    nodes[l].right = r;
    nodes[r].left = l;
    return root;
  }

  // Collects sibling hashes from the leaf upwards, so the last aunt is the one just below the
  // root. The root has no sibling and adds nothing.
  std::vector<Bytes> FlattenAunts(int at) const {
    std::vector<Bytes> aunts;
    for (; at >= 0; at = nodes[at].parent) {
      const Node& nd = nodes[at];
      if (nd.left >= 0) {
        aunts.push_back(nodes[nd.left].hash);
      } else if (nd.right >= 0) {
        aunts.push_back(nodes[nd.right].hash);
      }
    }
    return aunts;
  }
};

}  // namespace

// An empty result means that index, total and number of aunts do not fit together. Each level
// takes one aunt from the back: for index 1 of 2, the right branch recurses with index 0 of 1,
// gets the leaf hash back and returns InnerHash(aunt, leaf hash).
Bytes ComputeHashFromAunts(int64_t index, int64_t total, ByteView leaf_hash, std::span<const Bytes> inner_hashes) {
  if (index < 0 || index >= total) return {};
  if (total == 1) {
    // Aunts left over at a single leaf mean the proof is too long for this position.
    if (!inner_hashes.empty()) return {};
    return Bytes(leaf_hash.begin(), leaf_hash.end());
  }
  if (inner_hashes.empty()) return {};
  const int64_t num_left = GetSplitPoint(total);
  const Bytes& last = inner_hashes.back();
  const auto rest = inner_hashes.first(inner_hashes.size() - 1);
  if (index < num_left) {
    Bytes left = ComputeHashFromAunts(index, num_left, leaf_hash, rest);
    if (left.empty()) return {};
    return InnerHash(left, last);
  }
  Bytes right = ComputeHashFromAunts(index - num_left, total - num_left, leaf_hash, rest);
  if (right.empty()) return {};
  return InnerHash(last, right);
}

SimpleProofs SimpleProofsFromByteSlices(const std::vector<Bytes>& items) {
  SimpleProofs out;
  if (items.empty()) return out;
  Trails t;
  // A tree over n items has 2n - 1 nodes, so this avoids regrowth during the build.
  t.nodes.reserve(2 * items.size());
  const int root = t.Build(items, 0, items.size());
  out.root_hash = t.nodes[root].hash;
  out.proofs.reserve(items.size());
  for (size_t i = 0; i < t.leaves.size(); ++i) {
    SimpleProof p;
    p.Total = static_cast<int64_t>(items.size());
    p.Index = static_cast<int64_t>(i);
    p.LeafHash = t.nodes[t.leaves[i]].hash;
    p.Aunts = t.FlattenAunts(t.leaves[i]);
    out.proofs.push_back(std::move(p));
  }
  return out;
}

Bytes SimpleProof::ComputeRootHash() const { return ComputeHashFromAunts(Index, Total, LeafHash, Aunts); }

errors::Error SimpleProof::Verify(ByteView root_hash, ByteView leaf) const {
  if (Total < 0) return NewError("proof total must be positive");
  if (Index < 0) return NewError("proof index cannot be negative");
  const Bytes lh = merkle::LeafHash(leaf);
  // Ties the given leaf to the proof; the root below is computed from the stored hash.
  if (lh != LeafHash) return NewError(format::Sprintf("invalid leaf hash: wanted %X got %X", lh, LeafHash));
  const Bytes computed = ComputeRootHash();
  const Bytes want(root_hash.begin(), root_hash.end());
  if (computed != want) return NewError(format::Sprintf("invalid root hash: wanted %X got %X", want, computed));
  return {};
}

// Checks only the shape of the proof, without hashing anything.
errors::Error SimpleProof::ValidateBasic() const {
  if (Total < 0) return NewError("negative Total");
  if (Index < 0) return NewError("negative Index");
  if (LeafHash.size() != kHashSize) {
    return NewError(format::Sprintf("expected LeafHash size to be %d, got %d", kHashSize, LeafHash.size()));
  }
  // ComputeHashFromAunts uses up one aunt per recursive call, so this cap also limits its depth
  // for a proof that passes here.
  if (Aunts.size() > static_cast<size_t>(kMaxAunts)) {
    return NewError(format::Sprintf("expected no more than %d aunts, got %d", kMaxAunts, Aunts.size()));
  }
  for (size_t i = 0; i < Aunts.size(); ++i) {
    if (Aunts[i].size() != kHashSize) {
      return NewError(format::Sprintf("expected Aunts#%d size to be %d, got %d", i, kHashSize, Aunts[i].size()));
    }
  }
  return {};
}

std::string SimpleProof::StringIndented(const std::string& indent) const {
  // The opening line gets no indent, so that the text can follow a label on the caller's line.
  return format::Sprintf("SimpleProof{\n%s  Aunts: %X\n%s}", indent, Aunts, indent);
}

}  // namespace zyx::crypto::merkle
