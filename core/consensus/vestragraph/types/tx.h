// Transactions (opaque byte strings with a SHA-256 identity), a block's
// transaction list with its merkle root, and transaction inclusion proofs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/crypto/merkle/simple_proof.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::types {

// One transaction; Base64 in JSON.
struct Tx {
  std::vector<uint8_t> bytes;

  Tx() = default;
  Tx(std::vector<uint8_t> b) : bytes(std::move(b)) {}            // NOLINT: a transaction is its bytes
  Tx(std::span<const uint8_t> b) : bytes(b.begin(), b.end()) {}  // NOLINT

  // SHA-256 of the bytes.
  std::vector<uint8_t> Hash() const;
  // "Tx{%X}".
  std::string String() const;

  friend bool operator==(const Tx&, const Tx&) = default;
  ZYX_NEWTYPE(Tx, "types.Tx", &Tx::bytes)
};

struct TxProof;

// The transactions of a block, in block order.
struct Txs {
  std::vector<Tx> items;

  Txs() = default;
  Txs(std::vector<Tx> t) : items(std::move(t)) {}  // NOLINT
  Txs(std::initializer_list<Tx> t) : items(t) {}

  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  const Tx& operator[](size_t i) const { return items[i]; }

  // The simple merkle root over Hashes(); empty for no transactions.
  std::vector<uint8_t> Hash() const;
  // The Hash of every transaction, in order.
  std::vector<std::vector<uint8_t>> Hashes() const;
  // The transactions as byte strings.
  std::vector<std::vector<uint8_t>> Body() const;
  // The position of the first transaction with these bytes, or -1.
  int64_t Index(const Tx& tx) const;
  // The position of the first transaction with this hash, or -1.
  int64_t IndexByHash(std::span<const uint8_t> hash) const;
  // The proof of the transaction at position i; a position outside the list
  // is a caller error (Panic).
  TxProof Proof(int64_t i) const;

  friend bool operator==(const Txs&, const Txs&) = default;
  ZYX_NEWTYPE(Txs, "types.Txs", &Txs::items)
};

// That Data is the transaction at Proof.Index under RootHash.
struct TxProof {
  HexBytes RootHash{};
  Tx Data{};
  crypto::merkle::SimpleProof Proof{};

  // SHA-256 of Data.
  std::vector<uint8_t> Leaf() const;
  // "proof matches different data hash", "proof index cannot be negative",
  // "proof total must be positive", "proof is not internally consistent".
  errors::Error Validate(std::span<const uint8_t> data_hash) const;

  ZYX_RECORD(TxProof, "types.TxProof", ZYX_F(RootHash, "root_hash"), ZYX_F(Data, "data"), ZYX_F(Proof, "proof"))
};

}  // namespace zyx::vestragraph::types
