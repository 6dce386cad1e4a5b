// For tests only: an IAVL-shaped tree built from the hash rules, and the
// honest range proofs a node would give for it. Nothing in the system keeps an
// IAVL tree of its own; this lets tests make real proofs to verify.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/chain-iavl/range_proof.h"
#include "libs/amino/primitives.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::iavl::testing {

struct Node {
  int8_t height = 0;
  int64_t size = 1;
  int64_t version = 1;
  int64_t first = 0;  // position of the subtree's leftmost leaf
  Bytes key;          // leaves only
  Bytes value_hash;   // leaves only
  Bytes hash;
  std::unique_ptr<Node> left, right;

  bool IsLeaf() const { return height == 0; }
  ProofLeafNode Leaf() const { return ProofLeafNode{key, value_hash, version}; }
};

class Tree {
 public:
  // Keys must be sorted and distinct.
  explicit Tree(std::vector<std::pair<Bytes, Bytes>> items, int64_t version = 1) : items_(std::move(items)) {
    if (!items_.empty()) root_ = Build(0, static_cast<int64_t>(items_.size()), version);
  }

  Bytes RootHash() const { return root_ ? root_->hash : Bytes{}; }
  size_t Size() const { return items_.size(); }
  const std::vector<std::pair<Bytes, Bytes>>& Items() const { return items_; }

  // The path from `top` down to the leaf at position idx.
  PathToLeaf PathTo(const Node* top, int64_t idx) const {
    PathToLeaf p;
    const Node* n = top;
    while (!n->IsLeaf()) {
      ProofInnerNode in{n->height, n->size, n->version, {}, {}};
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

  // The honest proof of the leaves at positions from..to (inclusive).
  RangeProof ProveRange(int64_t from, int64_t to) const {
    RangeProof proof;
    int64_t remaining = to - from + 1;
    Walk(root_.get(), from, true, remaining, proof);
    return proof;
  }

  // The proof of the key at position i.
  RangeProof ProveKey(int64_t i) const { return ProveRange(i, i); }

  // The proof that a key is absent: the leaves on both sides of the gap
  // (one leaf below every key or above every key).
  RangeProof ProveAbsent(const Bytes& key) const {
    const auto n = static_cast<int64_t>(items_.size());
    int64_t above = 0;  // the first position whose key is greater
    while (above < n && !(key < items_[static_cast<size_t>(above)].first)) ++above;
    if (above == 0) return ProveRange(0, 0);
    if (above == n) return ProveRange(n - 1, n - 1);
    return ProveRange(above - 1, above);
  }

  const Node* Root() const { return root_.get(); }

 private:
  std::unique_ptr<Node> Build(int64_t from, int64_t to, int64_t version) {
    auto n = std::make_unique<Node>();
    n->version = version;
    n->first = from;
    if (to - from == 1) {
      const auto& [k, v] = items_[static_cast<size_t>(from)];
      n->key = k;
      n->value_hash = crypto::merkle::Sha256(v);
      n->hash = n->Leaf().Hash();
      return n;
    }
    const int64_t mid = from + (to - from) / 2;
    n->left = Build(from, mid, version);
    n->right = Build(mid, to, version);
    n->height = static_cast<int8_t>(std::max(n->left->height, n->right->height) + 1);
    n->size = n->left->size + n->right->size;
    Bytes pre;
    amino::EncodeVarint(pre, n->height);
    amino::EncodeVarint(pre, n->size);
    amino::EncodeVarint(pre, n->version);
    amino::EncodeByteSlice(pre, n->left->hash);
    amino::EncodeByteSlice(pre, n->right->hash);
    n->hash = crypto::merkle::Sha256(pre);
    return n;
  }

  const Node* LeafAt(int64_t idx) const {
    const Node* n = root_.get();
    while (!n->IsLeaf()) n = idx < n->right->first ? n->left.get() : n->right.get();
    return n;
  }

  // Mirrors the verifier: a path to the next leaf, then for every right
  // sibling met bottom-up, the path to that sibling's leftmost leaf.
  bool Walk(const Node* top, int64_t idx, bool is_left, int64_t& remaining, RangeProof& proof) const {
    PathToLeaf path = PathTo(top, idx);
    proof.Leaves.push_back(LeafAt(idx)->Leaf());
    if (is_left) {
      proof.LeftPath = path;
    } else {
      proof.InnerNodes.push_back(path);
    }
    if (--remaining == 0) return true;
    // The nodes of the path, top-down, to find each right sibling.
    std::vector<const Node*> nodes;
    for (const Node* n = top; !n->IsLeaf(); n = idx < n->right->first ? n->left.get() : n->right.get()) {
      nodes.push_back(n);
    }
    for (size_t i = nodes.size(); i > 0; --i) {
      if (path.Nodes[i - 1].Right.empty()) continue;
      const Node* sib = nodes[i - 1]->right.get();
      if (Walk(sib, sib->first, false, remaining, proof)) return true;
    }
    return false;
  }

  std::vector<std::pair<Bytes, Bytes>> items_;
  std::unique_ptr<Node> root_;
};

}  // namespace zyx::iavl::testing
