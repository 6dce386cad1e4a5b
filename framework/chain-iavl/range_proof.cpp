/*
 * Recomputes the root hash of a range proof and answers presence and absence questions from it.
 * ComputeRoot checks counts and key order, then a Computer walks the left path and recurses into
 * the inner paths, taking leaves and inner paths in list order through two shared cursors. Each
 * recomputed subtree hash must equal the Right given by the path above it, which ties the leaves
 * to one root. Verify compares that root with the caller's and must succeed before VerifyItem or
 * VerifyAbsence.
 */
#include "framework/chain-iavl/range_proof.h"

#include <algorithm>

#include "framework/chain-iavl/errors.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/format/format.h"

namespace zyx::iavl {

namespace {

using detail::Wrap;

// The error kind stays testable with Is, and its text is appended by hand, so "no leaves" reads
// "no leaves: invalid proof".
errors::Error Invalid(const std::string& msg) {
  return errors::WrapWithStack(ErrInvalidProof(), msg + ": " + ErrInvalidProof().Text());
}

// Exactly one side: the hash of the sibling subtree.
errors::Error CheckShape(const PathToLeaf& path) {
  for (const auto& n : path.Nodes) {
    if (!n.Left.empty() && !n.Right.empty()) return Invalid("inner node gives both Left and Right");
    if (n.Left.empty() && n.Right.empty()) return Invalid("inner node gives neither Left nor Right");
  }
  return {};
}

// done means the last leaf has been taken; tree_end adds that this leaf is also the tree's last.
// Both are meaningful only while err is unset.
struct Computed {
  Bytes hash;
  bool tree_end = false;
  bool done = false;
  errors::Error err;
};

class Computer {
 public:
  explicit Computer(const RangeProof& p) : p_(p) {}

  // Takes the next leaf, hashes it along `path`, and for every Right met on
  // the way up checks the next inner path against it.
  Computed Run(const PathToLeaf& path, bool rightmost, int depth) {
    // Checked before anything is hashed, so recursion driven by the proof's own data ends at level
    // 129.
    if (depth > kMaxProofNesting) {
      return {{}, false, false, Invalid(format::Sprintf("inner paths nest deeper than %d", kMaxProofNesting))};
    }
    // A node with both sides would still offer a Right to the loop below, so the shape is settled
    // first.
    if (auto err = CheckShape(path)) return {{}, false, false, err};
    if (next_leaf_ >= p_.Leaves.size()) return {{}, false, false, Invalid("ran out of leaves")};
    const ProofLeafNode& leaf = p_.Leaves[next_leaf_++];
    Bytes hash = path.ComputeRootHash(leaf.Hash());
    // With no leaves left, the remaining Rights need no inner path: the path hash already covers
    // them.
    if (next_leaf_ == p_.Leaves.size()) return {hash, rightmost && path.IsRightmost(), true, {}};

    // right_free[i]: no node above position i gives a Right, i.e. the path
    // shrunk to its first i nodes is rightmost.
    std::vector<bool> right_free(path.Nodes.size() + 1, true);
    // For Rights that are empty, set, empty this yields true, true, false, false.
    for (size_t i = 0; i < path.Nodes.size(); ++i) right_free[i + 1] = right_free[i] && path.Nodes[i].Right.empty();
    // Bottom-up, since the nearest right sibling holds the next keys in order.
    for (size_t len = path.Nodes.size(); len > 0; --len) {
      const ProofInnerNode& n = path.Nodes[len - 1];
      if (n.Right.empty()) continue;
      if (next_inner_ >= p_.InnerNodes.size()) return {{}, false, false, Invalid("ran out of inner paths")};
      const PathToLeaf& inner = p_.InnerNodes[next_inner_++];
      // The next leaf must be the leftmost leaf of the right sibling subtree,
      // or the proof could skip leaves (and "prove" a present key absent).
      if (!inner.IsLeftmost()) return {{}, false, false, Invalid("inner path does not lead to the leftmost leaf")};
      // Index len - 1 leaves out node n itself: its Right is the subtree being entered.
      Computed sub = Run(inner, rightmost && right_free[len - 1], depth + 1);
      if (sub.err) return {{}, false, false, Wrap("recursive COMPUTEHASH call", sub.err)};
      if (sub.hash != n.Right) {
        const std::string msg = format::Sprintf("intermediate root hash %X doesn't match, got %X", n.Right, sub.hash);
        return {{}, false, false, errors::WrapWithStack(ErrInvalidRoot(), msg + ": " + ErrInvalidRoot().Text())};
      }
      // The hash returned is this path's own; the sibling's has just been matched against n.Right.
      if (sub.done) return {hash, sub.tree_end, true, {}};
    }
    return {hash, false, false, {}};
  }

