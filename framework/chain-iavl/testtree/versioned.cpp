/*
 * Insert and Erase rebuild the path from the changed leaf to the root out of fresh nodes and never
 * write to an existing one, and Balance rotates each rebuilt node on the way up. VersionedTree
 * swaps its root for the result, and SaveVersion runs HashNew before it hands out a Snapshot. A
 * snapshot answers lookups by comparing keys on the way down and builds proofs by leaf position,
 * counted from subtree sizes. Proofs copy stored hashes, so they need a root that has been through
 * HashNew.
 */
#include "framework/chain-iavl/testtree/versioned.h"

#include <algorithm>
#include <vector>

#include "libs/amino/primitives.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::iavl::testtree {

namespace {

using NodeRef = std::shared_ptr<VNode>;

int8_t HeightOf(const VNodePtr& n) { return n ? n->height : int8_t{-1}; }

VNodePtr Leaf(const Bytes& key, const Bytes& value, int64_t version) {
  auto n = std::make_shared<VNode>();
  n->key = key;
  n->value = value;
  n->version = version;
  return n;
}

// An inner node over two children, its height and size from theirs.
NodeRef Inner(Bytes key, VNodePtr left, VNodePtr right, int64_t version) {
  // The hash stays empty, which is how HashNew knows the node is new. Both children must be
  // non-null.
  auto n = std::make_shared<VNode>();
  n->key = std::move(key);
  n->height = static_cast<int8_t>(std::max(left->height, right->height) + 1);
  n->size = left->size + right->size;
  n->version = version;
  n->left = std::move(left);
  n->right = std::move(right);
  return n;
}

// The left child's right subtree holds the keys from l->key up to n->key, so it can move under
// n->key without breaking the order.
VNodePtr RotateRight(const VNodePtr& n, int64_t v) {
  const auto& l = n->left;
  auto lower = Inner(n->key, l->right, n->right, v);
  return Inner(l->key, l->left, std::move(lower), v);
}

VNodePtr RotateLeft(const VNodePtr& n, int64_t v) {
  const auto& r = n->right;
  auto lower = Inner(n->key, n->left, r->left, v);
  return Inner(r->key, std::move(lower), r->right, v);
}

// Inner keys are the smallest key on the right, which rotations keep.
VNodePtr Balance(const VNodePtr& n, int64_t v) {
  const int bf = HeightOf(n->left) - HeightOf(n->right);
  if (bf > 1) {
    // A removal on the other side can leave both grandchildren equally high. That case needs the
    // single rotation, since the double one could still lean by two.
    if (HeightOf(n->left->left) >= HeightOf(n->left->right)) return RotateRight(n, v);
    // The inner grandchild is the higher one, so it is first turned to the outside; a single
    // rotation would only move the lean to the other side.
    return RotateRight(Inner(n->key, RotateLeft(n->left, v), n->right, v), v);
  }
  if (bf < -1) {
    if (HeightOf(n->right->right) >= HeightOf(n->right->left)) return RotateLeft(n, v);
    return RotateLeft(Inner(n->key, n->left, RotateRight(n->right, v), v), v);
  }
  return n;
}

VNodePtr Insert(const VNodePtr& n, const Bytes& key, const Bytes& value, int64_t v) {
  if (!n) return Leaf(key, value, v);
  if (n->IsLeaf()) {
    // The larger of the two keys becomes the inner key: "a" added beside "c" gives c over (a, c),
    // and "e" gives e over (c, e).
    if (key < n->key) return Inner(n->key, Leaf(key, value, v), n, v);
    if (n->key < key) return Inner(key, n, Leaf(key, value, v), v);
    return Leaf(key, value, v);
  }
  if (key < n->key) return Balance(Inner(n->key, Insert(n->left, key, value, v), n->right, v), v);
  // An equal key also goes right, where its leaf is. A new key here is above n->key, so the inner
  // key stays the smallest on the right.
  return Balance(Inner(n->key, n->left, Insert(n->right, key, value, v), v), v);
}

struct Removed {
  bool found = false;
  VNodePtr node;                 // what takes the subtree's place (null: nothing)
  std::optional<Bytes> new_key;  // the subtree's new smallest key, when it changed
};

Removed Erase(const VNodePtr& n, const Bytes& key, int64_t v) {
  if (n->IsLeaf()) {
    // An absent key returns the same node, and the callers pass theirs back too, so nothing is
    // copied.
    if (n->key != key) return {false, n, std::nullopt};
    return {true, nullptr, std::nullopt};
  }
  if (key < n->key) {
    auto r = Erase(n->left, key, v);
    if (!r.found) return {false, n, std::nullopt};
    // The left side gone, the right one takes the place; its smallest key
    // (this node's) is the subtree's new smallest.
    if (!r.node) return {true, n->right, n->key};
    return {true, Balance(Inner(n->key, r.node, n->right, v), v), r.new_key};
  }
  auto r = Erase(n->right, key, v);
  if (!r.found) return {false, n, std::nullopt};
  if (!r.node) return {true, n->left, std::nullopt};
  // The new smallest key stops here, at the first node reached from its right side. With b over
  // (a, c over (b, c)), erasing b returns leaf c with new key c, and the root becomes c over (a,
  // c).
  return {true, Balance(Inner(r.new_key ? *r.new_key : n->key, n->left, r.node, v), v), std::nullopt};
}

// Hashes the nodes that have none yet (those of the version being saved).
void HashNew(const VNode& n) {
  // Children are hashed before their parent, so a hashed node has nothing unhashed below it and
  // the descent can end.
  if (!n.hash.empty()) return;
  if (n.IsLeaf()) {
    n.hash = ProofLeafNode{n.key, crypto::merkle::Sha256(n.value), n.version}.Hash();
    return;
  }
  HashNew(*n.left);
  HashNew(*n.right);
  // The inner key is not part of the hash; height, size, version and the two child hashes are.
  Bytes pre;
  amino::EncodeVarint(pre, n.height);
  amino::EncodeVarint(pre, n.size);
  amino::EncodeVarint(pre, n.version);
  amino::EncodeByteSlice(pre, n.left->hash);
  amino::EncodeByteSlice(pre, n.right->hash);
  n.hash = crypto::merkle::Sha256(pre);
}

// A node with the position of its leftmost leaf.
struct At {
  const VNode* node;
  int64_t first;
};

// With first 4 and a left size of 3, the right side starts at 7: Toward sends 6 left and 7 right.
At RightOf(At a) { return {a.node->right.get(), a.first + a.node->left->size}; }
At LeftOf(At a) { return {a.node->left.get(), a.first}; }
At Toward(At a, int64_t idx) { return idx < RightOf(a).first ? LeftOf(a) : RightOf(a); }

PathToLeaf PathTo(At top, int64_t idx) {
  PathToLeaf p;
  for (At a = top; !a.node->IsLeaf(); a = Toward(a, idx)) {
    ProofInnerNode in{a.node->height, a.node->size, a.node->version, {}, {}};
    if (idx < RightOf(a).first) {
      // Only the sibling's hash is filled; the empty side marks where the path continues. Nodes
      // run from the top down.
      in.Right = a.node->right->hash;
    } else {
      in.Left = a.node->left->hash;
    }
    p.Nodes.push_back(std::move(in));
  }
  return p;
}

const VNode* LeafAt(At top, int64_t idx) {
  At a = top;
  while (!a.node->IsLeaf()) a = Toward(a, idx);
  return a.node;
}

// As the verifier reads a range proof: the path to the next leaf, then for
// every right sibling met bottom-up, the path to that sibling's leftmost
// leaf.
bool Walk(At top, int64_t idx, bool is_left, int64_t& remaining, RangeProof& proof) {
  PathToLeaf path = PathTo(top, idx);
  const VNode* leaf = LeafAt(top, idx);
  proof.Leaves.push_back(ProofLeafNode{leaf->key, crypto::merkle::Sha256(leaf->value), leaf->version});
  if (is_left) {
    proof.LeftPath = path;
  } else {
    proof.InnerNodes.push_back(path);
  }
  if (--remaining == 0) return true;
  std::vector<At> nodes;
  for (At a = top; !a.node->IsLeaf(); a = Toward(a, idx)) nodes.push_back(a);
  for (size_t i = nodes.size(); i > 0; --i) {
    // An empty Right means the path already went right here, so this node has no later leaves.
    if (path.Nodes[i - 1].Right.empty()) continue;
    // For positions 1..2 of four evenly split leaves, the lower node is skipped and the root's
    // right sibling, starting at 2, gives the second leaf.
    const At sib = RightOf(nodes[i - 1]);
    if (Walk(sib, sib.first, false, remaining, proof)) return true;
  }
  return false;
}

}  // namespace

