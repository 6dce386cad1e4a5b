/*
 * Checks that honest range proofs verify and that altered ones are refused, usually down to the
 * exact error text. Trees come from MakeTree with keys at even numbers, so GapKey can name an
 * absent key beside each of them. Proofs cut from such a tree are either sent through RoundTrip,
 * which encodes and decodes the operator before it runs, or changed field by field before the root
 * is recomputed. The ForgedProofs cases pair a false claim with data that passes the earlier
 * checks, so that one particular rule has to refuse it, and finish with mangled bytes.
 */
#include <random>

#include <gtest/gtest.h>

#include "framework/chain-iavl/codec.h"
#include "framework/chain-iavl/errors.h"
#include "framework/chain-iavl/hex_test.h"
#include "framework/chain-iavl/proof_ops.h"
#include "framework/chain-iavl/range_proof.h"
#include "framework/chain-iavl/testtree/tree.h"
#include "libs/encoding/hex.h"

namespace zyx::iavl {
namespace {

using testing_support::X;

using crypto::merkle::Sha256;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Three digits make byte order agree with numeric order, which the tree needs of its input. For n
// = 3 the keys are k000, k002 and k004, with values value-0 to value-2.
testtree::Tree MakeTree(int n) {
  std::vector<std::pair<Bytes, Bytes>> items;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", i * 2);  // gaps at the odd numbers
    items.emplace_back(B(key), B("value-" + std::to_string(i)));
  }
  return testtree::Tree(std::move(items));
}

// GapKey(2) is k003, between k002 and k004. "k" sorts first because it is a prefix of the other
// keys.
Bytes GapKey(int i) {  // between key i-1 and key i; "k" alone is below all
  if (i == 0) return B("k");
  char key[16];
  std::snprintf(key, sizeof key, "k%03d", i * 2 - 1);
  return B(key);
}

// Through the wire form and back, as a node's answer arrives.
crypto::merkle::ProofOperatorPtr RoundTrip(const crypto::merkle::ProofOperator& op) {
  const auto rec = op.ProofOp();
  auto r = rec.Type == kProofOpIAVLValue ? ValueOpDecoder(rec) : AbsenceOpDecoder(rec);
  // An ASSERT macro returns void and so can't be used in a helper that returns a value.
  EXPECT_FALSE(r.err) << r.err;
  return r.value;
}

TEST(RangeProof, OneLeafValueOpWireForm) {
  const Bytes H = Sha256(B("v"));
  auto proof = std::make_shared<RangeProof>();
  proof->Leaves.push_back(ProofLeafNode{Bytes{0x6B}, H, 1});
  ValueOp op(Bytes{0x6B}, proof);
  const auto rec = op.ProofOp();
  EXPECT_EQ(rec.Type, "iavl:v");
  // Ten bytes stand before the hash, 32 are the hash and two follow it.
  ASSERT_EQ(rec.Data->size(), 44u);
  EXPECT_EQ(X(*rec.Data), "2B0A291A270A016B1220" + X(H) + "1801");
  EXPECT_EQ(op.String(), "IAVLValueOp{[107]}");

  auto back = ValueOpDecoder(rec);
  ASSERT_FALSE(back.err) << back.err;
  auto out = back.value->Run({B("v")});
  ASSERT_FALSE(out.err) << out.err;
  // With no path nodes there is nothing to fold in, so the leaf's own hash is the root.
  EXPECT_EQ(out.value, std::vector<Bytes>{proof->Leaves[0].Hash()});
  EXPECT_TRUE(proof->ComputeRootHash() == proof->Leaves[0].Hash());
  // Reads the flag stored by the ComputeRootHash call just above, so the order of the two lines
  // matters. An empty path counts as rightmost.
  EXPECT_TRUE(proof->TreeEnd());
}

TEST(RangeProof, InnerPathsListOfListsWireForm) {
  RangeProof p;
  p.LeftPath.Nodes.push_back(ProofInnerNode{1, 2, 3, {}, Bytes{0xAA}});
  // The empty path has to survive encoding: inner paths are matched to leaves by position, and
  // losing one would shift the rest.
  p.InnerNodes.push_back(PathToLeaf{});
  p.InnerNodes.push_back(PathToLeaf{{ProofInnerNode{-1, 0, 0, Bytes{0xBB}, {}}}});
  auto bz = Cdc().MarshalBinaryBare(p);
  ASSERT_FALSE(bz.err);
  // LeftPath: one node entry; InnerNodes: an empty list, then a list holding
  // one node as field 1; size and version plain, height zigzag.
  EXPECT_EQ(X(bz.value),
            "0A090802100218032A01AA"
            "1200"
            "12070A0508012201BB");
  RangeProof back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz.value, &back));
  ASSERT_EQ(back.InnerNodes.size(), 2u);
  EXPECT_TRUE(back.InnerNodes[0].empty());
  ASSERT_EQ(back.InnerNodes[1].size(), 1u);
  EXPECT_EQ(back.InnerNodes[1].Nodes[0].Height, -1);
  EXPECT_EQ(back.InnerNodes[1].Nodes[0].Left, Bytes{0xBB});
}

