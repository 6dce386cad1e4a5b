/*
 * Checks the tree roots and the proofs against stored vectors, against small trees composed by
 * hand from leaf and inner hashes, and against each other for many sizes. The map tests do the
 * same for keyed tables by building the expected leaf bytes themselves. The proof tests start from
 * a proof that verifies, change one part and compare the exact error text, which also pins the
 * order in which the checks run. An Error converts to true when it holds a failure, so
 * EXPECT_FALSE on a check means that it passed.
 */
#include <fstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "libs/crypto/merkle/bytes_test.h"
#include "libs/crypto/merkle/simple_proof.h"
#include "libs/crypto/merkle/simple_tree.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::merkle {
namespace {

using testing_support::B;
using testing_support::X;

TEST(SimpleTree, MatchesPublishedVectors) {
  // The path hangs off the source directory, so the test does not depend on the directory it is
  // run from.
  std::ifstream in(std::string(testsupport::SourceDir()) + "/libs/crypto/merkle/testdata/simple-merkle.json");
  ASSERT_TRUE(in.good());
  const auto doc = nlohmann::json::parse(in);
  std::vector<Bytes> all;
  for (const auto& it : doc["items"]) all.push_back(testsupport::FromHex(it.get<std::string>()));
  // Fixing the count makes a shortened vector file fail here, where the loop alone would pass over
  // fewer trees unnoticed.
  ASSERT_EQ(doc["trees"].size(), 9u);
  for (const auto& tree : doc["trees"]) {
    const size_t n = tree["n"].get<size_t>();
    SCOPED_TRACE(n);
    // Each tree covers the first n entries of one shared item list, so the file stores the items
    // once.
    std::vector<Bytes> items(all.begin(), all.begin() + static_cast<long>(n));
    const Bytes root = testsupport::FromHex(tree["root"].get<std::string>());
    EXPECT_EQ(SimpleHashFromByteSlices(items), root);
    const SimpleProofs ps = SimpleProofsFromByteSlices(items);
    EXPECT_EQ(ps.root_hash, root);
    ASSERT_EQ(ps.proofs.size(), tree["proofs"].size());
    for (size_t i = 0; i < n; ++i) {
      const auto& want = tree["proofs"][i];
      const SimpleProof& p = ps.proofs[i];
      EXPECT_EQ(p.Total, static_cast<int64_t>(n));
      EXPECT_EQ(p.Index, want["index"].get<int64_t>());
      EXPECT_EQ(p.LeafHash, testsupport::FromHex(want["leaf_hash"].get<std::string>()));
      std::vector<Bytes> aunts;
      for (const auto& a : want["aunts"]) aunts.push_back(testsupport::FromHex(a.get<std::string>()));
      EXPECT_EQ(p.Aunts, aunts);
      // Matching fields alone would not show that Verify walks the aunts in the order the builder
      // wrote them.
      EXPECT_FALSE(p.Verify(root, items[i]));
    }
  }
}

TEST(SimpleTree, ThreeItemsAndSplits) {
  const Bytes x = B("x"), y = B("y"), z = B("z");
  // Three items split as 2 and 1, so x and y are paired first and z sits directly under the root.
  const Bytes root = InnerHash(InnerHash(LeafHash(x), LeafHash(y)), LeafHash(z));
  EXPECT_EQ(SimpleHashFromByteSlices({x, y, z}), root);
  const auto ps = SimpleProofsFromByteSlices({x, y, z});
  // Depth differs within one tree: x is two levels down and has two aunts, while z is one level
  // down and has only the hash of the x and y pair.
  EXPECT_EQ(ps.proofs[0].Aunts, (std::vector<Bytes>{LeafHash(y), LeafHash(z)}));
  EXPECT_EQ(ps.proofs[2].Aunts, (std::vector<Bytes>{InnerHash(LeafHash(x), LeafHash(y))}));

  const std::vector<std::pair<int64_t, int64_t>> splits = {
      {2, 1}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 4}, {8, 4}, {9, 8}, {1 << 20, 1 << 19}};
  for (auto [n, k] : splits) EXPECT_EQ(GetSplitPoint(n), k) << n;

