/*
 * Hashes transactions, finds them by bytes or by hash, and makes and checks inclusion proofs. The
 * merkle leaves are built from the transactions' hashes, not their raw bytes, and both Txs::Hash
 * and Txs::Proof start from Hashes(), so their roots agree. TxProof::Validate works the leaf out
 * of Data in the same way.
 */
#include "core/consensus/vestragraph/types/tx.h"

#include <algorithm>

#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::types {

namespace merkle = crypto::merkle;

std::vector<uint8_t> Tx::Hash() const { return merkle::Sha256(bytes); }

std::string Tx::String() const { return format::Sprintf("Tx{%X}", bytes); }

std::vector<std::vector<uint8_t>> Txs::Hashes() const {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(items.size());
  for (const auto& tx : items) out.push_back(tx.Hash());
  return out;
}

std::vector<uint8_t> Txs::Hash() const { return merkle::SimpleHashFromByteSlices(Hashes()); }

std::vector<std::vector<uint8_t>> Txs::Body() const {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(items.size());
  for (const auto& tx : items) out.push_back(tx.bytes);
  return out;
}

int64_t Txs::Index(const Tx& tx) const {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].bytes == tx.bytes) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t Txs::IndexByHash(std::span<const uint8_t> hash) const {
  // A shortened hash matches nothing, and returning here saves the loop, which hashes the
  // transactions afresh at each lookup.
  if (hash.size() != 32) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto h = items[i].Hash();
    if (std::equal(h.begin(), h.end(), hash.begin(), hash.end())) return static_cast<int64_t>(i);
  }
  return -1;
}

TxProof Txs::Proof(int64_t i) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (i < 0 || static_cast<size_t>(i) >= items.size()) {
    throw errors::Panic(format::Sprintf("transaction index %d out of range [0, %d)", i, items.size()));
  }
  // Proofs for all positions are built and one is kept, so calling this for each transaction
  // repeats the whole work.
  auto proofs = merkle::SimpleProofsFromByteSlices(Hashes());
  TxProof p;
  p.RootHash = HexBytes(proofs.root_hash);
  p.Data = items[static_cast<size_t>(i)];
  p.Proof = std::move(proofs.proofs[static_cast<size_t>(i)]);
  return p;
}

std::vector<uint8_t> TxProof::Leaf() const { return Data.Hash(); }

errors::Error TxProof::Validate(std::span<const uint8_t> data_hash) const {
  const auto& root = RootHash.Bytes();
  if (!std::equal(root.begin(), root.end(), data_hash.begin(), data_hash.end())) {
    return errors::Error::New("proof matches different data hash");
  }
  if (Proof.Index < 0) return errors::Error::New("proof index cannot be negative");
  if (Proof.Total <= 0) return errors::Error::New("proof total must be positive");
  // A true result here is an error, not success.
  if (Proof.Verify(root, Leaf())) return errors::Error::New("proof is not internally consistent");
  return {};
}

}  // namespace zyx::vestragraph::types
