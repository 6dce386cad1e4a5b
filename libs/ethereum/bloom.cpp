/*
 * Sets and tests bits in a log bloom; BloomAdd and BloomTest share Bits, so both derive the same
 * three positions.
 */
#include "libs/ethereum/bloom.h"

#include "libs/ethereum/log.h"

namespace zyx::ethereum {
namespace {

struct Bit {
  size_t byte;
  uint8_t mask;
};

std::array<Bit, 3> Bits(std::span<const uint8_t> data) {
  const Hash h = Keccak256Hash(data);
  std::array<Bit, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    // Keeps the low 11 bits of a byte pair, 0 to 2047.
    const unsigned bit = (static_cast<unsigned>(h[2 * i]) << 8 | h[2 * i + 1]) & 2047u;
    // Bit 0 is in the last byte: bit 9 gives byte 254, mask 2.
    out[i] = {255 - bit / 8, static_cast<uint8_t>(1u << (bit % 8))};
  }
  return out;
}

}  // namespace

void BloomAdd(Bloom& bloom, std::span<const uint8_t> data) {
  for (const Bit& b : Bits(data)) bloom[b.byte] |= b.mask;
}

bool BloomTest(const Bloom& bloom, std::span<const uint8_t> data) {
  for (const Bit& b : Bits(data)) {
    // One clear bit proves absence; three set bits may come from other entries.
    if ((bloom[b.byte] & b.mask) == 0) return false;
  }
  return true;
}

Bloom LogsBloom(const std::vector<Log>& logs) {
  Bloom bloom{};
  for (const Log& l : logs) {
    BloomAdd(bloom, l.Address);
    for (const Hash& t : l.Topics) BloomAdd(bloom, t);
  }
  return bloom;
}

}  // namespace zyx::ethereum
