/*
 * Exercises the proof runtime together with the "simple:v" operator on real trees built from small
 * maps. ProveInMap produces a root and an operator record, which the tests feed to a runtime from
 * SimpleRuntime. ChainTest stacks two such proofs, so that the output of one is the value proved
 * by the next. The remaining tests cover empty proofs, decoding errors and the operator's wire
 * form.
 */
#include <gtest/gtest.h>

#include "libs/crypto/merkle/bytes_test.h"
#include "libs/crypto/merkle/key_path.h"
#include "libs/crypto/merkle/proof_runtime.h"
#include "libs/crypto/merkle/simple_tree.h"
#include "libs/crypto/merkle/simple_value_op.h"
#include "libs/encoding/hex.h"

namespace zyx::crypto::merkle {
namespace {

using testing_support::B;
using testing_support::X;

// A "simple:v" operator proving `name` among the entries of a map.
struct MapProof {
  Bytes root;
  merkle::ProofOp op;
};

// Builds a tree over the whole map and returns its root with the proof for one entry. The name
// should be in the map: otherwise the position stays 0 and the proof belongs to the first entry.
MapProof ProveInMap(const std::map<std::string, Bytes>& table, const std::string& name) {
  std::vector<Bytes> leaves;
  size_t at = 0;
  // std::map iterates in key order, which fixes the leaf order and makes the root independent of
  // how the table was written.
  for (const auto& [k, v] : table) {
    if (k == name) at = leaves.size();
    // A leaf binds the key to the hash of the value, not to the value itself. The position is
    // taken before the push, so it equals the index of this leaf.
    leaves.push_back(KVPairBytes(B(k), Sha256(v)));
  }
  auto ps = SimpleProofsFromByteSlices(leaves);
  SimpleValueOp op(B(name), std::make_shared<SimpleProof>(ps.proofs[at]));
  return {ps.root_hash, op.ProofOp()};
}

ProofRuntime SimpleRuntime() {
  ProofRuntime rt = NewProofRuntime();
  rt.RegisterOpDecoder(kProofOpSimpleValue, SimpleValueOpDecoder);
  return rt;
}

// A two-level chain: the value of "k" under a store root, and that root under
// the name "store" in an outer map.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = ProveInMap({{"j", B("0")}, {"k", value_}, {"l", B("2")}}, "k");
    // The inner root serves as the value stored under "store", which links the two levels.
    outer_ = ProveInMap({{"other", B("x")}, {"store", inner_.root}}, "store");
    // The inner operator comes first because its output, the inner root, is the argument of the
    // outer one.
    proof_.Ops = {inner_.op, outer_.op};
  }
  errors::Error Verify(const Bytes& root, const std::string& path, std::vector<Bytes> args) {
    return rt_.Verify(&proof_, root, path, args);
  }
  ProofRuntime rt_ = SimpleRuntime();
  Bytes value_ = B("value of k");
  MapProof inner_, outer_;
  merkle::Proof proof_;
};

TEST_F(ChainTest, VerifiesAlongThePath) {
  EXPECT_FALSE(rt_.VerifyValue(&proof_, outer_.root, "/store/k", value_));
  // The same key written in hex must verify too, since only the decoded bytes are compared.
  EXPECT_FALSE(Verify(outer_.root, "/store/x:" + X(B("k")), {value_}));
}

