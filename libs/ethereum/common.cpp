/*
 * Converts between bytes, hex text and the fixed-size hash, address and bloom types, and derives
 * hashes and addresses with Keccak-256. The hex parsers are lenient: they stop at the first bad
 * pair and report no error. Conversions to a fixed size go through RightAligned, which is also how
 * an address is cut from the end of a hash.
 */
#include "libs/ethereum/common.h"

#include <algorithm>

#include "libs/crypto/keccak/keccak.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/rlp.h"

namespace zyx::ethereum {
namespace {

// Longer input loses its leading bytes, shorter input gets zeros in front: {1, 2} as an address is
// 18 zeros, then 1, 2.
template <size_t N>
std::array<uint8_t, N> RightAligned(std::span<const uint8_t> b) {
  std::array<uint8_t, N> out{};
  if (b.size() > N) b = b.subspan(b.size() - N);
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(N - b.size()));
  return out;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whole pairs from the start of text up to the first bad one.
Bytes PairsUntilInvalid(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = Nibble(text[i]);
    const int lo = Nibble(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

Bytes LenientFixed(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // An odd count gets a leading zero so that the digits pair up from the right: "0x123" is read as
  // 01 23.
  if (text.size() % 2 == 1) return PairsUntilInvalid("0" + std::string(text));
  return PairsUntilInvalid(text);
}

}  // namespace

Hash BytesToHash(std::span<const uint8_t> b) { return RightAligned<32>(b); }
Address BytesToAddress(std::span<const uint8_t> b) { return RightAligned<20>(b); }
Bloom BytesToBloom(std::span<const uint8_t> b) { return RightAligned<256>(b); }

Hash HexToHash(std::string_view text) { return BytesToHash(LenientFixed(text)); }
Address HexToAddress(std::string_view text) { return BytesToAddress(LenientFixed(text)); }

// Strips no prefix and pads nothing, so "0x12" stops at the 'x' and gives no bytes.
Bytes DecodeHexUntilInvalid(std::string_view text) { return PairsUntilInvalid(text); }

std::string HashHex(const Hash& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(66);
  for (uint8_t b : h) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string AddressHex(const Address& a) { return crypto::keccak::ChecksumHex(a); }

// Empty input is 0, one to seven bytes throw a Panic, and beyond eight the first eight are used.
uint64_t BigEndianToUint64(std::span<const uint8_t> b) {
  if (b.empty()) return 0;
  if (b.size() < 8)
    throw errors::Panic("runtime error: index out of range [7] with length " + std::to_string(b.size()));
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | b[i];
  return v;
}

Hash Keccak256Hash(std::span<const uint8_t> data) { return crypto::keccak::Keccak256(data); }

Hash TextHash(std::span<const uint8_t> data) {
  // The literal is split after \x19 because the E that follows is a hex digit and would be read as
  // part of the escape. The length is the byte count in decimal.
  const std::string prefix =
      "\x19"
      "Ethereum Signed Message:\n" +
      std::to_string(data.size());
  Bytes msg(prefix.begin(), prefix.end());
  msg.insert(msg.end(), data.begin(), data.end());
  return Keccak256Hash(msg);
}

// The first of the 65 bytes is left out of the hash; the address is the last 20 bytes of the
// digest.
Address PubkeyToAddress(std::span<const uint8_t, 65> pub) { return BytesToAddress(Keccak256Hash(pub.subspan<1>())); }

Address CreateAddress(const Address& sender, uint64_t nonce) {
  const Bytes enc = rlp::EncodeList({rlp::EncodeBytes(sender), rlp::EncodeUint(nonce)});
  return BytesToAddress(Keccak256Hash(enc));
}

Address CreateAddress2(const Address& sender, const Hash& salt, const Hash& init_code_hash) {
  Bytes buf;
  // 1 + 20 + 32 + 32 bytes, hashed in exactly this order.
  buf.reserve(85);
  buf.push_back(0xff);
  buf.insert(buf.end(), sender.begin(), sender.end());
  buf.insert(buf.end(), salt.begin(), salt.end());
  buf.insert(buf.end(), init_code_hash.begin(), init_code_hash.end());
  return BytesToAddress(Keccak256Hash(buf));
}

Hash SeedHash(uint64_t block) {
  Hash seed{};
  // Hashes once per full 30000 blocks: block 29999 keeps the zero seed, block 60000 hashes twice.
  for (uint64_t i = 0, epochs = block / 30000; i < epochs; ++i) seed = Keccak256Hash(seed);
  return seed;
}

}  // namespace zyx::ethereum