 private:
  const RangeProof& p_;
  size_t next_leaf_ = 0;
  size_t next_inner_ = 0;
};

struct RootResult {
  Bytes hash;
  bool tree_end = false;
  errors::Error err;
};

RootResult ComputeRoot(const RangeProof& p) {
  if (p.Leaves.empty()) return {{}, false, Invalid("no leaves")};
  // Leaf 0 belongs to LeftPath and each later leaf to one inner path, so three leaves need two.
  if (p.InnerNodes.size() + 1 != p.Leaves.size()) {
    return {{}, false, Invalid("InnerNodes vs Leaves length mismatch, leaves should be 1 more.")};
  }
  // VerifyItem's binary search and the gap test in VerifyAbsence both depend on this order.
  for (size_t i = 1; i < p.Leaves.size(); ++i) {
    if (!(p.Leaves[i - 1].Key < p.Leaves[i].Key)) {
      return {{}, false, Invalid("leaves not in strictly ascending key order")};
    }
  }
  Computer c(p);
  Computed r = c.Run(p.LeftPath, true, 1);
  if (r.err) return {{}, false, Wrap("root COMPUTEHASH call", r.err)};
  if (!r.done) return {{}, false, Invalid("left over leaves -- malformed proof")};
  return {r.hash, r.tree_end, {}};
}

}  // namespace

std::vector<Bytes> RangeProof::Keys() const {
  std::vector<Bytes> keys;
  keys.reserve(Leaves.size());
  for (const auto& l : Leaves) keys.push_back(l.Key);
  return keys;
}

errors::Result<Bytes> RangeProof::ComputeRootHashChecked() {
  RootResult r = ComputeRoot(*this);
  if (r.err) return r.err;
  // Stored only after full success; a failed computation leaves the earlier root and flag
  // untouched.
  root_hash_ = r.hash;
  tree_end_ = r.tree_end;
  return r.hash;
}

Bytes RangeProof::ComputeRootHash() {
  auto r = ComputeRootHashChecked();
  if (r.err) return {};
  return r.value;
}

errors::Error RangeProof::Verify(ByteView root) {
  Bytes hash = root_hash_;
  if (hash.empty()) {
    auto r = ComputeRootHashChecked();
    if (r.err) return r.err;
    hash = r.value;
  }
  // Both ranges are bounded, so a root of another length is a mismatch.
  if (!std::equal(hash.begin(), hash.end(), root.begin(), root.end())) {
    return errors::WrapWithStack(ErrInvalidRoot(), "root hash doesn't match: " + ErrInvalidRoot().Text());
  }
  root_verified_ = true;
  return {};
}

errors::Error RangeProof::VerifyItem(ByteView key, ByteView value) const {
  if (!root_verified_) return errors::Error::NewWithStack("must call Verify(root) first");
  const Bytes k(key.begin(), key.end());
  auto it = std::lower_bound(
      Leaves.begin(), Leaves.end(), k, [](const ProofLeafNode& l, const Bytes& want) { return l.Key < want; });
  if (it == Leaves.end() || it->Key != k) return Invalid("leaf key not found in proof");
  if (it->ValueHash != crypto::merkle::Sha256(value)) return Invalid("leaf value hash not same");
  return {};
}

// Decides by where key falls: below the first leaf needs a leftmost left path, between two leaves
// needs nothing more because no leaf can be skipped, and above the last needs the tree's end.
// Verified leaves k002, k004 and k006 thus prove k003 absent.
errors::Error RangeProof::VerifyAbsence(ByteView key) const {
  if (!root_verified_) return errors::Error::NewWithStack("must call Verify(root) first");
  if (Leaves.empty()) return Invalid("no leaves");
  const Bytes k(key.begin(), key.end());
  const Bytes& first = Leaves[0].Key;
  if (k < first) {
    if (LeftPath.IsLeftmost()) return {};
    return errors::Error::NewWithStack("absence not proved by left path");
  }
  if (k == first) return errors::Error::NewWithStack("absence disproved via first item #0");
  // The first leaf is then the tree's last, so nothing can lie above it.
  if (LeftPath.empty() || LeftPath.IsRightmost()) return {};
  for (size_t i = 1; i < Leaves.size(); ++i) {
    if (k < Leaves[i].Key) return {};
    if (k == Leaves[i].Key) return errors::Error::NewWithStack(format::Sprintf("absence disproved via item #%v", i));
  }
  if (tree_end_) return {};
  if (Leaves.size() < 2) return errors::Error::NewWithStack("absence not proved by right leaf (need another leaf?)");
  return errors::Error::NewWithStack("absence not proved by right leaf");
}

std::string RangeProof::StringIndented(const std::string& ind) const {
  auto joined = [&](const auto& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += "\n" + ind + "    ";
      out += items[i].StringIndented(ind + "    ");
    }
    return out;
  };
  return format::Sprintf(
      "RangeProof{\n%s  LeftPath: %v\n%s  InnerNodes:\n%s    %v\n%s  Leaves:\n%s    %v\n%s  (rootVerified): %v\n%s  "
      "(rootHash): %X\n%s  (treeEnd): %v\n%s}",
      ind, LeftPath.StringIndented(ind + "  "), ind, ind, joined(InnerNodes), ind, ind, joined(Leaves), ind,
      root_verified_, ind, root_hash_, ind, tree_end_, ind);
}

std::string RangeProofString(const RangeProof* proof) {
  if (proof == nullptr) return "<nil-RangeProof>";
  return proof->String();
}

}  // namespace zyx::iavl