  EXPECT_TRUE(SimpleHashFromByteSlices({}).empty());
  // An empty item is still a leaf: its hash covers the lone 0x00 leaf prefix, so a list with one
  // empty item differs from an empty list, whose root has no bytes.
  EXPECT_EQ(SimpleHashFromByteSlices({Bytes{}}), Sha256(Bytes{0x00}));
  const auto none = SimpleProofsFromByteSlices({});
  EXPECT_TRUE(none.root_hash.empty());
  EXPECT_TRUE(none.proofs.empty());

  const auto one = SimpleProofsFromByteSlices({x});
  ASSERT_EQ(one.proofs.size(), 1u);
  EXPECT_EQ(one.proofs[0].Total, 1);
  EXPECT_TRUE(one.proofs[0].Aunts.empty());
  // With no aunts the leaf hash is itself the root.
  EXPECT_EQ(one.proofs[0].ComputeRootHash(), LeafHash(x));
}

TEST(SimpleTree, MapLeafOfAccAndKeyOrder) {
  const Bytes value = B("account state");
  // 0x03 is the length of the key and 0x20 the length of the hash that follows, giving 1 + 3 + 1 +
  // 32 = 37 bytes.
  Bytes leaf = {0x03, 'a', 'c', 'c', 0x20};
  const Bytes vh = Sha256(value);
  leaf.insert(leaf.end(), vh.begin(), vh.end());
  ASSERT_EQ(leaf.size(), 37u);
  EXPECT_EQ(SimpleHashFromMap({{"acc", value}}), LeafHash(leaf));

  EXPECT_TRUE(SimpleHashFromMap({}).empty());
  // Unsigned byte order of the keys: "" < "B" < "a" < "b".
  const std::map<std::string, Bytes> table = {{"b", B("1")}, {"a", B("2")}, {"B", B("3")}, {"", B("4")}};
  std::vector<Bytes> leaves;
  // The leaves are listed by hand in the expected order, so a different key comparison in the
  // builder would change the root.
  for (const auto& k : {"", "B", "a", "b"}) leaves.push_back(KVPairBytes(B(k), Sha256(table.at(k))));
  EXPECT_EQ(SimpleHashFromMap(table), SimpleHashFromByteSlices(leaves));

  SimpleMap sm;
  sm.Set("z", B("1"));
  sm.Set("a", B("2"));
  // This hash sorts the pairs to a, z. The next Set must clear the sorted flag, or m would stay
  // last and index 1 would hold z.
  const Bytes first = sm.Hash();
  sm.Set("m", B("3"));  // a later insertion is sorted in before the next hash
  const auto pairs = sm.KVPairs();
  ASSERT_EQ(pairs.Len(), 3u);
  EXPECT_EQ(*pairs.items()[1].Key, B("m"));
  EXPECT_NE(sm.Hash(), first);
}

TEST(SimpleProof, AllProofsVerifyAndTamperingFails) {
  // The sizes from 1 to 100 take in full trees, such as 64, and lopsided ones, such as 65, where
  // the last item has a single aunt.
  for (int n = 1; n <= 100; ++n) {
    std::vector<Bytes> items;
    for (int i = 0; i < n; ++i) items.push_back(B("item-" + std::to_string(i)));
    const auto ps = SimpleProofsFromByteSlices(items);
    for (int i = 0; i < n; ++i) {
      const SimpleProof& p = ps.proofs[static_cast<size_t>(i)];
      ASSERT_FALSE(p.Verify(ps.root_hash, items[static_cast<size_t>(i)])) << n << " " << i;
      const auto err = p.Verify(ps.root_hash, B("other"));
      ASSERT_TRUE(err);
      // The leaf is compared before the root, so a wrong item is reported as a leaf mismatch. Here
      // "wanted" is the hash of the item passed in and "got" is the hash stored in the proof.
      EXPECT_EQ(err.Text(), "invalid leaf hash: wanted " + X(LeafHash(B("other"))) + " got " + X(p.LeafHash));
    }
  }
}

