/*
 * Builds a hash tree over sorted items and cuts from it the range proofs an honest node would
 * give. The constructor computes every hash through Build; the proof methods only read the result.
 * ProveRange starts Walk, which fills the proof in the order the verifier consumes it, and
 * ProveAbsent picks the positions around a missing key. Searches and proofs rely on the keys being
 * sorted and distinct.
 */
#include "framework/chain-iavl/testtree/tree.h"

#include <algorithm>

#include "libs/amino/primitives.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::iavl::testtree {

Tree::Tree(ItemList items, int64_t version) : items_(std::move(items)), version_(version) {
  // Without items root_ stays null, so proofs need a tree with at least one item.
  if (!items_.empty()) root_ = Build(0, static_cast<int64_t>(items_.size()));
}

int64_t Tree::Find(const Bytes& key) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const std::pair<Bytes, Bytes>& item, const Bytes& k) { return item.first < k; });
  // lower_bound gives the first key not below the one wanted, which may be a larger one.
  if (it == items_.end() || it->first != key) return -1;
  return static_cast<int64_t>(it - items_.begin());
}

PathToLeaf Tree::PathTo(const Node* top, int64_t idx) const {
  PathToLeaf p;
  const Node* n = top;
  while (!n->IsLeaf()) {
    ProofInnerNode in{n->height, n->size, n->version, {}, {}};
    // The sibling is recorded on the side not taken: going left stores the Right hash.
    if (idx < n->right->first) {
      in.Right = n->right->hash;
      p.Nodes.push_back(in);
      n = n->left.get();
    } else {
      in.Left = n->left->hash;
      p.Nodes.push_back(in);
      n = n->right.get();
    }
  }
  return p;
}

RangeProof Tree::ProveRange(int64_t from, int64_t to) const {
  RangeProof proof;
  int64_t remaining = to - from + 1;
  Walk(root_.get(), from, true, remaining, proof);
  return proof;
}

RangeProof Tree::ProveAbsent(const Bytes& key) const {
  const auto n = static_cast<int64_t>(items_.size());
  // The first position whose key is greater.
  auto it = std::upper_bound(items_.begin(), items_.end(), key,
                             [](const Bytes& k, const std::pair<Bytes, Bytes>& item) { return k < item.first; });
  // For keys k000, k002, k004 and a missing k003 this is 2, so positions 1 and 2 are proved.
  const auto above = static_cast<int64_t>(it - items_.begin());
  if (above == 0) return ProveRange(0, 0);
  if (above == n) return ProveRange(n - 1, n - 1);
  return ProveRange(above - 1, above);
}

std::unique_ptr<Node> Tree::Build(int64_t from, int64_t to) {
  auto n = std::make_unique<Node>();
  n->version = version_;
  n->first = from;
  if (to - from == 1) {
    const auto& [k, v] = items_[static_cast<size_t>(from)];
    n->key = k;
    n->value_hash = crypto::merkle::Sha256(v);
    n->hash = n->Leaf().Hash();
    return n;
  }
  // The right half takes the odd item: five split 2 | 3. Neither half is ever empty, so the
  // recursion ends at single leaves.
  const int64_t mid = from + (to - from) / 2;
  n->left = Build(from, mid);
  n->right = Build(mid, to);
  n->height = static_cast<int8_t>(std::max(n->left->height, n->right->height) + 1);
  n->size = n->left->size + n->right->size;
  // Order and encoding must agree with how a path's inner nodes are hashed, or no proof would
  // reach this root.
  Bytes pre;
  amino::EncodeVarint(pre, n->height);
  amino::EncodeVarint(pre, n->size);
  amino::EncodeVarint(pre, n->version);
  amino::EncodeByteSlice(pre, n->left->hash);
  amino::EncodeByteSlice(pre, n->right->hash);
  n->hash = crypto::merkle::Sha256(pre);
  return n;
}

const Node* Tree::LeafAt(int64_t idx) const {
  const Node* n = root_.get();
  while (!n->IsLeaf()) n = idx < n->right->first ? n->left.get() : n->right.get();
  return n;
}

// Mirrors the verifier: a path to the next leaf, then for every right
// sibling met bottom-up, the path to that sibling's leftmost leaf.
bool Tree::Walk(const Node* top, int64_t idx, bool is_left, int64_t& remaining, RangeProof& proof) const {
  PathToLeaf path = PathTo(top, idx);
  proof.Leaves.push_back(LeafAt(idx)->Leaf());
  if (is_left) {
    proof.LeftPath = path;
  } else {
    proof.InnerNodes.push_back(path);
  }
  // remaining is shared by reference, so reaching zero stops the whole recursion.
  if (--remaining == 0) return true;
  // The nodes of the path, top-down, to find each right sibling.
  std::vector<const Node*> nodes;
  for (const Node* n = top; !n->IsLeaf(); n = idx < n->right->first ? n->left.get() : n->right.get()) {
    nodes.push_back(n);
  }
  for (size_t i = nodes.size(); i > 0; --i) {
    // nodes and path.Nodes line up index by index, since both descents turn on the same test.
    if (path.Nodes[i - 1].Right.empty()) continue;
    const Node* sib = nodes[i - 1]->right.get();
    if (Walk(sib, sib->first, false, remaining, proof)) return true;
  }
  // This subtree is used up but more leaves are wanted; the caller goes on to its next right
  // sibling.
  return false;
}

}  // namespace zyx::iavl::testtree
