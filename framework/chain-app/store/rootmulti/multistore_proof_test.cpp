/*
 * Checks the application hash, the "multistore" operator and complete proofs that lead from an
 * IAVL leaf to that hash. The first tests fix the hashing rules, error texts and wire bytes. App
 * then models an application with three substores; its StoreProof joins an IAVL operator with a
 * multistore operator and passes the pair through the proof encoding. The StoreProofs tests verify
 * such proofs with the default runtime: present and absent keys, an empty store, damaged bytes and
 * concurrent use.
 */
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-app/store/rootmulti/proof_runtime.h"
#include "framework/chain-iavl/proof_ops.h"
#include "framework/chain-iavl/testtree/tree.h"
#include "libs/crypto/merkle/key_path.h"
#include "libs/crypto/merkle/simple_tree.h"
#include "libs/crypto/merkle/simple_value_op.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::store::rootmulti {
namespace {

using crypto::merkle::Sha256;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string X(const Bytes& b) { return encoding::HexEncodeUpper(b); }

// The default version is arbitrary, since versions do not enter the hash.
StoreInfo Info(const std::string& name, Bytes hash, int64_t version = 3) {
  return StoreInfo{name, StoreCore{types::CommitID{version, std::move(hash)}}};
}

// The path runs from the root down, so the store comes before the key, the reverse of the operator
// order in a proof. Store "bank" and key "k" give "/bank/k".
std::string KeyPathOf(const std::string& store, const Bytes& key) {
  return crypto::merkle::KeyPath()
      .AppendKey(B(store), crypto::merkle::KeyEncoding::kURL)
      .AppendKey(key, crypto::merkle::KeyEncoding::kURL)
      .String();
}

TEST(CommitInfo, HashRules) {
  const Bytes h1(32, 1), h2(32, 2);
  CommitInfo a{5, {Info("acc", h1), Info("staking", h2)}};
  CommitInfo b{9, {Info("staking", h2, 1), Info("acc", h1, 7)}};
  EXPECT_EQ(a.Hash(), b.Hash());  // neither order nor version counts
  // The leaf of a substore: its name, 0x20 and SHA-256(SHA-256(commit hash)).
  const Bytes leaf_acc = crypto::merkle::KVPairBytes(B("acc"), Sha256(Sha256(h1)));
  const Bytes leaf_st = crypto::merkle::KVPairBytes(B("staking"), Sha256(Sha256(h2)));
  // The leaves are given in name order, "acc" before "staking", because the map behind the hash
  // sorts by name.
  EXPECT_EQ(a.Hash(), crypto::merkle::SimpleHashFromByteSlices({leaf_acc, leaf_st}));
  EXPECT_TRUE(CommitInfo{}.Hash().empty());
  // A later entry with one name replaces the earlier.
  CommitInfo dup{1, {Info("acc", Bytes(32, 9)), Info("staking", h2), Info("acc", h1)}};
  // The first "acc" entry, with its hash of nines, leaves no trace in the result.
  EXPECT_EQ(dup.Hash(), a.Hash());
  EXPECT_EQ(MultiStoreProof{dup.StoreInfos}.ComputeRootHash(), a.Hash());
}

TEST(MultiStoreProofOp, Run) {
  // The hash early belongs to the first of two "acc" entries, which the later one with h1
  // replaces.
  const Bytes h1(32, 1), h2(32, 2), early(32, 9);
  auto proof =
      std::make_shared<MultiStoreProof>(MultiStoreProof{{Info("acc", early), Info("staking", h2), Info("acc", h1)}});
  const Bytes app = proof->ComputeRootHash();
  MultiStoreProofOp acc(B("acc"), proof);
  auto out = acc.Run({h1});
  ASSERT_FALSE(out.err) << out.err;
  EXPECT_EQ(out.value, std::vector<Bytes>{app});
  // The message names the deciding entry's hash first and the given argument second.
  EXPECT_EQ(acc.Run({early}).err.Text(), "hash mismatch for substore acc: " + X(h1) + " vs " + X(early));
  EXPECT_EQ(acc.Run({}).err.Text(), "value size is not 1");
  EXPECT_EQ(acc.Run({h1, h1}).err.Text(), "value size is not 1");
  // The key is printed as decimal byte values: "bank" is 98 97 110 107.
  EXPECT_EQ(
      MultiStoreProofOp(B("bank"), proof).Run({h1}).err.Text(), "key [98 97 110 107] not found in multistore proof");
  // A null proof gives the same error as a list without the name.
  EXPECT_EQ(
      MultiStoreProofOp(B("bank"), nullptr).Run({h1}).err.Text(), "key [98 97 110 107] not found in multistore proof");
  EXPECT_EQ(acc.String(), "MultiStoreProofOp{[97 99 99]}");
}

TEST(MultiStoreProofOp, WireForm) {
  auto proof = std::make_shared<MultiStoreProof>(MultiStoreProof{{Info("a", Bytes{0xAB}, 2)}});
  MultiStoreProofOp op(B("a"), proof);
  const auto rec = op.ProofOp();
  EXPECT_EQ(rec.Type, "multistore");
  // op{1: proof{1: info{1: "a", 2: core{1: commitid{1: 2, 2: AB}}}}}
  EXPECT_EQ(X(*rec.Data),
            "100A0E0A0C0A01611207"
            "0A05"
            "0802"
            "1201AB");
  auto back = MultiStoreProofOpDecoder(rec);
  ASSERT_FALSE(back.err) << back.err;
  // The decoder returns the general operator pointer, so a cast is needed to reach Proof.
  auto* m = dynamic_cast<MultiStoreProofOp*>(back.value.get());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->Proof());
  ASSERT_EQ(m->Proof()->StoreInfos.size(), 1u);
  EXPECT_EQ(m->Proof()->StoreInfos[0].Core.CommitID.Hash, Bytes{0xAB});
  EXPECT_EQ(m->Proof()->StoreInfos[0].Core.CommitID.Version, 2);

