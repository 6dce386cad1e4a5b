// The root hash of a Merkle-Patricia trie over a set of key/value pairs,
// built in one pass over the sorted keys. The plain trie keys by the bytes
// themselves, the secure trie by their Keccak-256. An empty value is no
// entry (the trie deletes it); the empty trie's root is Keccak-256 of the
// RLP of the empty string.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "libs/ethereum/common.h"

namespace zyx::ethereum {

using TrieEntries = std::map<Bytes, Bytes>;

Hash TrieRoot(const TrieEntries& entries);
Hash SecureTrieRoot(const TrieEntries& entries);

// Keccak-256 of 0x80.
const Hash& EmptyRootHash();

// The root of a list trie, keyed by the RLP of each index (transaction and
// receipt roots).
Hash DeriveListRoot(const std::vector<Bytes>& encoded_items);

}  // namespace zyx::ethereum
