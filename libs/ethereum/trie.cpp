/*
 * Computes trie root hashes without keeping a trie in memory. The public functions bring their
 * entries into key order and pass them to Root, which splits keys into nibbles and drops empty
 * values. Node then recurses over ranges of the sorted leaves and returns each node's encoding,
 * which its parent embeds or replaces by a hash through Reference.
 */
#include "libs/ethereum/trie.h"

#include "libs/ethereum/rlp.h"

namespace zyx::ethereum {
namespace {

struct Leaf {
  std::vector<uint8_t> nibbles;
  // Not owned: points into the caller's entries, which must outlive the computation.
  const Bytes* value;
};

// Hex-prefix encoding of a nibble path with the leaf flag.
Bytes CompactPath(const std::vector<uint8_t>& nibbles, size_t from, size_t to, bool leaf) {
  const size_t n = to - from;
  Bytes out;
  out.reserve(n / 2 + 1);
  uint8_t flag = leaf ? 2 : 0;
  size_t i = from;
  if (n % 2 == 1) {
    // An odd path shares its first byte with the flag: leaf nibbles 1, 2, 3 give 31 23. An even
    // path gets a zero filler nibble, so leaf nibbles 1, 2 give 20 12.
    out.push_back(static_cast<uint8_t>((flag | 1) << 4 | nibbles[i++]));
  } else {
    out.push_back(static_cast<uint8_t>(flag << 4));
  }
  for (; i < to; i += 2) out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  return out;
}

// A child reference: the node itself when its encoding is shorter than 32
// bytes, else the RLP string of its hash.
Bytes Reference(const Bytes& encoded) {
  if (encoded.size() < 32) return encoded;
  const Hash h = Keccak256Hash(encoded);
  return rlp::EncodeBytes(h);
}

// The encoded node over leaves[lo, hi), all sharing their first depth
// nibbles; the leaves are sorted and distinct.
Bytes Node(const std::vector<Leaf>& leaves, size_t lo, size_t hi, size_t depth) {
  if (hi - lo == 1) {
    const Leaf& l = leaves[lo];
    return rlp::EncodeList(
        {rlp::EncodeBytes(CompactPath(l.nibbles, depth, l.nibbles.size(), true)), rlp::EncodeBytes(*l.value)});
  }
  // Common prefix of the first and the last (sorted) leaf from depth on.
  const auto& first = leaves[lo].nibbles;
  // In sorted order, whatever the two ends share, all leaves between them share too. Keys 12 and
  // 13 share nibble 1, so an extension leads to a branch with slots 2 and 3 filled.
  const auto& last = leaves[hi - 1].nibbles;
  size_t common = depth;
  while (common < first.size() && common < last.size() && first[common] == last[common]) ++common;
  if (common > depth) {
    const Bytes child = Node(leaves, lo, hi, common);
    return rlp::EncodeList({rlp::EncodeBytes(CompactPath(first, depth, common, false)), Reference(child)});
  }
  std::vector<Bytes> branch(17);
  size_t i = lo;
  // Only the first leaf can end here, since a prefix sorts before its extensions and keys are
  // distinct. Skipping it makes nibbles[depth] valid for the rest; a duplicate key would break
  // that.
  if (leaves[i].nibbles.size() == depth) {
    branch[16] = rlp::EncodeBytes(*leaves[i].value);
    ++i;
  } else {
    branch[16] = rlp::EncodeBytes({});
  }
  for (uint8_t nib = 0; nib < 16; ++nib) {
    size_t j = i;
    while (j < hi && leaves[j].nibbles[depth] == nib) ++j;
    branch[nib] = j == i ? rlp::EncodeBytes({}) : Reference(Node(leaves, i, j, depth + 1));
    i = j;
  }
  return rlp::EncodeList(branch);
}

Hash Root(const std::vector<std::pair<Bytes, const Bytes*>>& sorted) {
  std::vector<Leaf> leaves;
  leaves.reserve(sorted.size());
  for (const auto& [key, value] : sorted) {
    if (value->empty()) continue;
    Leaf l{{}, value};
    l.nibbles.reserve(key.size() * 2);
    for (uint8_t b : key) {
      l.nibbles.push_back(b >> 4);
      l.nibbles.push_back(b & 15);
    }
    leaves.push_back(std::move(l));
  }
  if (leaves.empty()) return EmptyRootHash();
  // The top node is hashed even when its encoding is shorter than 32 bytes, so Reference is not
  // used.
  return Keccak256Hash(Node(leaves, 0, leaves.size(), 0));
}

}  // namespace

const Hash& EmptyRootHash() {
  static const Hash h = Keccak256Hash(rlp::EncodeBytes({}));
  return h;
}

Hash TrieRoot(const TrieEntries& entries) {
  std::vector<std::pair<Bytes, const Bytes*>> sorted;
  sorted.reserve(entries.size());
  for (const auto& [k, v] : entries) sorted.emplace_back(k, &v);
  return Root(sorted);
}

Hash SecureTrieRoot(const TrieEntries& entries) {
  // Hashing changes the key order, so a new map sorts the entries again for Root.
  std::map<Bytes, const Bytes*> hashed;
  for (const auto& [k, v] : entries) {
    const Hash h = Keccak256Hash(k);
    hashed[Bytes(h.begin(), h.end())] = &v;
  }
  return Root({hashed.begin(), hashed.end()});
}

Hash DeriveListRoot(const std::vector<Bytes>& encoded_items) {
  TrieEntries entries;
  // The map orders by encoded bytes, not by index: 0 encodes as 80 and so sorts after 1 to 127.
  for (size_t i = 0; i < encoded_items.size(); ++i) entries[rlp::EncodeUint(i)] = encoded_items[i];
  return TrieRoot(entries);
}

}  // namespace zyx::ethereum
