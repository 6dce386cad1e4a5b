/*
 * Computes the application hash over a list of substores and proves one substore's commit hash
 * against it. AppHash is the common core: CommitInfo::Hash, ComputeRootHash and Run all use it, so
 * they treat order and repeated names alike. ProofOp copies an op into the wire records and
 * encodes them, and MultiStoreProofOpDecoder reverses that. The substore name travels in the
 * record's Key, the list of stores in its Data.
 */
#include "framework/chain-app/store/rootmulti/multistore_proof.h"

#include <map>

#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"

namespace zyx::sdk::store::rootmulti {

namespace {

// The amino form of the records, field for field.
struct CommitIDWire {
  // The order of the ZYX_F entries sets the field numbers, here Version 1 and Hash 2; reordering
  // them would change the encoding.
  int64_t Version = 0;
  Bytes Hash{};
  ZYX_RECORD(CommitIDWire, "types.CommitID", ZYX_F(Version, "version"), ZYX_F(Hash, "hash"))
};
struct StoreCoreWire {
  CommitIDWire CommitID{};
  ZYX_RECORD(StoreCoreWire, "rootmulti.storeCore", ZYX_F(CommitID, "CommitID"))
};
struct StoreInfoWire {
  std::string Name{};
  StoreCoreWire Core{};
  ZYX_RECORD(StoreInfoWire, "rootmulti.storeInfo", ZYX_F(Name, "Name"), ZYX_F(Core, "Core"))
};
struct MultiStoreProofWire {
  std::vector<StoreInfoWire> StoreInfos{};
  ZYX_RECORD(MultiStoreProofWire, "rootmulti.MultiStoreProof", ZYX_F(StoreInfos, "store_infos"))
};
struct OpWire {
  // Null stands for an op without a proof; ProofOp leaves it null and the decoder tests for it.
  std::shared_ptr<MultiStoreProofWire> Proof{};
  ZYX_RECORD(OpWire, "rootmulti.MultiStoreProofOp", ZYX_F(Proof, "proof"))
};

Bytes AppHash(const std::vector<StoreInfo>& infos) {
  std::map<std::string, Bytes> table;
  // Assignment lets a later entry replace an earlier one of the same name, and the map sorts by
  // name, so list order has no effect.
  for (const auto& si : infos) table[si.Name] = si.Hash();
  return crypto::merkle::SimpleHashFromMap(table);
}

}  // namespace

const amino::Codec& Cdc() {
  // Created once, on first use, and never freed, so the reference stays valid even during static
  // destruction.
  static const amino::Codec* const cdc = new amino::Codec();
  return *cdc;
}

Bytes StoreInfo::Hash() const { return crypto::merkle::Sha256(Core.CommitID.Hash); }

Bytes CommitInfo::Hash() const { return AppHash(StoreInfos); }

Bytes MultiStoreProof::ComputeRootHash() const { return AppHash(StoreInfos); }

crypto::merkle::ProofOp MultiStoreProofOp::ProofOp() const {
  OpWire w;
  if (proof_) {
    w.Proof = std::make_shared<MultiStoreProofWire>();
    for (const auto& si : proof_->StoreInfos) {
      w.Proof->StoreInfos.push_back(
          StoreInfoWire{si.Name, StoreCoreWire{CommitIDWire{si.Core.CommitID.Version, si.Core.CommitID.Hash}}});
    }
  }
  auto bz = Cdc().MarshalBinaryLengthPrefixed(w);
  // ProofOp has no error result, so a failed encoding is thrown.
  if (bz.err) throw errors::Panic(bz.err);
  crypto::merkle::ProofOp rec;
  rec.Type = kProofOpMultiStore;
  rec.Key = key_;
  rec.Data = std::move(bz.value);
  return rec;
}

errors::Result<std::vector<Bytes>> MultiStoreProofOp::Run(const std::vector<Bytes>& args) {
  if (args.size() != 1) return errors::Error::New("value size is not 1");
  const std::vector<StoreInfo> none;
  // A missing proof counts as an empty list and so ends in the "not found" error below.
  const auto& infos = proof_ ? proof_->StoreInfos : none;
  const Bytes root = AppHash(infos);
  // The last entry with the name decides, as it does in the hash.
  const StoreInfo* found = nullptr;
  for (const auto& si : infos) {
    // The sizes are compared first to keep std::equal within both buffers. There is no break, so a
    // later match overrides an earlier one.
    if (si.Name.size() == key_.size() && std::equal(key_.begin(), key_.end(), si.Name.begin())) found = &si;
  }
  if (found == nullptr) return format::Errorf("key %v not found in multistore proof", key_);
  // The argument is compared with the raw commit hash, not with StoreInfo::Hash.
  if (args[0] != found->Core.CommitID.Hash) {
    return format::Errorf("hash mismatch for substore %v: %X vs %X", found->Name, found->Core.CommitID.Hash, args[0]);
  }
  // This root comes from the proof's own list; comparing it with the expected application hash is
  // left to the caller.
  return std::vector<Bytes>{root};
}

std::string MultiStoreProofOp::String() const { return format::Sprintf("MultiStoreProofOp{%v}", key_); }

errors::Result<crypto::merkle::ProofOperatorPtr> MultiStoreProofOpDecoder(const crypto::merkle::ProofOp& rec) {
  if (rec.Type != kProofOpMultiStore) {
    return format::Errorf("unexpected ProofOp.Type; got %v, want %v", rec.Type, std::string(kProofOpMultiStore));
  }
  OpWire w;
  const Bytes empty;
  // Absent Data is decoded as empty bytes, so it ends in a decoding error instead of reading an
  // empty optional.
  if (auto err = Cdc().UnmarshalBinaryLengthPrefixed(rec.Data ? *rec.Data : empty, &w)) {
    return errors::WrapPrefix("decoding ProofOp.Data into MultiStoreProofOp", err);
  }
  auto op = std::make_shared<MultiStoreProofOp>();
  op->key_ = rec.Key ? *rec.Key : Bytes{};
  if (w.Proof) {
    op->proof_ = std::make_shared<MultiStoreProof>();
    for (auto& si : w.Proof->StoreInfos) {
      op->proof_->StoreInfos.push_back(
          StoreInfo{si.Name, StoreCore{types::CommitID{si.Core.CommitID.Version, si.Core.CommitID.Hash}}});
    }
  }
  return crypto::merkle::ProofOperatorPtr(op);
}

}  // namespace zyx::sdk::store::rootmulti