TEST(SimpleProof, InconsistentShapesComputeNoRoot) {
  std::vector<Bytes> items;
  for (int i = 0; i < 7; ++i) items.push_back(B(std::to_string(i)));
  const auto ps = SimpleProofsFromByteSlices(items);
  // Item 5 of 7 lies three levels down: 7 splits into 4 and 3, the 3 into 2 and 1, and the 2 into
  // 1 and 1. Its aunts are leaf 4, leaf 6 and the root of items 0 to 3, so four aunts or two
  // cannot fit.
  const SimpleProof good = ps.proofs[5];
  struct Case {
    const char* name;
    std::function<void(SimpleProof&)> mutate;
  };
  const std::vector<Case> cases = {
      {"index equal to total", [](SimpleProof& p) { p.Index = p.Total; }},
      {"index above total", [](SimpleProof& p) { p.Index = p.Total + 3; }},
      {"one aunt too many", [](SimpleProof& p) { p.Aunts.insert(p.Aunts.begin(), p.Aunts[0]); }},
      {"one aunt too few", [](SimpleProof& p) { p.Aunts.pop_back(); }},
      {"zero total", [](SimpleProof& p) { p.Total = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh copy, so the mutations do not add up.
    SimpleProof p = good;
    c.mutate(p);
    EXPECT_TRUE(p.ComputeRootHash().empty());
    const auto err = p.Verify(ps.root_hash, items[5]);
    ASSERT_TRUE(err);
    // LeafHash is untouched, so the leaf check passes and the failure comes from the root. The
    // text ends after "got " because the computed root is empty.
    EXPECT_EQ(err.Text(), "invalid root hash: wanted " + X(ps.root_hash) + " got ");
  }
  SimpleProof neg = good;
  neg.Total = -1;
  EXPECT_EQ(neg.Verify(ps.root_hash, items[5]).Text(), "proof total must be positive");
  neg = good;
  neg.Index = -1;
  EXPECT_EQ(neg.Verify(ps.root_hash, items[5]).Text(), "proof index cannot be negative");
  EXPECT_TRUE(neg.Verify(ps.root_hash, items[5]).HasStack());
}

TEST(SimpleProof, ValidateBasic) {
  SimpleProof p;
  p.Total = 1;
  p.LeafHash = Bytes(32, 1);
  // 100 aunts is the largest count accepted, and one more fails even though each has the right
  // size.
  p.Aunts.assign(100, Bytes(32, 2));
  EXPECT_FALSE(p.ValidateBasic());
  p.Aunts.push_back(Bytes(32, 2));
  EXPECT_EQ(p.ValidateBasic().Text(), "expected no more than 100 aunts, got 101");
  p.Aunts.assign(4, Bytes(32, 2));
  p.Aunts[2] = Bytes(31, 2);
  EXPECT_EQ(p.ValidateBasic().Text(), "expected Aunts#2 size to be 32, got 31");
  p.Aunts.clear();
  p.LeafHash = Bytes(5, 0);
  EXPECT_EQ(p.ValidateBasic().Text(), "expected LeafHash size to be 32, got 5");
  // LeafHash is still five bytes long here, so this text shows that Index is checked before it.
  // The last case shows in the same way that Total comes before Index.
  p.Index = -1;
  EXPECT_EQ(p.ValidateBasic().Text(), "negative Index");
  p.Total = -1;
  EXPECT_EQ(p.ValidateBasic().Text(), "negative Total");
}

TEST(SimpleProof, Text) {
  SimpleProof p;
  p.Aunts = {Bytes{0xAB, 0x01}, Bytes{0xFF}};
  EXPECT_EQ(p.String(), "SimpleProof{\n  Aunts: [AB01 FF]\n}");
  // The indent is put in front of each line after the first, and the caller places the first line.
  EXPECT_EQ(p.StringIndented("\t"), "SimpleProof{\n\t  Aunts: [AB01 FF]\n\t}");
}

}  // namespace
}  // namespace zyx::crypto::merkle
