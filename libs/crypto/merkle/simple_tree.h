// The simple merkle tree: the root of an ordered list of byte strings, and
// the root of a table of named values over its entries sorted by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libs/crypto/merkle/hash.h"
#include "libs/kv/kv.h"

namespace zyx::crypto::merkle {

// The largest power of two strictly below n (n >= 2).
int64_t GetSplitPoint(int64_t n);

// The root of the items: empty for none, the leaf hash for one, otherwise the
// inner hash of the roots of the two halves split at GetSplitPoint.
Bytes SimpleHashFromByteSlices(const std::vector<Bytes>& items);

// The root over the table's entries sorted by key; each leaf is the key and
// SHA-256 of the value, both as length-prefixed byte strings. Empty for an
// empty table.
Bytes SimpleHashFromMap(const std::map<std::string, Bytes>& table);

// The leaf bytes of one map entry: uvarint(len key) || key || 0x20 || hash.
Bytes KVPairBytes(ByteView key, ByteView value_hash);

// The builder behind SimpleHashFromMap. Keys are not merged: a caller with
// duplicate names decides which one it sets.
class SimpleMap {
 public:
  void Set(const std::string& key, ByteView value);
  // Sorts once per batch of insertions, then hashes the pairs.
  Bytes Hash();
  void Sort();
  // A sorted copy of the pairs (key, SHA-256 of the value).
  kv::Pairs KVPairs();

 private:
  kv::Pairs kvs_;
  bool sorted_ = false;
};

// The root of the pairs in the given order.
Bytes HashKVPairs(const kv::Pairs& pairs);

}  // namespace zyx::crypto::merkle