// Sizes 1 to 64 cover even and uneven splits, and for each size every key and every gap is proved.
TEST(RangeProof, HonestProofsOfEveryKeyAndGap) {
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const auto tree = MakeTree(n);
    const Bytes root = tree.RootHash();
    for (int i = 0; i < n; ++i) {
      ValueOp op(tree.Items()[static_cast<size_t>(i)].first, std::make_shared<RangeProof>(tree.ProveKey(i)));
      auto out = RoundTrip(op)->Run({tree.Items()[static_cast<size_t>(i)].second});
      ASSERT_FALSE(out.err) << i << ": " << out.err;
      ASSERT_EQ(out.value, std::vector<Bytes>{root});
      // The proof itself is still good here; only the value's hash differs from the one in the
      // leaf, so the failure comes from the item check and not from the root.
      auto wrong = RoundTrip(op)->Run({B("forged")});
      ASSERT_TRUE(wrong.err);
      EXPECT_EQ(wrong.err.Text(), "verifying value: leaf value hash not same: invalid proof");
      // The proof of one key proves nothing about its neighbours.
      AbsenceOp absent(tree.Items()[static_cast<size_t>(i)].first, std::make_shared<RangeProof>(tree.ProveKey(i)));
      EXPECT_TRUE(RoundTrip(absent)->Run({}).err);
    }
    // n keys leave n + 1 gaps: one below, n - 1 between and one above. k999 lies past the largest
    // key used, k126 at n = 64.
    for (int g = 0; g <= n; ++g) {
      const Bytes key = g == n ? B("k999") : GapKey(g);
      AbsenceOp op(key, std::make_shared<RangeProof>(tree.ProveAbsent(key)));
      auto out = RoundTrip(op)->Run({});
      ASSERT_FALSE(out.err) << g << ": " << out.err;
      ASSERT_EQ(out.value, std::vector<Bytes>{root});
    }
    // Every leaf at once.
    RangeProof all = tree.ProveRange(0, n - 1);
    // An Error tests true on failure, so ASSERT_FALSE here demands success. VerifyItem below
    // depends on this call having succeeded.
    ASSERT_FALSE(all.Verify(root)) << n;
    EXPECT_TRUE(all.TreeEnd());
    for (const auto& [k, v] : tree.Items()) EXPECT_FALSE(all.VerifyItem(k, v));
  }
}

