// SHA-256 for the hot paths: a fixed 32-byte result, no per-call algorithm
// lookup and no allocation. `Sum` hashes one byte string; `Hasher` hashes a
// message given in pieces (a prefix byte, then the parts) without joining
// them first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zyx::crypto::sha256 {

inline constexpr size_t kSize = 32;
using Digest = std::array<uint8_t, kSize>;

Digest Sum(std::span<const uint8_t> data);
// Writes the kSize bytes of the digest to `out`.
void Sum(std::span<const uint8_t> data, uint8_t* out);

class Hasher {
 public:
  Hasher();
  Hasher& Update(std::span<const uint8_t> data);
  Hasher& Update(uint8_t byte) { return Update(std::span<const uint8_t>(&byte, 1)); }
  // The digest of everything given so far; the hasher starts over afterwards.
  Digest Final();

 private:
  // The library's context, kept opaque so that its header stays out of ours.
  alignas(8) unsigned char state_[112];
};

}  // namespace zyx::crypto::sha256