  crypto::merkle::ProofOp wrong = rec;
  wrong.Type = "iavl:v";
  EXPECT_EQ(MultiStoreProofOpDecoder(wrong).err.Text(), "unexpected ProofOp.Type; got iavl:v, want multistore");
  // Starts again from the good record, so that empty Data is the only thing wrong with it.
  wrong = rec;
  wrong.Data = Bytes{};
  EXPECT_EQ(MultiStoreProofOpDecoder(wrong).err.Text(),
            "decoding ProofOp.Data into MultiStoreProofOp: UnmarshalBinaryLengthPrefixed cannot decode empty bytes");
}

TEST(DefaultProofRuntime, Registrations) {
  auto rt = DefaultProofRuntime();
  for (const char* kind : {"simple:v", "iavl:v", "iavl:a", "multistore"}) {
    crypto::merkle::ProofOp rec;
    rec.Type = kind;
    // A length prefix of zero with no fields behind it decodes as a record of defaults. Empty Data
    // would not do: WireForm shows "multistore" refusing it.
    rec.Data = Bytes{0x00};
    auto op = rt.Decode(rec);
    EXPECT_FALSE(op.err) << kind << ": " << op.err;
    try {
      // A second registration must panic, which shows that the runtime already had a decoder for
      // this type.
      rt.RegisterOpDecoder(kind, crypto::merkle::SimpleValueOpDecoder);
      ADD_FAILURE() << "second registration of " << kind;
    } catch (const errors::Panic& p) {
      EXPECT_EQ(std::string(p.what()), std::string("already registered for type ") + kind);
    }
  }
  crypto::merkle::ProofOp unknown;
  unknown.Type = "nope";
  EXPECT_EQ(rt.Decode(unknown).err.Text(), "unrecognized proof type nope");
  // The path has to match as a whole; a trailing slash is enough to make the answer false.
  EXPECT_TRUE(RequireProof("/key"));
  EXPECT_FALSE(RequireProof("/subspace"));
  EXPECT_FALSE(RequireProof("/key/"));
}

// An application of three substores; "bank" is an IAVL tree of n leaves.
struct App {
  iavl::testtree::Tree bank;
  std::vector<StoreInfo> infos;
  Bytes app_hash;

  explicit App(iavl::testtree::Tree t) : bank(std::move(t)) {
    // The tree's root serves as the commit hash of "bank". This links the two operators: what the
    // IAVL one computes is what the multistore one expects.
    infos = {Info("acc", Bytes(32, 1)), Info("bank", bank.RootHash()), Info("staking", Bytes(32, 3))};
    app_hash = CommitInfo{1, infos}.Hash();
  }
  crypto::merkle::Proof StoreProof(const crypto::merkle::ProofOperator& iavl_op) const {
    crypto::merkle::Proof p;
    // Operators run from leaf to root, each taking the previous one's output, so the IAVL operator
    // has to come first.
    p.Ops.push_back(iavl_op.ProofOp());
    p.Ops.push_back(MultiStoreProofOp(B("bank"), std::make_shared<MultiStoreProof>(MultiStoreProof{infos})).ProofOp());
    // As it arrives: through the record's own encoding.
    crypto::merkle::Proof back;
    EXPECT_FALSE(back.Unmarshal(p.Marshal().value));
    return back;
  }
};

// Keys get odd numbers, which leaves an even one free below, between and above them: n = 3 gives
// a001, a003 and a005, with a000, a002, a004 and a006 absent. Padding to three digits makes byte
// order follow numeric order, which holds up to the largest number used here, 128 for n = 64.
iavl::testtree::Tree BankTree(int n) {
  std::vector<std::pair<Bytes, Bytes>> items;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "a%03d", 2 * i + 1);
    items.emplace_back(B(key), B("balance " + std::to_string(i)));
  }
  return iavl::testtree::Tree(std::move(items));
}

