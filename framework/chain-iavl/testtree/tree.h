// An IAVL-shaped tree built from the hash rules, and the honest range proofs
// a node would give for it: for tests and for the test chain application
// (chain/testutil/nodeapp), which keeps one per store and version. Nothing in
// the shipped system keeps an IAVL tree of its own.
//
//   testtree::Tree t(items, version);           // items sorted, keys distinct
//   t.RootHash();
//   if (auto i = t.Find(key); i >= 0) proof = t.ProveKey(i);
//   else proof = t.ProveAbsent(key);
//
// The tree is balanced by position (each inner node splits its leaves in
// the middle) and every node carries the one version it was built with.
// Immutable once built; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/chain-iavl/range_proof.h"

namespace zyx::iavl::testtree {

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
  using ItemList = std::vector<std::pair<Bytes, Bytes>>;

  // Keys must be sorted and distinct.
  explicit Tree(ItemList items, int64_t version = 1);

  // Empty for an empty tree.
  Bytes RootHash() const { return root_ ? root_->hash : Bytes{}; }
  size_t Size() const { return items_.size(); }
  const ItemList& Items() const { return items_; }
  int64_t Version() const { return version_; }

  // The position of the key, -1 when absent (binary search).
  int64_t Find(const Bytes& key) const;

  // The path from `top` down to the leaf at position idx.
  PathToLeaf PathTo(const Node* top, int64_t idx) const;
  // The honest proof of the leaves at positions from..to (inclusive).
  RangeProof ProveRange(int64_t from, int64_t to) const;
  // The proof of the key at position i.
  RangeProof ProveKey(int64_t i) const { return ProveRange(i, i); }
  // The proof that a key is absent: the leaves on both sides of the gap
  // (one leaf below every key or above every key). The tree must not be
  // empty.
  RangeProof ProveAbsent(const Bytes& key) const;

  const Node* Root() const { return root_.get(); }

 private:
  std::unique_ptr<Node> Build(int64_t from, int64_t to);
  const Node* LeafAt(int64_t idx) const;
  bool Walk(const Node* top, int64_t idx, bool is_left, int64_t& remaining, RangeProof& proof) const;

  ItemList items_;
  int64_t version_ = 1;
  std::unique_ptr<Node> root_;
};

}  // namespace zyx::iavl::testtree