TEST(RangeProof, ComputationErrors) {
  const auto tree = MakeTree(5);
  struct Case {
    std::string name;
    std::function<void(RangeProof&)> mutate;
    // Empty when the text would contain computed hashes; the kind of error is checked all the
    // same.
    std::string err;
  };
  // Each mutation starts from two leaves and one inner path. Adding an inner path makes it two
  // against two, where one fewer than the leaves is required.
  const std::vector<Case> cases = {
      {"no leaves",
       [](RangeProof& p) {
         p.Leaves.clear();
         p.InnerNodes.clear();
       },
       "no leaves: invalid proof"},
      {"length mismatch", [](RangeProof& p) { p.InnerNodes.push_back({}); },
       "InnerNodes vs Leaves length mismatch, leaves should be 1 more.: invalid proof"},
      {"unsorted leaves", [](RangeProof& p) { std::swap(p.Leaves[0], p.Leaves[1]); },
       "leaves not in strictly ascending key order: invalid proof"},
      {"duplicate leaves", [](RangeProof& p) { p.Leaves[1] = p.Leaves[0]; },
       "leaves not in strictly ascending key order: invalid proof"},
      {"wrong inner root", [](RangeProof& p) { p.Leaves[1].Version = 9; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh proof for each case, so neither a mutation nor a stored root carries over to the
    // next.
    RangeProof p = tree.ProveRange(1, 2);
    c.mutate(p);
    auto r = p.ComputeRootHashChecked();
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err.Is(ErrInvalidProof()) || r.err.Is(ErrInvalidRoot()));
    EXPECT_TRUE(p.ComputeRootHash().empty());
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }

  // A mismatch inside a recursive step, as a value operator reports it.
  // Leaves 2..4 split 2 | (3 | 4): leaf 4 is checked one recursion down.
  RangeProof p = tree.ProveRange(2, 4);
  ASSERT_EQ(p.InnerNodes.size(), 2u);
  // The first inner path ends at the node joining leaves 3 and 4, so its last Right is the hash of
  // leaf 4 alone.
  const Bytes want = p.InnerNodes[0].Nodes.back().Right;
  p.Leaves[2].Version = 9;
  const Bytes got = p.Leaves[2].Hash();
  // The operator gets a copy, so the changed version must be set before this line.
  ValueOp op(p.Leaves[0].Key, std::make_shared<RangeProof>(p));
  auto out = op.Run({tree.Items()[2].second});
  ASSERT_TRUE(out.err);
  // The mismatch shows up while the first inner path is being run, one level below the left path,
  // hence a single "recursive" prefix.
  EXPECT_EQ(out.err.Text(),
            "computing root hash: root COMPUTEHASH call: recursive COMPUTEHASH call: "
            "intermediate root hash " +
                X(want) + " doesn't match, got " + X(got) + ": invalid root");

  // Leaves left over once the left path is used up.
  RangeProof left_over;
  // The counts and key order are valid, but the only node has a Left and no Right, so nothing
  // leads on to the second leaf.
  left_over.LeftPath.Nodes.push_back(ProofInnerNode{1, 2, 1, Bytes(32, 1), {}});
  left_over.Leaves = {ProofLeafNode{B("a"), Bytes(32, 2), 1}, ProofLeafNode{B("b"), Bytes(32, 2), 1}};
  left_over.InnerNodes.push_back({});
  EXPECT_EQ(left_over.ComputeRootHashChecked().err.Text(), "left over leaves -- malformed proof: invalid proof");
}

TEST(RangeProof, VerifyRules) {
  const auto tree = MakeTree(6);
  // Covers k002, k004 and k006 out of k000 to k010, leaving leaves outside the range on both
  // sides.
  RangeProof p = tree.ProveRange(1, 3);
  EXPECT_EQ(p.VerifyItem(tree.Items()[1].first, tree.Items()[1].second).Text(), "must call Verify(root) first");
  // The failed call stores the computed root but doesn't mark the proof verified; the next call
  // compares that same stored root with the right one.
  EXPECT_EQ(p.Verify(Bytes(32, 0)).Text(), "root hash doesn't match: invalid root");
  ASSERT_FALSE(p.Verify(tree.RootHash()));
  EXPECT_EQ(p.VerifyItem(B("zz"), B("v")).Text(), "leaf key not found in proof: invalid proof");
  EXPECT_EQ(p.VerifyAbsence(tree.Items()[3].first).Text(), "absence disproved via item #2");
  EXPECT_EQ(p.VerifyAbsence(tree.Items()[1].first).Text(), "absence disproved via first item #0");
  // k001 is below the first leaf, and the left path turns right somewhere to reach k002, so a
  // smaller key could exist.
  EXPECT_EQ(p.VerifyAbsence(GapKey(1)).Text(), "absence not proved by left path");
  // k006 isn't the tree's last leaf, so nothing is known about keys above it.
  EXPECT_EQ(p.VerifyAbsence(B("k999")).Text(), "absence not proved by right leaf");
  EXPECT_FALSE(p.VerifyAbsence(GapKey(2)));

  RangeProof one = tree.ProveKey(2);
  ASSERT_FALSE(one.Verify(tree.RootHash()));
  // k005 lies above the only leaf, k004, which isn't the last in the tree; the hint in the text
  // appears only for single-leaf proofs.
  EXPECT_EQ(one.VerifyAbsence(GapKey(3)).Text(), "absence not proved by right leaf (need another leaf?)");
  EXPECT_EQ(p.Keys().size(), 3u);
  EXPECT_EQ(RangeProofString(nullptr), "<nil-RangeProof>");
  EXPECT_NE(p.String().find("(rootVerified): true"), std::string::npos);
}

TEST(ProofOps, ArgumentsTypesAndAbsentProofs) {
  ValueOp v(B("k"), nullptr);
  EXPECT_EQ(v.Run({}).err.Text(), "value size is not 1");
  EXPECT_EQ(v.Run({B("a"), B("b")}).err.Text(), "value size is not 1");
  // The argument count is checked first, which is why the two calls above don't report the nil
  // proof.
  EXPECT_EQ(v.Run({B("a")}).err.Text(), "computing root hash: proof is nil: invalid proof");
  AbsenceOp a(B("k"), nullptr);
  EXPECT_EQ(a.Run({B("a")}).err.Text(), "expected 0 args, got 1");
  EXPECT_EQ(a.String(), "IAVLAbsenceOp{[107]}");

  crypto::merkle::ProofOp rec;
  rec.Type = "iavl:a";
  rec.Key = B("k");
  // Decodes to an operator without a proof. Run for absence, it gives one empty hash and no error,
  // while the value operator below refuses it.
  rec.Data = Bytes{0x00};
  auto decoded = AbsenceOpDecoder(rec);
  ASSERT_FALSE(decoded.err) << decoded.err;
  auto out = decoded.value->Run({});
  ASSERT_FALSE(out.err);
  EXPECT_EQ(out.value, std::vector<Bytes>{Bytes{}});
  // Refused for its Type alone: the same data decodes once the Type is changed.
  EXPECT_EQ(ValueOpDecoder(rec).err.Text(), "unexpected ProofOp.Type; got iavl:a, want iavl:v");
  rec.Type = "iavl:v";
  ASSERT_FALSE(ValueOpDecoder(rec).err);
  EXPECT_EQ(ValueOpDecoder(rec).value->Run({B("x")}).err.Text(), "computing root hash: proof is nil: invalid proof");
  rec.Type = "iavl:a";
  // No bytes at all is a decoding error, unlike the single zero byte above.
  rec.Data = Bytes{};
  EXPECT_EQ(AbsenceOpDecoder(rec).err.Text(),
            "decoding ProofOp.Data into IAVLAbsenceOp: UnmarshalBinaryLengthPrefixed cannot decode empty bytes");
}

// Proofs a dishonest node could send; each must be rejected.
TEST(ForgedProofs, BothSidesCannotAddLeaves) {
  const auto tree = MakeTree(4);
  RangeProof p = tree.ProveKey(3);  // goes right at every node
  ASSERT_FALSE(p.LeftPath.Nodes.back().Left.empty());
  const Bytes fake_key = B("k999"), fake_value = B("invented");
  ProofLeafNode fake{fake_key, Sha256(fake_value), 1};
  p.LeftPath.Nodes.back().Right = fake.Hash();  // ignored by the hash, yet pulls in a leaf
  // Two leaves now go with one inner path, and k999 sorts after k006, so the count and order
  // checks pass and the shape check has to refuse the proof.
  p.InnerNodes.push_back({});
  p.Leaves.push_back(fake);
  ValueOp op(fake_key, std::make_shared<RangeProof>(p));
  auto out = RoundTrip(op)->Run({fake_value});
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err.Is(ErrInvalidProof()));
  EXPECT_EQ(out.err.Text(),
            "computing root hash: root COMPUTEHASH call: inner node gives both Left and Right: invalid proof");

  RangeProof neither = tree.ProveKey(0);
  // The path to the first leaf turns left at each node and so carries only Rights; clearing one
  // leaves that node with neither side.
  neither.LeftPath.Nodes[0].Right.clear();
  EXPECT_EQ(neither.ComputeRootHashChecked().err.Text(),
            "root COMPUTEHASH call: inner node gives neither Left nor Right: invalid proof");
}

