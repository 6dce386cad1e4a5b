// The key of a transaction: the SHA-256 of its bytes, the identity under
// which the pool lists it and the cache remembers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/consensus/vestragraph/types/tx.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::vestragraph::mempool {

using TxKey = crypto::sha256::Digest;

inline TxKey txKey(const types::Tx& tx) { return crypto::sha256::Sum(tx.bytes); }

// The key in upper-case hexadecimal: the transaction's text in log lines.
std::string txID(const TxKey& key);

// A digest is uniformly spread already: its first word is a good hash.
struct TxKeyHash {
  size_t operator()(const TxKey& k) const noexcept {
    size_t h;
    std::memcpy(&h, k.data(), sizeof(h));
    return h;
  }
};

}  // namespace zyx::vestragraph::mempool