TEST_F(ChainTest, Failures) {
  const std::string bad_root =
      "calculated root hash is invalid: expected [1 2] but got " + format::Sprintf("%v", outer_.root);
  struct Case {
    std::string name;
    Bytes root;
    std::string path;
    std::vector<Bytes> args;
    std::string err;
  };
  // The two leftover-key cases fix the order of the final checks: the root is compared before
  // unused keys are reported. An empty error text means only that the case must fail.
  const std::vector<Case> cases = {
      {"leftover key with the right root", outer_.root, "/extra/store/k", {value_}, "keypath not consumed all"},
      {"leftover key with a wrong root: root first", Bytes{1, 2}, "/extra/store/k", {value_}, bad_root},
      {"too few keys",
       outer_.root,
       "/k",
       {value_},
       "key path has insufficient # of parts: expected no more keys but got store"},
      {"key mismatch", outer_.root, "/store/q", {value_}, "key mismatch on operation #0: expected q but got k"},
      {"wrong value", outer_.root, "/store/k", {B("forged")}, ""},
      {"no value", outer_.root, "/store/k", {}, "expected 1 arg, got 0"},
      {"bad path", outer_.root, "store/k", {value_}, "key path string must start with a forward slash '/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = Verify(c.root, c.path, c.args);
    ASSERT_TRUE(err);
    if (!c.err.empty()) {
      EXPECT_EQ(err.Text(), c.err);
    }
  }
  auto err = Verify(outer_.root, "/store/k", {B("forged")});
  // Only the start of the message is compared, as the hashes follow it.
  EXPECT_EQ(err.Text().rfind("leaf hash mismatch: want ", 0), 0u) << err;
}

// Without operators the argument itself is compared with the root. Even when the two are equal,
// the path still holds a key that nothing consumed, and "/" counts as one empty key.
TEST(ProofRuntime, NoOperatorsNeverVerify) {
  ProofRuntime rt = SimpleRuntime();
  const Bytes root = B("root");
  merkle::Proof empty;
  for (const merkle::Proof* p :
       {static_cast<const merkle::Proof*>(nullptr), static_cast<const merkle::Proof*>(&empty)}) {
    EXPECT_EQ(rt.VerifyValue(p, root, "/k", root).Text(), "keypath not consumed all");
    EXPECT_EQ(rt.VerifyValue(p, root, "/", root).Text(), "keypath not consumed all");
    EXPECT_EQ(rt.VerifyValue(p, root, "/k", B("other")).Text(),
              "calculated root hash is invalid: expected [114 111 111 116] but got [111 116 104 101 114]");
    // An absence check passes no arguments, so nothing is left to compare and the root check fails
    // first.
    EXPECT_EQ(rt.VerifyAbsence(p, root, "/k").Text(),
              "calculated root hash is invalid: expected [114 111 111 116] but got []");
  }
}

TEST(ProofRuntime, DecodingFailures) {
  ProofRuntime rt = SimpleRuntime();
  merkle::Proof proof;
  // A decodable operator comes first, so the error must arise from the second record. All records
  // are decoded before the first one runs, which is why the empty root does not matter here.
  proof.Ops.push_back(ProveInMap({{"a", B("1")}}, "a").op);
  merkle::ProofOp unknown;
  unknown.Type = "foo";
  proof.Ops.push_back(unknown);
  EXPECT_EQ(rt.VerifyValue(&proof, Bytes{}, "/a", B("1")).Text(),
            "decoding proof: decoding a proof operator: unrecognized proof type foo");
  EXPECT_THROW(
      {
        try {
          rt.RegisterOpDecoder("simple:v", SimpleValueOpDecoder);
        } catch (const errors::Panic& e) {
          EXPECT_STREQ(e.what(), "already registered for type simple:v");
          throw;
        }
      },
      errors::Panic);
}

TEST(SimpleValueOp, WireFormAndRoundTrip) {
  SimpleProof sp;
  sp.Total = 2;
  sp.Index = 1;
  sp.LeafHash = Bytes{0xAA};
  sp.Aunts = {Bytes{0xBB}};
  SimpleValueOp op(B("k"), std::make_shared<SimpleProof>(sp));
  const merkle::ProofOp rec = op.ProofOp();
  EXPECT_EQ(rec.Type, "simple:v");
  EXPECT_EQ(*rec.Key, B("k"));
  // 0C is the length prefix, 12 bytes. Then 0A 0A opens the proof field with 10 bytes: 08 02 is
  // the total, 10 01 the index, 1A 01 AA the leaf hash and 22 01 BB the single aunt.
  EXPECT_EQ(X(*rec.Data), "0C0A0A080210011A01AA2201BB");
  EXPECT_EQ(op.String(), "SimpleValueOp{[107]}");

  auto back = SimpleValueOpDecoder(rec);
  ASSERT_FALSE(back.err) << back.err;
  EXPECT_EQ(back.value->GetKey(), B("k"));
  // The decoder returns the base pointer, so a cast is needed to reach the proof inside.
  auto* sv = dynamic_cast<SimpleValueOp*>(back.value.get());
  ASSERT_NE(sv, nullptr);
  ASSERT_TRUE(sv->Proof);
  EXPECT_EQ(sv->Proof->Aunts, sp.Aunts);
  EXPECT_EQ(sv->Proof->Total, 2);
}

TEST(SimpleValueOp, RunAndDecodeErrors) {
  auto mp = ProveInMap({{"a", B("1")}, {"b", B("2")}}, "b");
  auto op = SimpleValueOpDecoder(mp.op).value;
  auto out = op->Run({B("2")});
  ASSERT_FALSE(out.err);
  EXPECT_EQ(out.value, std::vector<Bytes>{mp.root});
  EXPECT_EQ(op->Run({}).err.Text(), "expected 1 arg, got 0");
  EXPECT_EQ(op->Run({B("2"), B("2")}).err.Text(), "expected 1 arg, got 2");

  merkle::ProofOp wrong = mp.op;
  wrong.Type = "iavl:v";
  EXPECT_EQ(SimpleValueOpDecoder(wrong).err.Text(), "unexpected ProofOp.Type; got iavl:v, want simple:v");
  merkle::ProofOp empty_data = mp.op;
  empty_data.Data = Bytes{};
  EXPECT_EQ(SimpleValueOpDecoder(empty_data).err.Text(),
            "decoding ProofOp.Data into SimpleValueOp: UnmarshalBinaryLengthPrefixed cannot decode empty bytes");

  // Data with an empty body decodes to an operator without a proof: running
  // it must fail, not dereference.
  merkle::ProofOp no_proof = mp.op;
  // The single zero byte is a valid length prefix announcing an empty body, unlike the wholly
  // empty data above, which lacks even the prefix.
  no_proof.Data = Bytes{0x00};
  auto np = SimpleValueOpDecoder(no_proof);
  ASSERT_FALSE(np.err) << np.err;
  EXPECT_TRUE(np.value->Run({B("2")}).err);
}

}  // namespace
}  // namespace zyx::crypto::merkle