TEST(ForgedProofs, PresentKeyCannotBeShownAbsent) {
  // Three leaves split 1 | 2: the right subtree holds k002 and k004.
  const auto tree = MakeTree(3);
  const Bytes present = tree.Items()[1].first;
  RangeProof p = tree.ProveKey(0);
  p.Leaves.push_back(tree.Root()->right->right->Leaf());
  p.InnerNodes.push_back(tree.PathTo(tree.Root()->right.get(), 2));  // skips k002
  // Shows that the forged path hashes to exactly the Right expected, so comparing hashes can't
  // catch the skipped leaf. Only the leftmost rule can.
  ASSERT_EQ(p.InnerNodes[0].ComputeRootHash(p.Leaves[1].Hash()), p.LeftPath.Nodes[0].Right);
  // k002 falls between the two leaves given, k000 and k004, which would otherwise pass as an empty
  // gap.
  AbsenceOp op(present, std::make_shared<RangeProof>(p));
  auto out = RoundTrip(op)->Run({});
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.Text(),
            "computing root hash: root COMPUTEHASH call: inner path does not lead to the leftmost leaf: invalid proof");
}

TEST(ForgedProofs, DeepNestingIsBounded) {
  constexpr int kDepth = 100000;
  RangeProof p;
  // With a Right in each path, every run calls for another one.
  const ProofInnerNode step{1, 2, 1, {}, Bytes(32, 7)};
  p.LeftPath.Nodes.push_back(step);
  p.InnerNodes.assign(kDepth, PathToLeaf{{step}});
  // One more leaf than inner paths, 100001 against 100000; eight digits keep the keys ascending.
  for (int i = 0; i <= kDepth; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%08d", i);
    p.Leaves.push_back(ProofLeafNode{B(key), Bytes(32, 1), 1});
  }
  // Copied now because p is moved from in the next statement.
  const Bytes key = p.Leaves[0].Key;
  ValueOp op(key, std::make_shared<RangeProof>(std::move(p)));
  auto out = RoundTrip(op)->Run({B("v")});
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err.Is(ErrInvalidProof()));
  // Hashes are compared only on the way back up, so the depth limit is met before their mismatch.
  // The text is searched because each level adds a prefix.
  EXPECT_NE(out.err.Text().find("inner paths nest deeper than 128: invalid proof"), std::string::npos);
}