TEST(StoreProofs, EveryKeyAndGapAgainstTheAppHash) {
  const auto rt = DefaultProofRuntime();
  // Running through every size from a single leaf to 64 covers both full and uneven trees.
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const App app(BankTree(n));
    for (int i = 0; i < n; ++i) {
      const auto& [key, value] = app.bank.Items()[static_cast<size_t>(i)];
      const auto proof = app.StoreProof(iavl::ValueOp(key, std::make_shared<iavl::RangeProof>(app.bank.ProveKey(i))));
      // VerifyValue returns an error, so false means the proof was accepted.
      ASSERT_FALSE(rt.VerifyValue(&proof, app.app_hash, KeyPathOf("bank", key), value)) << i;
      EXPECT_TRUE(rt.VerifyValue(&proof, app.app_hash, KeyPathOf("bank", key), B("forged")));
      // The value is right but the path names another store, which does not match the multistore
      // operator's key.
      EXPECT_TRUE(rt.VerifyValue(&proof, app.app_hash, KeyPathOf("acc", key), value));
    }
    for (int g = 0; g <= n; ++g) {  // below every key, every gap, above every key
      char key[16];
      std::snprintf(key, sizeof key, "a%03d", 2 * g);
      const auto proof =
          app.StoreProof(iavl::AbsenceOp(B(key), std::make_shared<iavl::RangeProof>(app.bank.ProveAbsent(B(key)))));
      ASSERT_FALSE(rt.VerifyAbsence(&proof, app.app_hash, KeyPathOf("bank", B(key)))) << key;
    }
  }
}

TEST(StoreProofs, EmptyStore) {
  const auto rt = DefaultProofRuntime();
  std::vector<StoreInfo> infos = {Info("acc", Bytes(32, 1)), Info("bank", Bytes{})};
  const Bytes app_hash = CommitInfo{1, infos}.Hash();
  crypto::merkle::Proof p;
  // The null range proof stands for a tree without keys. Its computed root is empty and so matches
  // the empty commit hash listed for "bank".
  p.Ops.push_back(iavl::AbsenceOp(B("k"), nullptr).ProofOp());
  p.Ops.push_back(MultiStoreProofOp(B("bank"), std::make_shared<MultiStoreProof>(MultiStoreProof{infos})).ProofOp());
  EXPECT_FALSE(rt.VerifyAbsence(&p, app_hash, "/bank/k"));
  // Only an empty store's commit hash accepts the proof-less absence.
  p.Ops[1] = MultiStoreProofOp(B("acc"), std::make_shared<MultiStoreProof>(MultiStoreProof{infos})).ProofOp();
  // Nothing follows "vs " because the root handed to the multistore operator is empty.
  EXPECT_EQ(
      rt.VerifyAbsence(&p, app_hash, "/acc/k").Text(), "hash mismatch for substore acc: " + X(Bytes(32, 1)) + " vs ");
}

TEST(StoreProofs, RandomProofBytesGiveErrors) {
  const auto rt = DefaultProofRuntime();
  const App app(BankTree(12));
  const auto& [key, value] = app.bank.Items()[5];
  const auto good = app.StoreProof(iavl::ValueOp(key, std::make_shared<iavl::RangeProof>(app.bank.ProveKey(5))));
  const Bytes wire = good.Marshal().value;
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    Bytes bz = wire;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // A byte may be hit twice or receive its old value, so some rounds leave the encoding
    // unchanged.
    for (int f = 0; f < flips; ++f) bz[rng() % bz.size()] = static_cast<uint8_t>(rng());
    // Every third round also cuts the bytes short, to any length from zero to one below the full
    // size.
    if (i % 3 == 0) bz.resize(rng() % bz.size());
    crypto::merkle::Proof p;
    // Bytes that do not decode leave nothing to verify. For the rest, the two calls with ignored
    // results only have to return, since a proof that escaped real damage may still verify.
    if (p.Unmarshal(bz)) continue;
    // Whatever decodes, a forged value never verifies.
    EXPECT_TRUE(rt.VerifyValue(&p, app.app_hash, KeyPathOf("bank", key), B("forged")));
    (void)rt.VerifyValue(&p, app.app_hash, KeyPathOf("bank", key), value);
    (void)rt.VerifyAbsence(&p, app.app_hash, KeyPathOf("bank", key));
  }
}

// All threads share one constant runtime, one App and one list of proofs, and only read them.
TEST(StoreProofs, OneRuntimeServesConcurrentVerifications) {
  const auto rt = DefaultProofRuntime();
  const App app(BankTree(16));
  std::vector<crypto::merkle::Proof> proofs;
  for (int i = 0; i < 16; ++i) {
    proofs.push_back(app.StoreProof(iavl::ValueOp(
        app.bank.Items()[static_cast<size_t>(i)].first, std::make_shared<iavl::RangeProof>(app.bank.ProveKey(i)))));
  }
  // Each thread counts in its own slot, so the counters need no lock.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 16; ++i) {
          const auto& [key, value] = app.bank.Items()[static_cast<size_t>(i)];
          // True means an error came back, which counts as a failure since all these proofs are
          // good.
          if (rt.VerifyValue(&proofs[static_cast<size_t>(i)], app.app_hash, KeyPathOf("bank", key), value)) {
            ++failures[static_cast<size_t>(t)];
          }
        }
      }
    });
  }
  // Joining first makes every thread's count visible to the comparison below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zyx::sdk::store::rootmulti
