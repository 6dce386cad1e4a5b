// A versioned IAVL-shaped tree: an AVL tree whose leaves hold the keys (an
// inner node keeps the smallest key of its right subtree), changed by path
// copying, so every saved version stays readable and shares the nodes it
// did not change. Saving a version hashes only the nodes made since the
// last one: the work is proportional to what changed, not to the size.
//
//   testtree::VersionedTree t;                    // its first version is 1
//   t.Set(key, value);
//   t.Remove(other);
//   testtree::Snapshot v1 = t.SaveVersion();      // v1.RootHash()
//   auto i = v1.Find(key);                        // position, -1 when absent
//   iavl::RangeProof p = i >= 0 ? v1.ProveKey(i) : v1.ProveAbsent(key);
//
// One thread changes the tree; saved snapshots are immutable and may be
// read by any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "framework/chain-iavl/range_proof.h"

namespace zyx::iavl::testtree {

struct VNode;
using VNodePtr = std::shared_ptr<const VNode>;

struct VNode {
  int8_t height = 0;
  int64_t size = 1;
  int64_t version = 0;
  Bytes key;    // a leaf's key; an inner node's: the smallest key on its right
  Bytes value;  // leaves only
  VNodePtr left, right;
  // Filled once, when the version that made the node is saved.
  mutable Bytes hash;

  bool IsLeaf() const { return height == 0; }
};

// One saved version.
class Snapshot {
 public:
  Snapshot() = default;
  Snapshot(VNodePtr root, int64_t version) : root_(std::move(root)), version_(version) {}

  // Empty for an empty tree.
  Bytes RootHash() const { return root_ ? root_->hash : Bytes{}; }
  int64_t Size() const { return root_ ? root_->size : 0; }
  int64_t Version() const { return version_; }
  const VNodePtr& Root() const { return root_; }

  // The key's position in key order, -1 when absent.
  int64_t Find(const Bytes& key) const;
  std::optional<Bytes> Get(const Bytes& key) const;
  // Every item in key order until fn returns false.
  void ForEach(const std::function<bool(const Bytes& key, const Bytes& value)>& fn) const;

  // The honest proof of the leaves at positions from..to (inclusive).
  RangeProof ProveRange(int64_t from, int64_t to) const;
  RangeProof ProveKey(int64_t i) const { return ProveRange(i, i); }
  // The leaves on both sides of where the key would be (one leaf below
  // every key or above every key). The tree must not be empty.
  RangeProof ProveAbsent(const Bytes& key) const;

 private:
  VNodePtr root_;
  int64_t version_ = 0;
};

class VersionedTree {
 public:
  explicit VersionedTree(int64_t first_version = 1);

  // Changes of the version being made (the one after the last saved); the
  // nodes they make carry its number.
  void Set(const Bytes& key, const Bytes& value);
  // False when the key was absent.
  bool Remove(const Bytes& key);
  // Hashes what changed since the last save and keeps it as the version
  // being made; the next changes make the one after. A version without
  // changes shares the whole tree (and hash) of the one before.
  Snapshot SaveVersion();
  // The last saved version (empty before the first).
  const Snapshot& Last() const { return last_; }

 private:
  VNodePtr root_;
  Snapshot last_;
  int64_t working_;  // the version being made
};

}  // namespace zyx::iavl::testtree