TEST(ForgedProofs, RandomBytesGiveErrors) {
  // A fixed seed makes each run use the same inputs.
  std::mt19937 rng(7);
  const auto tree = MakeTree(9);
  const Bytes good =
      ValueOp(tree.Items()[4].first, std::make_shared<RangeProof>(tree.ProveKey(4))).ProofOp().Data.value();
  for (int i = 0; i < 20000; ++i) {
    Bytes data = good;
    if (i % 2 == 0) {
      // The XOR value is 1 to 255, never 0, so the chosen byte does change.
      data[rng() % data.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      // Half of the altered inputs are also cut short, possibly to nothing.
      if (i % 4 == 0) data.resize(rng() % data.size());
    } else {
      data.resize(rng() % 64);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
    }
    for (const char* kind : {kProofOpIAVLValue, kProofOpIAVLAbsence}) {
      const bool value_op = std::string(kind) == kProofOpIAVLValue;
      crypto::merkle::ProofOp rec;
      rec.Type = kind;
      rec.Key = tree.Items()[4].first;
      rec.Data = data;
      auto op = value_op ? ValueOpDecoder(rec) : AbsenceOpDecoder(rec);
      // Refusing to decode is a valid outcome for mangled data.
      if (op.err) continue;
      // Mangled bytes may still form some self-consistent proof, but never
      // one of a false statement under the true root: a forged value, or the
      // absence of a present key.
      auto out = value_op ? op.value->Run({B("forged")}) : op.value->Run({});
      if (!out.err) {
        ASSERT_EQ(out.value.size(), 1u);
        EXPECT_NE(out.value[0], tree.RootHash()) << X(data);
      }
      // Run with the real value only to exercise the code; either result is accepted.
      if (value_op) (void)op.value->Run({tree.Items()[4].second});
    }
  }
}

}  // namespace
}  // namespace zyx::iavl
