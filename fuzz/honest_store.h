// The application the proof fuzz program verifies against, and the honest
// proofs its node would give: three substores, "bank" an IAVL tree of eight
// keys a001, a003, .., a015 (values "balance 0" ..), the others opaque roots.
// Shared by the fuzz program (the known root and the truth) and the seed
// generator (the honest proofs it starts from).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-iavl/proof_ops.h"
#include "framework/chain-iavl/testtree/tree.h"
#include "libs/crypto/merkle/key_path.h"
#include "libs/crypto/merkle/proof_records.h"

namespace zyx::fuzz {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The key of number k ("a%03d"); odd numbers below 16 are in the bank.
inline Bytes StoreKey(int k) {
  char key[8];
  std::snprintf(key, sizeof key, "a%03d", k % 1000);
  return B(key);
}

struct HonestStore {
  iavl::testtree::Tree bank;
  std::vector<sdk::store::rootmulti::StoreInfo> infos;
  Bytes app_hash;

  HonestStore() : bank(Items()) {
    namespace rm = sdk::store::rootmulti;
    infos = {rm::StoreInfo{"acc", rm::StoreCore{{1, Bytes(32, 1)}}},
             rm::StoreInfo{"bank", rm::StoreCore{{1, bank.RootHash()}}},
             rm::StoreInfo{"staking", rm::StoreCore{{1, Bytes(32, 3)}}}};
    app_hash = rm::CommitInfo{1, infos}.Hash();
  }

  // The stored value of key, or nothing.
  const Bytes* Find(const Bytes& key) const {
    for (const auto& [k, v] : bank.Items()) {
      if (k == key) return &v;
    }
    return nullptr;
  }

  // The proof a node gives for the bank's key at position i, or for a key
  // it does not hold, up to the application hash.
  crypto::merkle::Proof ValueProof(int64_t i) const {
    const Bytes& key = bank.Items()[static_cast<size_t>(i)].first;
    return WithStore(iavl::ValueOp(key, std::make_shared<iavl::RangeProof>(bank.ProveKey(i))));
  }
  crypto::merkle::Proof AbsenceProof(const Bytes& key) const {
    return WithStore(iavl::AbsenceOp(key, std::make_shared<iavl::RangeProof>(bank.ProveAbsent(key))));
  }

 private:
  static std::vector<std::pair<Bytes, Bytes>> Items() {
    std::vector<std::pair<Bytes, Bytes>> items;
    for (int i = 0; i < 8; ++i) items.emplace_back(StoreKey(2 * i + 1), B("balance " + std::to_string(i)));
    return items;
  }
  crypto::merkle::Proof WithStore(const crypto::merkle::ProofOperator& op) const {
    namespace rm = sdk::store::rootmulti;
    crypto::merkle::Proof p;
    p.Ops.push_back(op.ProofOp());
    p.Ops.push_back(
        rm::MultiStoreProofOp(B("bank"), std::make_shared<rm::MultiStoreProof>(rm::MultiStoreProof{infos})).ProofOp());
    return p;
  }
};

// The proof fuzz program's input: a selector byte (bits 0-4 the key number,
// bit 5 the "acc" store in place of "bank", bit 6 hex in place of URL key
// encoding), a length byte and the value, then the proof's protobuf bytes.
inline uint8_t ProofSelector(int key, bool acc, bool hex) {
  return static_cast<uint8_t>((key & 31) | (acc ? 32 : 0) | (hex ? 64 : 0));
}

}  // namespace zyx::fuzz
