#include "framework/chain-iavl/testtree/versioned.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/chain-iavl/proof_ops.h"
#include "framework/chain-iavl/testtree/tree.h"

namespace zyx::iavl::testtree {
namespace {

Bytes K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%05d", i);
  return Bytes(buf, buf + 6);
}

// Heights and sizes add up and no node leans by more than one.
int CheckShape(const VNode& n) {
  if (n.IsLeaf()) {
    EXPECT_EQ(n.size, 1);
    return 0;
  }
  const int l = CheckShape(*n.left), r = CheckShape(*n.right);
  EXPECT_LE(std::abs(l - r), 1);
  EXPECT_EQ(n.height, std::max(l, r) + 1);
  EXPECT_EQ(n.size, n.left->size + n.right->size);
  return n.height;
}

// Every key proved present against the root, the gaps around and between
// them proved absent, the items in order.
void ExpectHonest(const Snapshot& s, const std::map<Bytes, Bytes>& model) {
  ASSERT_EQ(s.Size(), static_cast<int64_t>(model.size()));
  if (model.empty()) {
    EXPECT_TRUE(s.RootHash().empty());
    return;
  }
  CheckShape(*s.Root());
  const Bytes root = s.RootHash();
  std::vector<std::pair<Bytes, Bytes>> items;
  s.ForEach([&](const Bytes& k, const Bytes& v) {
    items.emplace_back(k, v);
    return true;
  });
  const std::vector<std::pair<Bytes, Bytes>> want(model.begin(), model.end());
  ASSERT_EQ(items, want);
  int64_t i = 0;
  for (const auto& [k, v] : model) {
    ASSERT_EQ(s.Find(k), i);
    ValueOp op(k, std::make_shared<RangeProof>(s.ProveKey(i)));
    auto out = op.Run({v});
    ASSERT_FALSE(out.err) << out.err;
    ASSERT_EQ(out.value, std::vector<Bytes>{root});
    Bytes gap = k;
    gap.push_back(0);  // just above k, below the next key
    if (!model.contains(gap)) {
      AbsenceOp absent(gap, std::make_shared<RangeProof>(s.ProveAbsent(gap)));
      auto a = absent.Run({});
      ASSERT_FALSE(a.err) << a.err;
      ASSERT_EQ(a.value, std::vector<Bytes>{root});
    }
    ++i;
  }
  AbsenceOp below(Bytes{'a'}, std::make_shared<RangeProof>(s.ProveAbsent(Bytes{'a'})));
  EXPECT_FALSE(below.Run({}).err);
}

TEST(VersionedTree, RandomChangesKeepEveryVersionHonest) {
  std::mt19937 rng(11);
  VersionedTree t;
  std::map<Bytes, Bytes> model;
  std::vector<std::pair<Snapshot, std::map<Bytes, Bytes>>> saved;
  for (int version = 1; version <= 40; ++version) {
    const int changes = static_cast<int>(rng() % 30);
    for (int c = 0; c < changes; ++c) {
      const Bytes key = K(static_cast<int>(rng() % 120));
      if (rng() % 3 == 0) {
        EXPECT_EQ(t.Remove(key), model.erase(key) == 1);
      } else {
        const Bytes value{static_cast<uint8_t>(rng()), static_cast<uint8_t>(version)};
        t.Set(key, value);
        model[key] = value;
      }
    }
    const Snapshot s = t.SaveVersion();
    EXPECT_EQ(s.Version(), version);
    ExpectHonest(s, model);
    saved.emplace_back(s, model);
  }
  // The older versions still read and prove as they were.
  for (const auto& [s, m] : saved) ExpectHonest(s, m);
}

TEST(VersionedTree, AVersionHashesOnlyWhatChanged) {
  VersionedTree t;
  for (int i = 0; i < 1000; ++i) t.Set(K(i), Bytes{1});
  const Snapshot v1 = t.SaveVersion();
  // Nothing changed: the same tree and hash; the same value again changes
  // nothing either.
  t.Set(K(5), Bytes{1});
  const Snapshot v2 = t.SaveVersion();
  EXPECT_EQ(v2.Root(), v1.Root());
  EXPECT_EQ(v2.RootHash(), v1.RootHash());
  // One change: a new path from the root to the leaf, the rest shared and
  // keeping its version.
  t.Set(K(500), Bytes{2});
  const Snapshot v3 = t.SaveVersion();
  EXPECT_NE(v3.RootHash(), v1.RootHash());
  int fresh = 0, shared = 0;
  std::vector<const VNode*> stack{v3.Root().get()};
  while (!stack.empty()) {
    const VNode* n = stack.back();
    stack.pop_back();
    (n->version == 3 ? fresh : shared) += 1;
    if (!n->IsLeaf() && n->version == 3) {
      stack.push_back(n->left.get());
      stack.push_back(n->right.get());
    }
  }
  EXPECT_LE(fresh, 12);  // the path: the tree's height plus the leaf
  EXPECT_GT(shared, 0);
  EXPECT_EQ(v1.Get(K(500)), Bytes{1});
  EXPECT_EQ(v3.Get(K(500)), Bytes{2});
}

TEST(VersionedTree, EmptyAndSingleKey) {
  VersionedTree t;
  EXPECT_FALSE(t.Remove(K(1)));
  EXPECT_TRUE(t.SaveVersion().RootHash().empty());
  t.Set(K(1), Bytes{9});
  const Snapshot one = t.SaveVersion();
  // One leaf hashes as the balanced tree's one leaf of the same version.
  EXPECT_EQ(one.RootHash(), Tree({{K(1), Bytes{9}}}, 2).RootHash());
  ExpectHonest(one, {{K(1), Bytes{9}}});
  EXPECT_TRUE(t.Remove(K(1)));
  EXPECT_TRUE(t.SaveVersion().RootHash().empty());
  EXPECT_EQ(one.Get(K(1)), Bytes{9});
}

}  // namespace
}  // namespace zyx::iavl::testtree