int64_t Snapshot::Find(const Bytes& key) const {
  if (!root_) return -1;
  int64_t pos = 0;
  const VNode* n = root_.get();
  while (!n->IsLeaf()) {
    if (key < n->key) {
      n = n->left.get();
    } else {
      pos += n->left->size;
      n = n->right.get();
    }
  }
  // The descent ends at some leaf even for an absent key, so the key must be compared.
  return n->key == key ? pos : -1;
}

std::optional<Bytes> Snapshot::Get(const Bytes& key) const {
  if (!root_) return std::nullopt;
  const VNode* n = root_.get();
  while (!n->IsLeaf()) n = key < n->key ? n->left.get() : n->right.get();
  if (n->key != key) return std::nullopt;
  return n->value;
}

void Snapshot::ForEach(const std::function<bool(const Bytes&, const Bytes&)>& fn) const {
  if (!root_) return;
  std::vector<const VNode*> stack{root_.get()};
  while (!stack.empty()) {
    const VNode* n = stack.back();
    stack.pop_back();
    if (n->IsLeaf()) {
      if (!fn(n->key, n->value)) return;
      continue;
    }
    // The right child is pushed first so that the left one is popped first, which gives key order.
    stack.push_back(n->right.get());
    stack.push_back(n->left.get());
  }
}

