/*
 * Computes Keccak-256 by XORing input into the sponge state in 136-byte blocks, permuting after
 * each, and reading the first 32 bytes. ChecksumHex uses that hash to choose the letter case of an
 * address.
 */
#include "framework/chain-app/types/keccak.h"

#include "libs/crypto/sr25519/keccak.h"

namespace zyx::sdk::types {

namespace {
constexpr size_t kRate = 136;
}

std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data) {
  crypto::sr25519::KeccakState st{};
  // Absorb whole blocks, then the padded tail (the state's lanes are
  // little-endian, so bytes XOR straight into it).
  while (data.size() >= kRate) {
    for (size_t i = 0; i < kRate; ++i) st[i] ^= data[i];
    crypto::sr25519::KeccakF1600(st);
    data = data.subspan(kRate);
  }
  for (size_t i = 0; i < data.size(); ++i) st[i] ^= data[i];
  // The tail has 0 to 135 bytes, so padding always fits. At 135 both marks share the last byte,
  // giving 0x81.
  st[data.size()] ^= 0x01;
  st[kRate - 1] ^= 0x80;
  crypto::sr25519::KeccakF1600(st);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = st[i];
  return out;
}

std::array<uint8_t, 32> Keccak256(std::string_view data) {
  return Keccak256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string ChecksumHex(std::span<const uint8_t, 20> address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string lower;
  lower.reserve(40);
  for (uint8_t b : address) {
    lower.push_back(kDigits[b >> 4]);
    lower.push_back(kDigits[b & 0x0f]);
  }
  // Hashes the 40 lowercase characters, without "0x", not the 20 raw bytes.
  const auto hash = Keccak256(lower);
  std::string out = "0x";
  for (size_t i = 0; i < lower.size(); ++i) {
    // Character i pairs with hash nibble i, high half first.
    const uint8_t nibble = (i % 2 == 0) ? (hash[i / 2] >> 4) : (hash[i / 2] & 0x0f);
    char c = lower[i];
    if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

}  // namespace zyx::sdk::types
