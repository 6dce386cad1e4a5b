// Keys of an ordered node database: one prefix byte naming the kind of
// record, then fixed-width segments. Integers are 8 bytes, big-endian, two's
// complement, so keys differing only in a non-negative integer sort by it.
// Misuse (too many segments, an over-long segment) is a fatal error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

namespace zyx::iavl {

using Bytes = std::vector<uint8_t>;

// A value for Key: an integer or a byte string.
using KeyValue = std::variant<int64_t, uint64_t, Bytes>;
// A destination for Scan.
using ScanDest = std::variant<int64_t*, uint64_t*, Bytes*>;

class KeyFormat {
 public:
  KeyFormat(uint8_t prefix, std::vector<int> layout);

  Bytes Key(const std::vector<KeyValue>& values) const;
  // Segments from the first; a short segment is right-aligned in its slot, and
  // fewer segments than the layout give a prefix of the full keys.
  Bytes KeyBytes(const std::vector<Bytes>& segments) const;
  void Scan(std::span<const uint8_t> key, const std::vector<ScanDest>& dests) const;
  // The segments present in the key (views into it), fewer when it is short.
  std::vector<std::span<const uint8_t>> ScanBytes(std::span<const uint8_t> key) const;
  Bytes Prefix() const { return Bytes{prefix_}; }
  size_t Length() const { return length_; }

 private:
  uint8_t prefix_;
  std::vector<int> layout_;
  size_t length_;
};

KeyFormat NewKeyFormat(uint8_t prefix, std::initializer_list<int> layout);

// The formats of the node database: nodes by hash, orphans by two versions
// and a hash, roots by version.
const KeyFormat& NodeKeyFormat();
const KeyFormat& OrphanKeyFormat();
const KeyFormat& RootKeyFormat();

}  // namespace zyx::iavl