RangeProof Snapshot::ProveRange(int64_t from, int64_t to) const {
  RangeProof proof;
  // Needs a non-empty tree and 0 <= from <= to < Size(), as Walk counts this down to exactly zero.
  int64_t remaining = to - from + 1;
  Walk(At{root_.get(), 0}, from, true, remaining, proof);
  return proof;
}

RangeProof Snapshot::ProveAbsent(const Bytes& key) const {
  // The number of keys below `key`: the position of the first above it.
  int64_t above = 0;
  const VNode* n = root_.get();
  while (!n->IsLeaf()) {
    if (key < n->key) {
      n = n->left.get();
    } else {
      above += n->left->size;
      n = n->right.get();
    }
  }
  // The descent may end on either neighbour of the gap. With keys b, d, f, looking for c ends at
  // b, so above becomes 1 and the proof covers positions 0 and 1.
  if (n->key < key) ++above;
  const int64_t size = root_->size;
  if (above == 0) return ProveRange(0, 0);
  if (above == size) return ProveRange(size - 1, size - 1);
  return ProveRange(above - 1, above);
}

VersionedTree::VersionedTree(int64_t first_version) : working_(first_version) {}

void VersionedTree::Set(const Bytes& key, const Bytes& value) {
  // The same value again changes nothing (and makes no new nodes).
  if (auto old = Snapshot(root_, working_).Get(key); old && *old == value) return;
  root_ = Insert(root_, key, value, working_);
}

bool VersionedTree::Remove(const Bytes& key) {
  if (!root_) return false;
  auto r = Erase(root_, key, working_);
  if (!r.found) return false;
  // Null once the last key is gone; older snapshots still hold their own roots.
  root_ = r.node;
  return true;
}

Snapshot VersionedTree::SaveVersion() {
  // Hashing comes before the snapshot is handed out, so no reader sees a hash being written.
  if (root_) HashNew(*root_);
  last_ = Snapshot(root_, working_);
  ++working_;
  return last_;
}

}  // namespace zyx::iavl::testtree
