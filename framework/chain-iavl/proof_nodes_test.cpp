/*
 * Rebuilds the hash preimages byte by byte and compares their SHA-256 with what the nodes return,
 * so the encoding is checked independently of the code that writes it. The path tests then cover
 * folding to a root, the side checks and the index, and the last test pins the printed text.
 */
#include <gtest/gtest.h>

#include "framework/chain-iavl/proof_nodes.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/hex.h"

namespace zyx::iavl {
namespace {

using crypto::merkle::Sha256;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ProofNodes, HashPreimages) {
  const Bytes H(32, 0x11), L(32, 0x22), R(32, 0x33), c(32, 0x44);
  ProofLeafNode leaf{Bytes{0x6B}, H, 5};
  // Zigzag doubles non-negative numbers: height 0 is 00, size 1 is 02, version 5 is 0A. Then come
  // length 01 with the key byte 6B, and length 20 (32 in hex) before the value hash.
  EXPECT_EQ(leaf.Hash(), Sha256(Cat({{0x00, 0x02, 0x0A, 0x01, 0x6B, 0x20}, H})));

  ProofInnerNode left_given{1, 2, 5, L, {}};
  // Height 1 and size 2 become 02 and 04; the given Left precedes the child.
  EXPECT_EQ(left_given.Hash(c), Sha256(Cat({{0x02, 0x04, 0x0A, 0x20}, L, {0x20}, c})));
  ProofInnerNode right_given{1, 2, 5, {}, R};
  // With Right given, the child moves to the front.
  EXPECT_EQ(right_given.Hash(c), Sha256(Cat({{0x02, 0x04, 0x0A, 0x20}, c, {0x20}, R})));
  // Both sides: Left and the child, Right ignored; neither: an empty right.
  ProofInnerNode both{1, 2, 5, L, R};
  EXPECT_EQ(both.Hash(c), left_given.Hash(c));
  ProofInnerNode neither{1, 2, 5, {}, {}};
  EXPECT_EQ(neither.Hash(c), Sha256(Cat({{0x02, 0x04, 0x0A, 0x20}, c, {0x00}})));
  // Zigzag maps -1 to 1, so the height still takes a single byte.
  ProofInnerNode negative{-1, 2, 5, L, {}};
  EXPECT_EQ(negative.Hash(c), Sha256(Cat({{0x01, 0x04, 0x0A, 0x20}, L, {0x20}, c})));
}

TEST(ProofNodes, Paths) {
  PathToLeaf empty;
  const Bytes lh(32, 9);
  // With no inner nodes the leaf hash passes through unchanged.
  EXPECT_EQ(empty.ComputeRootHash(lh), lh);
  EXPECT_TRUE(empty.IsLeftmost());
  EXPECT_TRUE(empty.IsRightmost());
  EXPECT_EQ(empty.Index(), 0);
  EXPECT_EQ(empty.String(), "empty-PathToLeaf");

  const Bytes h(32, 1);
  // The path goes right, left, right. Three leaves lie left of the first turn (7 - 4) and one left
  // of the last (2 - 1), which gives index 4.
  PathToLeaf rlr{{{3, 7, 1, h, {}}, {2, 4, 1, {}, h}, {1, 2, 1, h, {}}}};
  EXPECT_EQ(rlr.Index(), 4);
  EXPECT_FALSE(rlr.IsLeftmost());
  EXPECT_FALSE(rlr.IsRightmost());
  // The innermost call uses the last node, the leaf's parent.
  EXPECT_EQ(rlr.ComputeRootHash(lh), rlr.Nodes[0].Hash(rlr.Nodes[1].Hash(rlr.Nodes[2].Hash(lh))));
  PathToLeaf both{{{1, 2, 1, h, h}}};
  EXPECT_EQ(both.Index(), -1);
  // Sizes from outside may be anything: no overflow.
  PathToLeaf wild{{{1, INT64_MIN, 1, h, {}}, {1, INT64_MAX, 1, h, {}}}};
  (void)wild.Index();
}

TEST(ProofNodes, TextForms) {
  ProofInnerNode n{1, 2, 3, Bytes{0xAB}, {}};
  EXPECT_EQ(n.String(), "proofInnerNode{\n  Height:  1\n  Size:    2\n  Version: 3\n  Left:    AB\n  Right:   \n}");
  ProofLeafNode leaf{Bytes{0x0A, 0xFF}, Bytes{0x01}, 4};
  EXPECT_EQ(leaf.StringIndented("-"), "proofLeafNode{\n-  Key:       0AFF\n-  ValueHash: 01\n-  Version:   4\n-}");
  PathToLeaf p;
  // Twenty-five nodes exceed the print limit of 20, so the text must end after entry 19 with the
  // total.
  p.Nodes.assign(25, n);
  const std::string text = p.String();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("PathToLeaf{\n  0:proofInnerNode{\n    Height:  1\n", 0), 0u);
  EXPECT_NE(text.find("\n  19:proofInnerNode{"), std::string::npos);
  EXPECT_EQ(text.find("20:proofInnerNode"), std::string::npos);
  const std::string tail = "  }\n  ... (25 total)\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zyx::iavl
