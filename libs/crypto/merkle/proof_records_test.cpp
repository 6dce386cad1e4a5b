/*
 * Pins the binary and JSON forms of the proof records byte for byte, along with the error texts
 * for malformed input.
 */
#include "libs/crypto/merkle/proof_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyx::crypto::merkle {
namespace {

using RawBytes = std::vector<uint8_t>;

TEST(ProofRecordsTest, BinaryForm) {
  const Proof two_empty{{ProofOp{}, ProofOp{}}};
  // Each empty operator still costs two bytes, a field tag and a zero length, so the count of
  // operators survives encoding.
  EXPECT_EQ(two_empty.Size(), 4);
  EXPECT_EQ(two_empty.Marshal().value, (RawBytes{0x0A, 0x00, 0x0A, 0x00}));
  const ProofOp op{"iavl:v", RawBytes{'k'}, RawBytes{1, 2}};
  // A tag is the field number times 8 plus the wire type, here 2 for length-prefixed data: 0x0A,
  // 0x12 and 0x1A are fields 1, 2 and 3, each followed by its length.
  const RawBytes op_bytes{0x0A, 0x06, 'i', 'a', 'v', 'l', ':', 'v', 0x12, 0x01, 'k', 0x1A, 0x02, 1, 2};
  EXPECT_EQ(op.Marshal().value, op_bytes);

  // Operators accumulate; an operator's own error comes back unchanged.
  Proof p;
  RawBytes in{0x0A, static_cast<uint8_t>(op_bytes.size())};
  for (uint8_t b : op_bytes) in.push_back(b);
  in.push_back(0x0A);
  in.push_back(0x00);
  ASSERT_FALSE(p.Unmarshal(in));
  ASSERT_EQ(p.Ops.size(), 2u);
  EXPECT_TRUE(p.Ops[0].Equal(op));
  EXPECT_TRUE(p.Equal(Proof{{op, ProofOp{}}}));
  EXPECT_FALSE(p.Equal(Proof{{ProofOp{}, op}}));

  Proof bad;
  EXPECT_EQ(bad.Unmarshal(RawBytes{0x0A, 0x01, 0x00}).Text(), "proto: ProofOp: illegal tag 0 (wire type 0)");
  // 0x0C is field 1 with wire type 4, an end-group mark that no group opened.
  EXPECT_EQ(bad.Unmarshal(RawBytes{0x0C}).Text(), "proto: Proof: wiretype end group for non-group");
  EXPECT_EQ(bad.Unmarshal(RawBytes{0x08, 0x00}).Text(), "proto: wrong wireType = 0 for field Ops");
  ProofOp bad_op;
  // 0x18 is field 3 with wire type 0, a varint where bytes are expected.
  EXPECT_EQ(bad_op.Unmarshal(RawBytes{0x18, 0x00}).Text(), "proto: wrong wireType = 0 for field Data");
  // Ten bytes with the continuation bit set run past the 64 bits a varint may hold.
  EXPECT_TRUE(bad_op.Unmarshal(RawBytes(10, 0xFF)).Is(ErrIntOverflowMerkle()));
}

TEST(ProofRecordsTest, JsonForm) {
  EXPECT_EQ(*Proof{}.MarshalJSON(), R"({"ops":[]})");
  // An unset payload is written as null, while the key's single byte appears as base64.
  const Proof one{{ProofOp{"simple:v", RawBytes{'k'}, std::nullopt}}};
  EXPECT_EQ(*one.MarshalJSON(), R"({"ops":[{"type":"simple:v","key":"aw==","data":null}]})");
  Proof p;
  ASSERT_FALSE(p.UnmarshalJSON(R"({"ops":[{"type":"multistore","data":"AQI="},{}]})"));
  ASSERT_EQ(p.Ops.size(), 2u);
  EXPECT_EQ(p.Ops[0].Type, "multistore");
  EXPECT_EQ(p.Ops[0].Data, (RawBytes{1, 2}));
  ProofOp fresh;
  EXPECT_EQ(fresh.UnmarshalJSON(R"({"kind":"x"})").Text(), R"(unknown field "kind" in libs.crypto.merkle.ProofOp)");
}

}  // namespace
}  // namespace zyx::crypto::merkle
