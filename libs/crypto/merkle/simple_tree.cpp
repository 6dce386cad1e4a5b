/*
 * Builds merkle roots by recursion over index ranges of one item list. The map root is the same
 * list root, taken over encoded pairs of key and value hash once a builder has put them in key
 * order. Each insertion marks the builder unsorted, and asking it for the hash or the pairs sorts
 * first, so distinct keys may be set in any order.
 */
#include "libs/crypto/merkle/simple_tree.h"

#include <bit>
#include <cstring>

#include "libs/amino/primitives.h"

namespace zyx::crypto::merkle {

int64_t GetSplitPoint(int64_t n) {
  if (n < 2) return 0;
  auto p = static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(n)));
  // bit_floor returns n itself for a power of two, so that case is halved to stay strictly below:
  // 8 gives 4, while 7 gives 4 directly.
  if (p == n) p /= 2;
  return p;
}

namespace {

// Non-empty ranges only. Each node's digest is written straight into its
// parent's message (0x01 || left || right) on the stack.
void HashRange(const std::vector<Bytes>& items, size_t from, size_t to, uint8_t* out) {
  const size_t n = to - from;
  if (n == 1) {
    const sha256::Digest d = LeafDigest(items[from]);
    std::memcpy(out, d.data(), d.size());
    return;
  }
  const auto k = static_cast<size_t>(GetSplitPoint(static_cast<int64_t>(n)));
  uint8_t msg[1 + 2 * sha256::kSize];
  msg[0] = 0x01;
  // The two calls fill bytes 1 to 32 and 33 to 64, so all 65 bytes are set before Sum reads them.
  HashRange(items, from, from + k, msg + 1);
  HashRange(items, from + k, to, msg + 1 + sha256::kSize);
  sha256::Sum(msg, out);
}

}  // namespace

Bytes SimpleHashFromByteSlices(const std::vector<Bytes>& items) {
  if (items.empty()) return {};
  Bytes root(sha256::kSize);
  HashRange(items, 0, items.size(), root.data());
  return root;
}

Bytes KVPairBytes(ByteView key, ByteView value_hash) {
  Bytes out;
  out.reserve(key.size() + value_hash.size() + 4);
  amino::EncodeByteSlice(out, key);
  amino::EncodeByteSlice(out, value_hash);
  return out;
}

void SimpleMap::Set(const std::string& key, ByteView value) {
  sorted_ = false;
  kv::Pair p;
  p.Key = Bytes(key.begin(), key.end());
  p.Value = Sha256(value);
  kvs_.items().push_back(std::move(p));
}

void SimpleMap::Sort() {
  if (sorted_) return;
  kvs_.Sort();
  sorted_ = true;
}

Bytes SimpleMap::Hash() {
  Sort();
  return HashKVPairs(kvs_);
}

kv::Pairs SimpleMap::KVPairs() {
  Sort();
  return kvs_;
}

Bytes HashKVPairs(const kv::Pairs& pairs) {
  std::vector<Bytes> leaves;
  leaves.reserve(pairs.Len());
  for (const auto& p : pairs.items()) {
    // An absent key or value is encoded as a zero-length string, so absent and empty give the same
    // leaf.
    const Bytes empty;
    leaves.push_back(KVPairBytes(p.Key ? *p.Key : empty, p.Value ? *p.Value : empty));
  }
  return SimpleHashFromByteSlices(leaves);
}

Bytes SimpleHashFromMap(const std::map<std::string, Bytes>& table) {
  SimpleMap sm;
  for (const auto& [k, v] : table) sm.Set(k, v);
  return sm.Hash();
}

}  // namespace zyx::crypto::merkle
